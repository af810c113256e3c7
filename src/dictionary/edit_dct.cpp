// Editable dictionaries over sub-dictionaries and their entry stores.
#include "dictionary/edit_dct.h"

#include <cstring>

#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/size32.h"

namespace {

// Keeps an editable dictionary as a linked chain of sub-dictionaries, each with its own entry
// store. Adding picks the sub-dictionary that fits the entry or creates one, while removal and
// lookup walk the chain, because one key may live in several. The dictionary's KeyCount therefore
// counts a key once however many stores hold it, and EntryCount sums the records. Lookup hands out
// copies built on the heap of the caller's context, which must be released through that same
// context.
SubDct* FirstSubDct(const Dct* dct) { return static_cast<SubDct*>(dct->SubDcts); }

// Frees one handed-out descriptor's blocks: the attribute block (addressed
// by the first present attribute) and the data.
void FreeEntryBlocks(void* heap, DctEntry* e) {
    // The three attributes share one block, so just one address is freed: with Language null and
    // Model set, the block starts at Model.
    const void* attrs = e->Language ? static_cast<const void*>(e->Language)
                        : e->Model  ? static_cast<const void*>(e->Model)
                                    : static_cast<const void*>(e->Engine);
    heap_Free(heap, const_cast<void*>(attrs));
    heap_Free(heap, const_cast<void*>(e->Data));
}

}  // namespace

ResultCode EditDct_Create(RsrcContext* rsrc, Dct** out) {
    // The code relies on a zeroed block here: a null SubDcts is what makes the chain empty for the
    // first walk.
    Dct* dct = static_cast<Dct*>(heap_Calloc(rsrc->Heap, 1, sizeof(Dct)));
    if (dct == nullptr) return LEXO_E_OUT_OF_MEMORY;
    dct->Kind = DCT_KIND_EDITABLE;
    dct->Rsrc = rsrc;
    *out = dct;
    return LEXO_OK;
}

ResultCode EditDct_Close(Dct* dct) {
    void* heap = dct->Rsrc->Heap;
    heap_Free(heap, const_cast<LexoWChar*>(dct->Name));
    heap_Free(heap, const_cast<LexoWChar*>(dct->Description));
    heap_Free(heap, const_cast<LexoWChar*>(dct->ExtraInfo));
    SubDct* s = FirstSubDct(dct);
    while (s != nullptr) {
        // Next is read before the release, since s is gone afterwards.
        SubDct* next = s->Next;
        SubDct_Release(heap, s);
        s = next;
    }
    heap_Free(heap, dct);
    return LEXO_OK;
}

ResultCode EditDct_HasKey(Dct* dct, const LexoWChar* key) {
    for (SubDct* s = FirstSubDct(dct); s != nullptr; s = s->Next) {
        RecordRef ref;
        // With a cursor left set, FindNext would skip the tree search and read that record
        // whatever the key. Resetting it writes to the store, so unlike EditDct_Lookup this needs
        // the dictionary held exclusively.
        s->Store.Cursor = ENTRY_STORE_NO_CURSOR;
        const ResultCode rc = EntryStore_FindNext(&s->Store, key, &ref);
        s->Store.Cursor = ENTRY_STORE_NO_CURSOR;
        if (Lexo_Failed(rc)) return rc;
        if (Lexo_Status(rc) != Lexo_Status(LEXO_S_ABSENT)) return LEXO_OK;
    }
    return LEXO_E_NOT_FOUND;
}

ResultCode EditDct_AddEntry(Dct* dct, const LexoWChar* key, const DctEntry* entry, uint32_t* event) {
    *event = LEXO_EVENT_ENTRY_ADDED;
    // The key must be looked for before the insertion, which would make it present in any case. A
    // key already held by another sub-dictionary raises EntryCount by 1 but leaves KeyCount alone
    // and reports LEXO_EVENT_ENTRY_ADDED.
    ResultCode rc = EditDct_HasKey(dct, key);
    if (rc != LEXO_OK && rc != LEXO_E_NOT_FOUND) return rc;
    const bool newKey = rc == LEXO_E_NOT_FOUND;
    SubDct* s = SubDct_Find(dct, entry);
    bool created = false;
    if (s == nullptr) {
        rc = SubDct_Create(dct, entry, &s);
        if (Lexo_Failed(rc)) return rc;
        created = true;
    }
    rc = SubDct_Insert(s, key, entry);
    if (Lexo_Failed(rc)) {
        // Nothing was added: leave no empty sub-dictionary and no count
        // behind for it.
        if (created) SubDct_Unlink(dct, s);
        return rc;
    }
    if (newKey) {
        dct->KeyCount += 1;
        *event = LEXO_EVENT_KEY_ADDED;
    }
    dct->EntryCount += 1;
    return LEXO_OK;
}

ResultCode EditDct_Remove(Dct* dct, const LexoWChar* key) {
    uint32_t total = 0;
    bool removed = false;
    ResultCode rc = LEXO_OK;
    for (SubDct* s = FirstSubDct(dct); s != nullptr; s = s->Next) {
        uint32_t n = 0;
        rc = EntryStore_RemoveKey(&s->Store, key, &n);
        // Leaves the loop rather than the method, so that the entries removed so far are still
        // subtracted below.
        if (Lexo_Failed(rc)) break;
        if (Lexo_Status(rc) == Lexo_Status(LEXO_S_ABSENT)) continue;
        s->EntryCount -= n;
        // A store has one tree node per key, so its key count drops by 1 however many records
        // went. A key with 2 records in one store and 1 in another lowers the dictionary's
        // EntryCount by 3 and its KeyCount by 1.
        s->KeyCount -= 1;
        total += n;
        removed = true;
    }
    // The entries already taken out are gone even when a later
    // sub-dictionary failed; the key itself is then still held there.
    dct->EntryCount -= total;
    if (Lexo_Failed(rc)) return rc;
    if (!removed) return LEXO_E_NOT_FOUND;
    dct->KeyCount -= 1;
    return LEXO_OK;
}

ResultCode EditDct_Lookup(RsrcContext* rsrc, const LexoWChar* key, const SubDctDesc* filter, Dct* dct,
                          DctEntry** entries, uint32_t* count) {
    void* heap = rsrc->Heap;
    DctEntry* array = nullptr;
    uint32_t n = 0;
    ResultCode rc = LEXO_OK;
    for (SubDct* s = FirstSubDct(dct); s != nullptr && Lexo_Succeeded(rc); s = s->Next) {
        if (!SubDct_MatchesFilter(s, filter)) continue;
        // Lookups run side by side under shared holds: each follows the
        // key's records with a cursor of its own, in a private copy of the
        // store's header, and writes nothing of the store.
        EntryStore store = s->Store;
        store.Cursor = ENTRY_STORE_NO_CURSOR;
        for (;;) {
            RecordRef ref;
            rc = EntryStore_FindNext(&store, key, &ref);
            if (Lexo_Failed(rc) || Lexo_Status(rc) == Lexo_Status(LEXO_S_ABSENT)) break;
            uint32_t bytes = 0;
            DctEntry* grown = Size32_Bytes(uint64_t(n) + 1, sizeof(DctEntry), &bytes)
                                  ? static_cast<DctEntry*>(heap_Realloc(heap, array, bytes))
                                  : nullptr;
            if (grown == nullptr) {
                rc = LEXO_E_OUT_OF_MEMORY;
                break;
            }
            // Stored before the copy is tried, because the old block may have moved and the
            // cleanup below must free the new one.
            array = grown;
            rc = SubDct_CopyEntry(rsrc, &array[n], s, &ref);
            if (Lexo_Failed(rc)) break;
            // Counted only once its copy is complete, so the cleanup never frees the blocks of a
            // half-made descriptor.
            ++n;
            // After the last record the cursor is back at its start value; another FindNext would
            // find the first record again and the loop would not end.
            if (!ref.More) break;
        }
        if (Lexo_Status(rc) == Lexo_Status(LEXO_S_ABSENT)) rc = LEXO_OK;
    }
    // A failure discards the copies already made, so the caller gets either the full result or
    // null and 0.
    if (Lexo_Failed(rc) || n == 0) {
        EditDct_FreeEntryCopies(rsrc, array, n);
        heap_Free(heap, array);
        *entries = nullptr;
        *count = 0;
        return Lexo_Failed(rc) ? rc : LEXO_E_NOT_FOUND;
    }
    *entries = array;
    *count = n;
    return LEXO_OK;
}

void EditDct_FreeEntryCopies(RsrcContext* rsrc, DctEntry* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) FreeEntryBlocks(rsrc->Heap, &entries[i]);
}

void EditDct_FreeData(RsrcContext* rsrc, DctEntry* entries, uint32_t count) {
    // The descriptors lie in the array, so their blocks go first.
    EditDct_FreeEntryCopies(rsrc, entries, count);
    heap_Free(rsrc->Heap, entries);
}
