// The iterator record, shared by the read-only and editable variants.
#ifndef LEXO_ITERATOR_DCT_ITER_H
#define LEXO_ITERATOR_DCT_ITER_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"
#include "dictionary/entry_store.h"

struct DctIter {
    RsrcContext* Rsrc;        // the iterator's own instance; its buffers come from here
    LockRecord Lock;
    ::Dct* Dct;
    DctEntry* Entries;        // entries of the current key, owned, or null
    uint32_t EntryCount;
    const LexoWChar* Key;     // owned copy, or into the image (read-only wide keys)
    uint32_t KeyOwned;        // 1 when Key is a heap copy
    uint32_t Ended;
    uint32_t Fetched;
    uint32_t NewSubDct;
    uint32_t WantKey;
    uint32_t WantEntries;
    void* CurSubDct;          // SubDctView* or SubDct*, null past the last
    uint32_t Index;           // read-only: position among the view's keys
    StoreWalker Walker;       // editable: walk over CurSubDct's store
    uint32_t Walking;         // editable: Walker started and not ended
};

#endif
