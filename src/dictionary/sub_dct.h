// Sub-dictionaries of an editable dictionary: one per identity (content,
// representation, Pos, language, model, engine), in creation order.
#ifndef LEXO_DICTIONARY_SUB_DCT_H
#define LEXO_DICTIONARY_SUB_DCT_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"
#include "dictionary/entry_store.h"

constexpr uint32_t MODEL_SIZE = 128;
constexpr uint32_t FILTER_ANY = 0xFFFFFFFFu;

struct SubDct {
    uint32_t KeyCount;
    uint32_t EntryCount;
    uint32_t Content;
    uint32_t Representation;
    int32_t Pos;
    char* Language;           // own copy or null
    unsigned char* Model;     // own 129-byte block (128 bytes and a zero) or null
    char* Engine;             // own copy or null
    EntryStore Store;         // Store.Tree null until the store is created
    SubDct* Next;
};

SubDct* SubDct_Find(Dct* dct, const DctEntry* entry);
ResultCode SubDct_Append(Dct* dct, SubDct** subDct);
ResultCode SubDct_Create(Dct* dct, const DctEntry* entry, SubDct** subDct);
ResultCode SubDct_Insert(SubDct* subDct, const LexoWChar* key, const DctEntry* entry);
uint32_t SubDct_MatchesFilter(const SubDct* subDct, const SubDctDesc* filter);
uint32_t SubDct_Count(const Dct* dct);
ResultCode SubDct_Describe(Dct* dct, SubDctDesc** descs, uint32_t* count);
void SubDct_Release(void* heap, SubDct* subDct);
// Takes subDct out of the dictionary's list and releases it (undoing a
// creation whose first insertion failed).
void SubDct_Unlink(Dct* dct, SubDct* subDct);
// A descriptor the caller owns: copies of the attributes (one block) and of
// the data, terminated when the stored data lacks its terminator.
ResultCode SubDct_CopyEntry(RsrcContext* rsrc, DctEntry* entry, const SubDct* subDct, const RecordRef* record);

// Descriptor-block builder shared with the read-only dictionary: lays out
// count descriptors followed by the attribute copies in one heap block.
struct SubDctAttrs {
    uint32_t Content;
    int32_t Pos;
    const char* Language;
    const unsigned char* Model;
    const char* Engine;
};
ResultCode SubDctDesc_Build(void* heap, const SubDctAttrs* attrs, uint32_t count, SubDctDesc** descs);

#endif
