// The editable iterator: an ordered walk (StoreWalker) over the entry store
// of each sub-dictionary in list order. What it hands out are copies made on
// the iterator's own heap, so they stay valid whatever the dictionary does
// after the iterator is closed.
#include "dictionary/edit_dct.h"
#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/size32.h"
#include "foundation/utf8.h"
#include "iterator/dct_iter.h"

#include <cstring>

namespace {

SubDct* EditIter_Current(const DctIter* iter) { return static_cast<SubDct*>(iter->CurSubDct); }

void EditIter_EndWalk(DctIter* iter) {
    if (!iter->Walking) return;
    StoreWalker_End(&iter->Walker);
    iter->Walking = 0;
}

// Makes the position valid: starts a walk on the current sub-dictionary when
// none is in progress (which also resumes after a start that failed for lack
// of memory) and moves on past sub-dictionaries without keys. Past the last
// one the iterator has ended.
ResultCode EditIter_Settle(DctIter* iter) {
    for (;;) {
        SubDct* sub = EditIter_Current(iter);
        if (sub == nullptr) {
            iter->Ended = 1;
            return LEXO_OK;
        }
        if (!iter->Walking && EntryStore_IsCreated(&sub->Store)) {
            iter->Walking = 1;
            ResultCode rc = StoreWalker_Start(&iter->Walker, &sub->Store, iter->Rsrc);
            if (Lexo_Failed(rc)) {
                EditIter_EndWalk(iter);
                return rc;
            }
        }
        if (iter->Walking && StoreWalker_HasKey(&iter->Walker)) return LEXO_OK;
        EditIter_EndWalk(iter);
        iter->CurSubDct = sub->Next;
        iter->NewSubDct = 1;
    }
}

LexoWChar* EditIter_CopyKey(void* heap, const LexoWChar* key) {
    uint32_t bytes = 0;
    if (!Size32_Bytes(Wide_Length64(key) + 1, sizeof(LexoWChar), &bytes)) return nullptr;
    auto* copy = static_cast<LexoWChar*>(heap_Alloc(heap, bytes));
    if (copy != nullptr) memcpy(copy, key, bytes);
    return copy;
}

}  // namespace

ResultCode EditIter_Rewind(DctIter* iter) {
    EditIter_EndWalk(iter);
    iter->CurSubDct = iter->Dct->SubDcts;
    iter->Ended = 0;
    iter->NewSubDct = 1;
    return EditIter_Settle(iter);
}

ResultCode EditIter_Read(DctIter* iter) {
    iter->Entries = nullptr;
    iter->EntryCount = 0;
    ResultCode rc = EditIter_Settle(iter);
    if (Lexo_Failed(rc)) return rc;
    if (iter->Ended) return LEXO_E_ITER_ENDED;

    const SubDct* sub = EditIter_Current(iter);
    void* heap = iter->Rsrc->Heap;
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    LexoWChar* key = nullptr;
    RecordRef record{};
    for (;;) {
        rc = StoreWalker_Read(&iter->Walker, &record);
        if (Lexo_Failed(rc)) break;
        if (iter->WantEntries) {
            uint32_t bytes = 0;
            auto* grown = Size32_Bytes(uint64_t(count) + 1, sizeof(DctEntry), &bytes)
                              ? static_cast<DctEntry*>(heap_Realloc(heap, entries, bytes))
                              : nullptr;
            if (grown == nullptr) {
                rc = LEXO_E_OUT_OF_MEMORY;
                break;
            }
            entries = grown;
            rc = SubDct_CopyEntry(iter->Rsrc, &entries[count], sub, &record);
            if (Lexo_Failed(rc)) break;
        }
        count += 1;
        if (record.More == 0) break;
    }
    if (Lexo_Succeeded(rc) && iter->WantKey) {
        key = EditIter_CopyKey(heap, record.Key);
        if (key == nullptr) rc = LEXO_E_OUT_OF_MEMORY;
    }
    if (Lexo_Failed(rc)) {
        if (entries != nullptr) EditDct_FreeData(iter->Rsrc, entries, count);
        // Back to the key's first record: a read cut short and retried must
        // hand out all of the key's entries, not just those it had not yet
        // reached, and the next step must leave the key.
        iter->Walker.Cursor = ENTRY_STORE_NO_CURSOR;
        return rc;
    }
    iter->Entries = entries;
    iter->EntryCount = count;
    iter->Key = key;
    iter->KeyOwned = key != nullptr;
    return LEXO_OK;
}

void EditIter_Release(DctIter* iter) {
    if (iter->Key != nullptr) heap_Free(iter->Rsrc->Heap, const_cast<LexoWChar*>(iter->Key));
    if (iter->Entries != nullptr) EditDct_FreeData(iter->Rsrc, iter->Entries, iter->EntryCount);
    iter->Key = nullptr;
    iter->KeyOwned = 0;
    iter->Entries = nullptr;
    iter->EntryCount = 0;
}

ResultCode EditIter_Advance(DctIter* iter) {
    // A walk whose start failed stands before the first key of CurSubDct:
    // the step that failed is completed by starting it, not by stepping on,
    // so that a retried next never skips a key.
    if (iter->CurSubDct != nullptr && !iter->Walking) return EditIter_Settle(iter);
    // Every read ends with the walker back at the start of a key (complete,
    // or reset after a failure), so the walker may step on.
    ResultCode rc = StoreWalker_Next(&iter->Walker);
    if (Lexo_Failed(rc)) return rc;
    return EditIter_Settle(iter);
}

void EditIter_Finish(DctIter* iter) { EditIter_EndWalk(iter); }
