// The text writer's in-place walk.
#include "text/text_walk.h"

#include <string.h>

#include "dictionary/dct_entry.h"
#include "dictionary/edit_dct.h"
#include "binary/ro_dct.h"
#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"

namespace {

// The kind chosen here decides which half of the walk's state is in use: a read-only dictionary
// has sub as a SubDctView with a position in index, any other kind has sub as a SubDct with a
// position in walker. Settle, Read and Next branch on it before they cast sub.
bool IsEditable(const TextWalk* walk) { return walk->dct->Kind != DCT_KIND_READONLY; }

// The walking flag pairs each StoreWalker_End with one start, so Settle and TextWalk_Close can
// both call this without ending a walker twice.
void EndStoreWalk(TextWalk* walk) {
    if (!walk->walking) return;
    StoreWalker_End(&walk->walker);
    walk->walking = 0;
}

// Frees what the current key's read left: copies of entries, a view array.
void ReleaseKey(TextWalk* walk) {
    // Needs the old count, so it comes before the reset below. Only what the copies own is
    // released; the array itself stays for the next key.
    if (walk->copies) EditDct_FreeEntryCopies(walk->rsrc, walk->entries, walk->count);
    if (walk->viewArray) heap_Free(walk->rsrc->Heap, walk->entries);
    if (walk->viewArray) {
        // With capacity back at 0, a stale pointer or size cannot be taken for a reusable array.
        walk->entries = nullptr;
        walk->entryCap = 0;
    }
    walk->copies = 0;
    walk->viewArray = 0;
    walk->count = 0;
    walk->key = nullptr;
}

// Makes the position valid or marks the end, as the iterators do.
ResultCode Settle(TextWalk* walk) {
    // Moves on only when the current position holds no key, so repeated calls stay put. Views
    // without keys are skipped: index 3 with KeyCount 3 goes to index 0 of the next view.
    // newSubDct is only raised here; PutEntries clears it once seen.
    if (!IsEditable(walk)) {
        const SubDctView* view = static_cast<const SubDctView*>(walk->sub);
        while (view != nullptr && walk->index >= view->KeyCount) {
            view = view->Next;
            walk->sub = const_cast<SubDctView*>(view);
            walk->index = 0;
            walk->newSubDct = 1;
        }
        if (view == nullptr) walk->ended = 1;
        return LEXO_OK;
    }
    for (;;) {
        SubDct* sub = static_cast<SubDct*>(walk->sub);
        if (sub == nullptr) {
            walk->ended = 1;
            return LEXO_OK;
        }
        if (!walk->walking && EntryStore_IsCreated(&sub->Store)) {
            // Set before the start, so that EndStoreWalk also ends a walker whose start failed.
            // sub is left unchanged then, and a later Settle tries the same store again.
            walk->walking = 1;
            // The walk's stack comes from the writer's heap, as its other buffers do.
            ResultCode rc = StoreWalker_Start(&walk->walker, &sub->Store, walk->rsrc);
            if (Lexo_Failed(rc)) {
                EndStoreWalk(walk);
                return rc;
            }
        }
        // A store never created, or one with no key left, falls through to the next
        // sub-dictionary.
        if (walk->walking && StoreWalker_HasKey(&walk->walker)) return LEXO_OK;
        EndStoreWalk(walk);
        walk->sub = sub->Next;
        walk->newSubDct = 1;
    }
}

// Doubles from a minimum of 4: needing 5 with room for 4 gives 8. The size is computed in 64 bits
// because the heap takes a 32-bit byte count. On failure the old array and its capacity remain in
// the walk.
ResultCode ReserveEntries(TextWalk* walk, uint32_t needed) {
    if (needed <= walk->entryCap) return LEXO_OK;
    uint64_t cap = walk->entryCap < 4 ? 4 : uint64_t(walk->entryCap) * 2;
    if (cap < needed) cap = needed;
    if (cap * sizeof(DctEntry) > UINT32_MAX) return LEXO_E_OUT_OF_MEMORY;
    void* block = heap_Realloc(walk->rsrc->Heap, walk->entries, uint32_t(cap * sizeof(DctEntry)));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    walk->entries = static_cast<DctEntry*>(block);
    walk->entryCap = uint32_t(cap);
    return LEXO_OK;
}

// The key's records as descriptors over the store. A record whose data the
// store keeps without its terminating zeros (an image loaded as it was) is
// handed out terminated, as an iterator's copy would be: the whole key is
// then read again as copies.
ResultCode ReadEditable(TextWalk* walk) {
    const SubDct* sub = static_cast<const SubDct*>(walk->sub);
    // These fields are common to every record of the sub-dictionary; only Data and DataSize are
    // filled in per record.
    const DctEntry shape{sub->Content, sub->Representation, sub->Pos, sub->Language, sub->Model, sub->Engine,
                         nullptr, 0};
    RecordRef record{};
    uint32_t count = 0;
    bool terminated = true;
    ResultCode rc;
    for (;;) {
        rc = StoreWalker_Read(&walk->walker, &record);
        if (Lexo_Failed(rc)) break;
        rc = ReserveEntries(walk, count + 1);
        if (Lexo_Failed(rc)) break;
        DctEntry& e = walk->entries[count++];
        e = shape;
        e.Data = record.Data;
        e.DataSize = record.DataSize;
        // After the first entry that fails, the others are not validated, but the loop still runs
        // to the last record so that count is complete.
        if (terminated && Lexo_Failed(DctEntry_Validate(&e))) terminated = false;
        if (record.More == 0) break;
    }
    if (Lexo_Succeeded(rc) && !terminated) {
        // Rewinds to the key's first record for the second pass. The copies overwrite the
        // descriptors in the same array, which already has room for count of them.
        walk->walker.Cursor = ENTRY_STORE_NO_CURSOR;
        uint32_t made = 0;
        for (;;) {
            rc = StoreWalker_Read(&walk->walker, &record);
            if (Lexo_Failed(rc)) break;
            rc = SubDct_CopyEntry(walk->rsrc, &walk->entries[made], sub, &record);
            if (Lexo_Failed(rc)) break;
            ++made;
            if (record.More == 0 || made == count) break;
        }
        // Only the copies finished so far are freed. copies stays 0, so ReleaseKey will not free
        // them again.
        if (Lexo_Failed(rc)) EditDct_FreeEntryCopies(walk->rsrc, walk->entries, made);
        else walk->copies = 1;
    }
    // Back at the key's first record, complete or not, so that the step
    // past it leaves the key.
    walk->walker.Cursor = ENTRY_STORE_NO_CURSOR;
    if (Lexo_Failed(rc)) return rc;
    walk->count = count;
    walk->key = record.Key;
    return LEXO_OK;
}

ResultCode ReadReadOnly(TextWalk* walk) {
    const SubDctView* view = static_cast<const SubDctView*>(walk->sub);
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    // The array belongs to this function until the key has been obtained too; a failure in between
    // frees it and leaves the walk without a current key.
    ResultCode rc = RoDct_ViewEntries(view, walk->index, walk->rsrc->Heap, &entries, &count);
    if (Lexo_Failed(rc)) return rc;
    const LexoWChar* wide = nullptr;
    const char* narrow = nullptr;
    rc = RoDct_ViewKey(view, walk->index, &wide, &narrow);
    if (Lexo_Succeeded(rc) && !view->WideKeys) {
        // The length includes the terminator, so a three-letter ASCII key needs 4 units. The
        // buffer grows only for a key longer than any before it.
        const uint32_t units = Utf8_DecodedLength(narrow);
        if (units > walk->keyCap) {
            void* block = heap_Realloc(walk->rsrc->Heap, walk->keyBuf, units * uint32_t(sizeof(LexoWChar)));
            if (block == nullptr) {
                rc = LEXO_E_OUT_OF_MEMORY;
            } else {
                walk->keyBuf = static_cast<LexoWChar*>(block);
                walk->keyCap = units;
            }
        }
        if (Lexo_Succeeded(rc)) Utf8_Decode(narrow, walk->keyBuf);
        wide = walk->keyBuf;
    }
    if (Lexo_Failed(rc)) {
        heap_Free(walk->rsrc->Heap, entries);
        return rc;
    }
    // The view array replaces the reused one for this key.
    heap_Free(walk->rsrc->Heap, walk->entries);
    walk->entries = entries;
    walk->entryCap = count;
    walk->viewArray = 1;
    walk->count = count;
    walk->key = wide;
    return LEXO_OK;
}

}  // namespace

// Clearing the whole record first lets TextWalk_Close run after a failed open. It must run even
// then, because the iterator count has been raised before Settle can fail.
ResultCode TextWalk_Open(TextWalk* walk, RsrcContext* rsrc, Dct* dct) {
    memset(walk, 0, sizeof(*walk));
    walk->rsrc = rsrc;
    walk->dct = dct;
    walk->sub = dct->SubDcts;
    walk->newSubDct = 1;
    if (IsEditable(walk)) {
        // Other writers may share the caller's hold: the count changes whole.
        Dct_AddIters(dct, 1);
        walk->counted = 1;
    }
    return Settle(walk);
}

// Invalidates the entries and key of the previous read. Reading again without TextWalk_Next gives
// the same key, since neither index nor the store walker's key has moved.
ResultCode TextWalk_Read(TextWalk* walk) {
    ReleaseKey(walk);
    ResultCode rc = Settle(walk);
    if (Lexo_Failed(rc)) return rc;
    if (walk->ended) return LEXO_E_ITER_ENDED;
    return IsEditable(walk) ? ReadEditable(walk) : ReadReadOnly(walk);
}

// Releases the current key before stepping, so the caller must be done with its entries and key.
ResultCode TextWalk_Next(TextWalk* walk) {
    ReleaseKey(walk);
    if (walk->ended) return LEXO_E_ITER_ENDED;
    if (!IsEditable(walk)) {
        walk->index += 1;
        return Settle(walk);
    }
    // No walker is running on this store because its start failed, so there is nothing to step;
    // Settle tries the start again.
    if (walk->sub != nullptr && !walk->walking) return Settle(walk);
    // Leaves the whole key only because ReadEditable put the cursor back before its first record,
    // even when it failed halfway.
    ResultCode rc = StoreWalker_Next(&walk->walker);
    if (Lexo_Failed(rc)) return rc;
    return Settle(walk);
}

// Entry copies are released before the array that lists them, and the store walk ends before the
// dictionary stops counting it. Only a walk that was counted lowers the count, so read-only
// dictionaries are left alone.
void TextWalk_Close(TextWalk* walk) {
    ReleaseKey(walk);
    EndStoreWalk(walk);
    if (walk->counted) Dct_AddIters(walk->dct, -1);
    walk->counted = 0;
    heap_Free(walk->rsrc->Heap, walk->entries);
    heap_Free(walk->rsrc->Heap, walk->keyBuf);
    walk->entries = nullptr;
    walk->keyBuf = nullptr;
    walk->entryCap = walk->keyCap = 0;
}
