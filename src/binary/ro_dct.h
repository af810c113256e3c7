// Read-only dictionaries: views over a binary image used in place. Nothing
// of the image is trusted: every offset is checked against the bytes the
// image declares before it is used, and a bad one gives
// LEXO_E_CORRUPT_BUFFER.
//
// The open checks what does not grow with the keys: the header and its
// strings, the sub-dictionary table, and for each sub-dictionary its record,
// its strings and the placement of its two offset tables, key area and
// data area inside the image. A lookup or an iterator step then checks each
// key offset and data offset it uses (constant cost per probe), and every
// key it compares or hands out is terminated inside its key area.
#ifndef LEXO_BINARY_RO_DCT_H
#define LEXO_BINARY_RO_DCT_H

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
    uint32_t KeyAreaSize;              // KeyOffsets[N]: Keys + KeyAreaSize lies inside the image
    uint32_t DataAreaSize;             // |DataOffsets[N]|: DataArea + DataAreaSize lies inside the image
    uint32_t Unit;                     // value alignment: 2 for format version 5, 1 for 3 and 4
};

// image: the dictionary data (after container and envelope), at an even
// address (wide strings are used in place). Failures: LEXO_E_CORRUPT_BUFFER
// (header test, an odd address, strings or tables outside the data size),
// LEXO_E_OUT_OF_MEMORY. Nothing is created on failure.
ResultCode RoDct_Open(RsrcContext* rsrc, const void* image, Dct** dct);
// Frees the views and the record; the image is not touched. LEXO_OK.
ResultCode RoDct_Close(Dct* dct);
// Every entry of key in the views that pass the read-only filter (an
// attribute the filter names excludes a view that lacks it), view by view,
// as a new array from the dictionary's heap; the descriptors point into the
// image and are not validated. LEXO_E_NOT_FOUND (null, 0),
// LEXO_E_OUT_OF_MEMORY, LEXO_E_CORRUPT_BUFFER (a bad offset met on the way;
// no array is handed out).
ResultCode RoDct_Lookup(const LexoWChar* key, const SubDctDesc* filter, Dct* dct, DctEntry** entries,
                        uint32_t* count);
// The sub-dictionary descriptor block (one heap block), null and 0 without views.
ResultCode RoDct_Describe(Dct* dct, SubDctDesc** descs, uint32_t* count);

// For the read-only iterator. Key index of a view: the wide key in place
// (wide views, *narrow null) or the UTF-8 key in place (narrow views, *wide
// null), checked to be terminated inside the key area. LEXO_E_INVALID_ARG
// for an index not below KeyCount; LEXO_E_CORRUPT_BUFFER.
ResultCode RoDct_ViewKey(const SubDctView* view, uint32_t index, const LexoWChar** wide, const char** narrow);
// The entries of key index: *count counts them; when entries is not null
// the descriptors are put in a new array from heap (pointing into the
// image), which the caller frees; with count 0 *entries is null.
// LEXO_E_INVALID_ARG, LEXO_E_CORRUPT_BUFFER, LEXO_E_OUT_OF_MEMORY.
ResultCode RoDct_ViewEntries(const SubDctView* view, uint32_t index, void* heap, DctEntry** entries,
                             uint32_t* count);

#endif
