// The entry store of one sub-dictionary: an append-only record pool
// (record_pool.h) under an AVL key tree with one node per distinct key
// (key_tree.h). Records and nodes are named by 32-bit pool offsets and node
// indices, never by pointers, because both arrays move when they grow. This
// is the face the rest of the library calls; the two parts meet only here.
#ifndef LEXO_DICTIONARY_ENTRY_STORE_H
#define LEXO_DICTIONARY_ENTRY_STORE_H

#include <lexo/lexo.h>

#include "dictionary/grow_array.h"
#include "dictionary/key_tree.h"
#include "dictionary/record_pool.h"

// Growth steps every sub-dictionary and the loader use.
constexpr uint32_t ENTRY_STORE_NODE_GROWTH = 10000;
constexpr uint32_t ENTRY_STORE_POOL_GROWTH = 50000;
constexpr uint32_t ENTRY_STORE_NO_CURSOR = 0xFFFFFFFFu;

// The tree calls these with the store as owner.
using EntryStore_CompareRecordsFn = KeyTree_CompareRecordsFn;
using EntryStore_CompareKeyFn = KeyTree_CompareKeyFn;

struct EntryStore {
    void* Tree;                                   // node array (header + nodes); null until created
    EntryStore_CompareRecordsFn CompareRecords;
    EntryStore_CompareKeyFn CompareKey;
    GrowArray Pool;                               // the record pool, ElemSize 1
    uint32_t Cursor;                              // next record for FindNext, or ENTRY_STORE_NO_CURSOR
    RsrcContext* Rsrc;
};

// Reads record into ref and moves *cursor on: to the key's next record with
// More 1, or back to ENTRY_STORE_NO_CURSOR with More 0 after its last. The
// one step that finding and walking share.
inline void EntryStore_ReadStep(const EntryStore* store, uint32_t record, RecordRef* ref, uint32_t* cursor) {
    const uint32_t next = RecordPool_Read(&store->Pool, record, ref);
    ref->More = next != 0;
    *cursor = next != 0 ? next : ENTRY_STORE_NO_CURSOR;
}

ResultCode EntryStore_Init(EntryStore* store, RsrcContext* rsrc, uint32_t nodeGrowth, uint32_t poolGrowth);
// LEXO_OK for a new key, LEXO_S_CHAINED for a present one, or LEXO_E_OUT_OF_MEMORY.
ResultCode EntryStore_Insert(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize);
// EntryStore_Insert for callers whose keys come in ascending order (the
// loader): the same result and the same tree, but a key at or after every
// key in the store is placed with one comparison instead of a descent. Any
// other key costs one comparison more than EntryStore_Insert.
ResultCode EntryStore_InsertSorted(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize);
// Makes room for nodes tree nodes and poolBytes pool bytes in all, so that
// a caller who knows how much is coming (the loader) grows each array once
// instead of step by step; nodes are still handed out in index order. Only
// the capacities change. LEXO_OK, LEXO_E_INVALID_ARG (no tree) or
// LEXO_E_OUT_OF_MEMORY (nothing changed, or the pool grew and the node
// array did not).
ResultCode EntryStore_Reserve(EntryStore* store, uint32_t nodes, uint32_t poolBytes);
// Next record of key in insertion order (the first when Cursor is
// ENTRY_STORE_NO_CURSOR). LEXO_OK or LEXO_S_ABSENT.
ResultCode EntryStore_FindNext(EntryStore* store, const LexoWChar* key, RecordRef* ref);
// Takes key and all its records out of the tree. LEXO_OK, LEXO_S_ABSENT or a failure.
ResultCode EntryStore_RemoveKey(EntryStore* store, const LexoWChar* key, uint32_t* count);
void EntryStore_Destroy(EntryStore* store);
inline bool EntryStore_IsCreated(const EntryStore* store) { return store->Tree != nullptr; }

// In-order walk: keys ascending, records of a key in insertion order.
struct StoreWalker {
    EntryStore* Store;
    uint32_t Current;   // node being visited, 0 when the walk has ended
    void* Tree;         // the node array at the start of the walk
    GrowArray Stack;    // u32 node indices, growth 64
    uint32_t Cursor;    // next record of Current to read, or ENTRY_STORE_NO_CURSOR
};

// The walk's stack comes from the heap of rsrc, or of the store when it is
// null: an iterator of another instance keeps its buffers in its own heap.
ResultCode StoreWalker_Start(StoreWalker* walker, EntryStore* store, RsrcContext* rsrc = nullptr);
// Only while Current is not 0.
ResultCode StoreWalker_Read(StoreWalker* walker, RecordRef* ref);
ResultCode StoreWalker_Next(StoreWalker* walker);
void StoreWalker_End(StoreWalker* walker);
inline bool StoreWalker_HasKey(const StoreWalker* walker) { return walker->Current != 0; }

#endif
