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

// The tree calls this with the store as owner.
using EntryStore_CompareTailFn = KeyTree_CompareTailFn;

struct EntryStore {
    void* Tree;                                   // node array (header + nodes); null until created
    EntryStore_CompareTailFn CompareTail;
    GrowArray Pool;                               // the record pool, ElemSize 1
    uint32_t Cursor;                              // next record for FindNext, or ENTRY_STORE_NO_CURSOR
    RsrcContext* Rsrc;
    // The first record of every key in key order, for walks over a large
    // store: element 0 is the key count. Made by the first walk that wants
    // it, dropped by every insertion and removal; null while there is none.
    // Walks may run side by side, so it is read and published atomically.
    uint32_t* KeyOrder;
};

// Stores with at least this many tree nodes are walked through KeyOrder:
// their nodes and records no longer fit in the cache, and a tree built in
// random order would miss it at every step.
constexpr uint32_t ENTRY_STORE_ORDERED_WALK_NODES = 32768;

// Reads record into ref and moves *cursor on: to the key's next record with
// More 1, or back to ENTRY_STORE_NO_CURSOR with More 0 after its last. The
// one step that finding and walking share.
inline void EntryStore_ReadStep(const EntryStore* store, uint32_t record, RecordRef* ref, uint32_t* cursor) {
    const uint32_t next = RecordPool_Read(&store->Pool, record, ref);
    ref->More = next != 0;
    *cursor = next != 0 ? next : ENTRY_STORE_NO_CURSOR;
}

// A private copy of the store's header for one of several readers that
// find keys side by side, each with a Cursor of its own. The key order,
// which walks may be publishing meanwhile, is left out.
inline EntryStore EntryStore_ReaderCopy(const EntryStore* store) {
    EntryStore copy;
    copy.Tree = store->Tree;
    copy.CompareTail = store->CompareTail;
    copy.Pool = store->Pool;
    copy.Cursor = ENTRY_STORE_NO_CURSOR;
    copy.Rsrc = store->Rsrc;
    copy.KeyOrder = nullptr;
    return copy;
}

ResultCode EntryStore_Init(EntryStore* store, RsrcContext* rsrc, uint32_t nodeGrowth, uint32_t poolGrowth);
// LEXO_OK for a new key, LEXO_S_CHAINED for a present one, or LEXO_E_OUT_OF_MEMORY.
// A key at or after every key in the store is placed with one comparison
// instead of a descent; any other key costs one comparison more.
ResultCode EntryStore_Insert(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize);
// EntryStore_Insert under the name the loader, whose keys come in
// ascending order, calls it by.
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

// In-order walk: keys ascending, records of a key in insertion order. A
// small store is walked down its tree with the stack; a large one along
// its KeyOrder, which follows the keys with the cache asked ahead.
struct StoreWalker {
    EntryStore* Store;
    uint32_t Current;   // node being visited (along KeyOrder: its position + 1), 0 when the walk has ended
    void* Tree;         // the node array at the start of the walk
    GrowArray Stack;    // u32 node indices, growth 64
    uint32_t Cursor;    // next record of Current to read, or ENTRY_STORE_NO_CURSOR
    uint32_t First;     // Current's first record
    const uint32_t* Order;  // the store's KeyOrder when walking along it, else null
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
