// The iterator record, shared by the read-only and editable variants, and
// the operations of each variant behind the iterator slots (dct_iter.cpp
// dispatches on the dictionary's Kind; edit_iter.cpp and ro_iter.cpp hold
// the variants). All variant operations run under the iterator's lock and
// read the dictionary without its lock: an editable dictionary refuses every
// change while its IterCount is above 0, and a read-only one never changes.
#ifndef LEXO_ITERATOR_DCT_ITER_H
#define LEXO_ITERATOR_DCT_ITER_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"
#include "dictionary/entry_store.h"

struct DctIter {
    RsrcContext* Rsrc;        // the iterator's own instance; its buffers come from here
    LockRecord Lock;
    ::Dct* Dct;               // alive while the iterator is: its IterCount counts this one
    SafeHandle DctHandle;     // to hold the dictionary while IterCount changes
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
    uint32_t Kind;            // the dictionary's, copied at open (see Iter_IsEditable)
};

// Each variant: Rewind puts the iterator on the first key of the first
// sub-dictionary that has one, or at the end (open and reset); Read fills
// Key, Entries and EntryCount from the current key as WantKey and
// WantEntries ask, and on failure leaves them empty and the position as it
// was; Release frees them; Advance steps past the current key; Finish ends
// whatever walk is in progress (close). Only Rewind and Advance move the
// position, and only they set NewSubDct (to 1, when the position lands in a
// new sub-dictionary).

ResultCode EditIter_Rewind(DctIter* iter);
ResultCode EditIter_Read(DctIter* iter);
void EditIter_Release(DctIter* iter);
ResultCode EditIter_Advance(DctIter* iter);
void EditIter_Finish(DctIter* iter);

ResultCode RoIter_Rewind(DctIter* iter);
ResultCode RoIter_Read(DctIter* iter);
void RoIter_Release(DctIter* iter);
ResultCode RoIter_Advance(DctIter* iter);

// Checks an iterator handle without a lock and without reading the record.
ResultCode DctIter_Check(SafeHandle handle);

// A hold on an iterator: its lock in the given mode, and its record.
class DctIterHold : public Hold<DctIter> {
public:
    DctIterHold(SafeHandle handle, HoldMode mode) : Hold<DctIter>(handle, LEXO_TAG_ITER, mode) {}
};

// The iterator slots (26-31).
ResultCode lexo_DctIterOpen(HostInstance instance, SafeHandle dct, SafeHandle* iter);
ResultCode lexo_DctIterClose(SafeHandle iter);
ResultCode lexo_DctIterAtEnd(SafeHandle iter, uint32_t* ended);
ResultCode lexo_DctIterGet(SafeHandle iter, const LexoWChar** key, const DctEntry** entries, uint32_t* count,
                           uint32_t* newSubDct);
ResultCode lexo_DctIterNext(SafeHandle iter);
ResultCode lexo_DctIterReset(SafeHandle iter);

#endif
