// Editable dictionaries: the work behind the dictionary slots for Kind 0.
// Callers hold the dictionary's lock.
#ifndef LEXO_DICTIONARY_EDIT_DCT_H
#define LEXO_DICTIONARY_EDIT_DCT_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"

// An empty editable dictionary; the loader fills one from an image.
ResultCode EditDct_Create(RsrcContext* rsrc, Dct** dct);
ResultCode EditDct_Close(Dct* dct);
ResultCode EditDct_AddEntry(Dct* dct, const LexoWChar* key, const DctEntry* entry, uint32_t* event);
ResultCode EditDct_Remove(Dct* dct, const LexoWChar* key);
ResultCode EditDct_HasKey(Dct* dct, const LexoWChar* key);
ResultCode EditDct_Lookup(RsrcContext* rsrc, const LexoWChar* key, const SubDctDesc* filter, Dct* dct,
                          DctEntry** entries, uint32_t* count);
// Frees count descriptors made by SubDct_CopyEntry, then the array.
void EditDct_FreeData(RsrcContext* rsrc, DctEntry* entries, uint32_t count);
// Frees the descriptors' own blocks only (not the array).
void EditDct_FreeEntryCopies(RsrcContext* rsrc, DctEntry* entries, uint32_t count);

#endif
