// Placeholder until read-only dictionaries land.
#include "dictionary/ro_dct.h"

// Each of these entry points returns LEXO_E_NOT_SUPPORTED at once and touches none of its
// arguments, so output pointers and counts keep whatever the caller put there and must not be read
// afterwards.
ResultCode RoDct_Open(RsrcContext*, const void*, Dct**) { return LEXO_E_NOT_SUPPORTED; }
ResultCode RoDct_Close(Dct*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode RoDct_Lookup(const LexoWChar*, const SubDctDesc*, Dct*, DctEntry**, uint32_t*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode RoDct_Describe(Dct*, SubDctDesc**, uint32_t*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode RoDct_ViewKey(const SubDctView*, uint32_t, const LexoWChar**, const char**) { return LEXO_E_NOT_SUPPORTED; }
ResultCode RoDct_ViewEntries(const SubDctView*, uint32_t, void*, DctEntry**, uint32_t*) { return LEXO_E_NOT_SUPPORTED; }
