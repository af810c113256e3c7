// The text writer's walk over a dictionary: the same keys, entries and
// sub-dictionary starts, in the same order, as an iterator of its own
// would hand out, but read in place. Entries point into the dictionary's
// stores (or the image) instead of being copied key by key, and the key is
// handed out where it lies (or decoded once into a buffer reused for every
// key). While an editable dictionary is walked it counts the walk among its
// open iterators, so that what the host's callbacks do to it meanwhile is
// refused as it would be with an iterator open.
#ifndef LEXO_TEXT_TEXT_WALK_H
#define LEXO_TEXT_TEXT_WALK_H

#include <lexo/lexo.h>

#include "dictionary/dct.h"
#include "dictionary/entry_store.h"

struct TextWalk {
    RsrcContext* rsrc;      // the walk's buffers come from its heap
    Dct* dct;
    void* sub;              // SubDct* or SubDctView*, null past the last
    uint32_t index;         // read-only: position among the view's keys
    StoreWalker walker;     // editable: walk over sub's store
    uint32_t walking;       // editable: walker started and not ended
    uint32_t counted;       // editable: the dictionary counts the walk
    uint32_t ended;
    uint32_t newSubDct;     // 1 on the first key of a sub-dictionary
    // The current key as read by TextWalk_Read.
    const LexoWChar* key;
    DctEntry* entries;      // reused from key to key
    uint32_t entryCap;
    uint32_t count;
    uint32_t copies;        // entries are heap copies (data the store keeps unterminated)
    uint32_t viewArray;     // entries is a read-only view array of its own
    LexoWChar* keyBuf;      // a read-only key decoded from UTF-8
    uint32_t keyCap;
};

// LEXO_OK, or what starting the first store walk gives. The dictionary's
// lock is held by the caller for the whole walk.
ResultCode TextWalk_Open(TextWalk* walk, RsrcContext* rsrc, Dct* dct);
// The current key's entries in *walk; LEXO_E_ITER_ENDED after the last.
// A failure (LEXO_E_OUT_OF_MEMORY, an entry that cannot be terminated)
// leaves nothing read.
ResultCode TextWalk_Read(TextWalk* walk);
// Steps past the current key (read or not).
ResultCode TextWalk_Next(TextWalk* walk);
// Ends the walk and frees its buffers; safe after any failure.
void TextWalk_Close(TextWalk* walk);

#endif
