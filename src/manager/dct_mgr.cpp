// Placeholder until the dictionary manager lands.
#include "interface/interface.h"

ResultCode lexo_DctMgrOpen(HostInstance, SafeHandle*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrClose(SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrAdd(SafeHandle, SafeHandle, uint32_t) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrRemove(SafeHandle, SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrGetList(SafeHandle, SafeHandle*, uint32_t*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrMoveToTop(SafeHandle, SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctMgrLookup(SafeHandle, const LexoWChar*, const SubDctDesc*, DctEntry**, uint32_t*, SafeHandle*) {
    return LEXO_E_NOT_SUPPORTED;
}
