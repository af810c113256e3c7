// The entry store: records are appended to the pool and never move inside
// it; the key tree names each key's first and last record. The store owns
// both, gives the tree its key order, and chains a repeated key's records.
#include "dictionary/entry_store.h"

#include <stdint.h>

#include "foundation/result_codes.h"

namespace {

inline const EntryStore* Store(const void* owner) { return static_cast<const EntryStore*>(owner); }

// As wcscmp over unsigned 16-bit units: a proper prefix sorts first.
inline int32_t CompareUnits(const LexoWChar* a, const LexoWChar* b) {
    while (*a == *b) {
        if (*a == 0) return 0;
        ++a;
        ++b;
    }
    return uint16_t(*a) < uint16_t(*b) ? -1 : 1;
}

// The tree has compared the units its nodes hold already.
int32_t CompareTailWithRecord(const void* owner, const LexoWChar* tail, uint32_t record) {
    return CompareUnits(tail, RecordPool_Key(&Store(owner)->Pool, record) + KEY_TREE_PREFIX_UNITS);
}

// Every change of the tree makes the key order stale. Changes run alone
// (under the dictionary's lock), so no walk is reading it meanwhile.
inline void DropKeyOrder(EntryStore* store) {
    uint32_t* order = __atomic_load_n(&store->KeyOrder, __ATOMIC_ACQUIRE);
    if (order == nullptr) return;
    __atomic_store_n(&store->KeyOrder, static_cast<uint32_t*>(nullptr), __ATOMIC_RELEASE);
    heap_Free(store->Rsrc->Heap, order);
}

// The record is complete before the tree refers to it.
ResultCode InsertRecord(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize) {
    if (store->Tree == nullptr) return LEXO_E_INVALID_ARG;
    DropKeyOrder(store);
    uint32_t r;
    ResultCode rc = RecordPool_Append(&store->Pool, key, data, dataSize, &r);
    if (Lexo_Failed(rc)) return rc;

    // The record's own copy of the key: the caller's may have lain in the
    // pool before it grew.
    uint32_t previous;
    rc = KeyTree_InsertSorted(&store->Tree, store->CompareTail, store, RecordPool_Key(&store->Pool, r), r,
                              &previous);
    if (Lexo_Failed(rc)) return rc;
    if (previous == 0) return LEXO_OK;
    RecordPool_Link(&store->Pool, previous, r);
    return LEXO_S_CHAINED;
}

}  // namespace

ResultCode EntryStore_Init(EntryStore* store, RsrcContext* rsrc, uint32_t nodeGrowth, uint32_t poolGrowth) {
    store->Tree = nullptr;
    store->CompareTail = CompareTailWithRecord;
    store->Cursor = ENTRY_STORE_NO_CURSOR;
    store->Rsrc = rsrc;
    store->KeyOrder = nullptr;
    RecordPool_Init(&store->Pool, rsrc, poolGrowth);

    ResultCode rc = KeyTree_Create(&store->Tree, rsrc, nodeGrowth);
    if (Lexo_Succeeded(rc)) rc = RecordPool_ReserveOffsetZero(&store->Pool);
    if (Lexo_Failed(rc)) {
        EntryStore_Destroy(store);
        return rc;
    }
    return LEXO_OK;
}

// Bulk builds mostly come in key order (texts this library wrote, word
// lists, the loader), so the greatest key is tried first: one comparison
// places such a key, and any other pays one comparison more for it.
ResultCode EntryStore_Insert(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize) {
    return InsertRecord(store, key, data, dataSize);
}

ResultCode EntryStore_InsertSorted(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize) {
    return InsertRecord(store, key, data, dataSize);
}

ResultCode EntryStore_Reserve(EntryStore* store, uint32_t nodes, uint32_t poolBytes) {
    if (store->Tree == nullptr) return LEXO_E_INVALID_ARG;
    ResultCode rc = GrowArray_Reserve(&store->Pool, poolBytes);
    if (Lexo_Failed(rc)) return rc;
    if (nodes > KeyTree_Header(store->Tree)->Capacity) rc = KeyTree_GrowTo(&store->Tree, nodes);
    return rc;
}

ResultCode EntryStore_FindNext(EntryStore* store, const LexoWChar* key, RecordRef* ref) {
    uint32_t r = store->Cursor;
    if (r == ENTRY_STORE_NO_CURSOR) {
        if (store->Tree == nullptr) return LEXO_S_ABSENT;
        uint32_t x = KeyTree_Find(store->Tree, store->CompareTail, store, key);
        if (x == 0) return LEXO_S_ABSENT;
        r = KeyTree_Node(store->Tree, x)->First;
    }
    EntryStore_ReadStep(store, r, ref, &store->Cursor);
    return LEXO_OK;
}

ResultCode EntryStore_RemoveKey(EntryStore* store, const LexoWChar* key, uint32_t* count) {
    *count = 0;
    if (store->Tree == nullptr) return LEXO_S_ABSENT;
    KeyTreePath path;
    uint32_t x = KeyTree_FindPath(store->Tree, store->CompareTail, store, key, &path);
    if (x == 0) return LEXO_S_ABSENT;

    uint32_t records = 0;
    for (uint32_t r = KeyTree_Node(store->Tree, x)->First; r != 0; r = RecordPool_Next(&store->Pool, r)) ++records;

    ResultCode rc = KeyTree_Remove(store->Tree, x, path);
    if (Lexo_Failed(rc)) return rc;
    DropKeyOrder(store);
    *count = records;
    return LEXO_OK;
}

void EntryStore_Destroy(EntryStore* store) {
    DropKeyOrder(store);
    KeyTree_Destroy(&store->Tree);
    GrowArray_Free(&store->Pool);
    store->Cursor = ENTRY_STORE_NO_CURSOR;
}
