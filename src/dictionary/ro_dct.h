// Read-only dictionaries: views over a binary image used in place. Nothing
// of the image is trusted: every offset is checked against the bytes the
// image declares before it is used, and a bad one gives
// LEXO_E_CORRUPT_BUFFER.
#ifndef LEXO_DICTIONARY_RO_DCT_H
#define LEXO_DICTIONARY_RO_DCT_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"

// One view per sub-dictionary of the image; every pointer leads into it.
struct SubDctView {
    const unsigned char* Header;       // the twelve-word sub-dictionary record
    const char* Language;              // or null
    const unsigned char* Model;        // 128 bytes, or null
    const char* Engine;                // or null
    const unsigned char* KeyOffsets;   // N + 1 u32
    const unsigned char* Keys;         // the key area
    const unsigned char* DataOffsets;  // N + 1 i32
    const unsigned char* DataArea;
    SubDctView* Next;
    // Taken from the record at open and checked against the image.
    uint32_t KeyCount;                 // N
    uint32_t WideKeys;                 // key encoding word not 0
    uint32_t Content;
    uint32_t Representation;
    int32_t Pos;
    const unsigned char* End;          // one past the last byte the view may read
};

// image: the dictionary data (after container and envelope).
ResultCode RoDct_Open(RsrcContext* rsrc, const void* image, Dct** dct);
ResultCode RoDct_Close(Dct* dct);
ResultCode RoDct_Lookup(const LexoWChar* key, const SubDctDesc* filter, Dct* dct, DctEntry** entries,
                        uint32_t* count);
ResultCode RoDct_Describe(Dct* dct, SubDctDesc** descs, uint32_t* count);

// For the read-only iterator. Key index of a view: the wide key in place
// (wide views) or the UTF-8 key in place (narrow views), checked to be
// terminated inside the key area.
ResultCode RoDct_ViewKey(const SubDctView* view, uint32_t index, const LexoWChar** wide, const char** narrow);
// The entries of key index: *count counts them; when entries is not null
// the descriptors are appended to a new array from heap (pointing into the
// image), which the caller frees.
ResultCode RoDct_ViewEntries(const SubDctView* view, uint32_t index, void* heap, DctEntry** entries,
                             uint32_t* count);

#endif
