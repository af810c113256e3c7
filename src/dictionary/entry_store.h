// The entry store of one sub-dictionary: an append-only record pool under an
// AVL tree with one node per distinct key. Records and nodes are named by
// 32-bit pool offsets and node indices, never by pointers, because both
// arrays move when they grow.
#ifndef LEXO_DICTIONARY_ENTRY_STORE_H
#define LEXO_DICTIONARY_ENTRY_STORE_H

#include <lexo/lexo.h>
#include <string.h>

#include "dictionary/grow_array.h"

// Growth steps every sub-dictionary and the loader use.
constexpr uint32_t ENTRY_STORE_NODE_GROWTH = 10000;
constexpr uint32_t ENTRY_STORE_POOL_GROWTH = 50000;
constexpr uint32_t ENTRY_STORE_NO_CURSOR = 0xFFFFFFFFu;

// Node 0 of the node array is this header; index 0 as a link means no node.
struct TreeHeader {
    uint32_t Capacity;  // tree nodes, indices 1..Capacity
    uint32_t FreeHead;  // first free node, 0 when none
    uint32_t Root;      // 0 for an empty tree
    uint32_t Growth;    // nodes added per growth step
    RsrcContext* Rsrc;
};

struct TreeNode {
    uint32_t First;   // pool offset of the key's first record
    uint32_t Last;    // pool offset of the key's last record
    uint32_t Left;    // smaller keys; in a free node, the next free node
    uint32_t Right;   // greater keys
    int8_t Balance;   // height(left) - height(right)
};

// The node array is one heap block: the header, then nodes 1..Capacity
// back to back, node i at byte sizeof(TreeHeader) + (i - 1) * sizeof(TreeNode).
static_assert(sizeof(TreeHeader) >= sizeof(TreeNode), "slot 0 lies inside the header");
inline TreeHeader* KeyTree_Header(void* tree) { return static_cast<TreeHeader*>(tree); }
inline TreeNode* KeyTree_Node(void* tree, uint32_t index) {
    return reinterpret_cast<TreeNode*>(static_cast<char*>(tree) + (sizeof(TreeHeader) - sizeof(TreeNode)) +
                                       size_t(index) * sizeof(TreeNode));
}

struct EntryStore;
using EntryStore_CompareRecordsFn = int32_t (*)(const EntryStore* store, uint32_t a, uint32_t b);
using EntryStore_CompareKeyFn = int32_t (*)(const EntryStore* store, const LexoWChar* key, uint32_t record);

struct EntryStore {
    void* Tree;                                   // node array (header + nodes); null until created
    EntryStore_CompareRecordsFn CompareRecords;
    EntryStore_CompareKeyFn CompareKey;
    GrowArray Pool;                               // the record pool, ElemSize 1
    uint32_t Cursor;                              // next record for FindNext, or ENTRY_STORE_NO_CURSOR
    RsrcContext* Rsrc;
};

// What finding and walking hand back. The pointers lead into the pool and
// stay valid only until the next insertion into the store.
struct RecordRef {
    const LexoWChar* Key;
    const void* Data;
    uint32_t DataSize;
    uint32_t More;  // 1 when the key has a further record after this one
};

// Fills Key, Data and DataSize of ref from the record at pool offset record
// and returns the record's Next link (0 for the last record of its key).
inline uint32_t EntryStore_ReadRecord(const EntryStore* store, uint32_t record, RecordRef* ref) {
    const char* pool = static_cast<const char*>(store->Pool.Data);
    const LexoWChar* key = reinterpret_cast<const LexoWChar*>(pool + record);
    uint32_t units = 0;
    while (key[units] != 0) ++units;
    uint32_t sizeAt = (record + 2 * (units + 1) + 3) & ~3u;
    uint32_t size;
    memcpy(&size, pool + sizeAt, sizeof size);
    uint32_t nextAt = (sizeAt + 4 + size + 3) & ~3u;
    uint32_t next;
    memcpy(&next, pool + nextAt, sizeof next);
    ref->Key = key;
    ref->Data = pool + sizeAt + 4;
    ref->DataSize = size;
    return next;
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

ResultCode StoreWalker_Start(StoreWalker* walker, EntryStore* store);
// Only while Current is not 0.
ResultCode StoreWalker_Read(StoreWalker* walker, RecordRef* ref);
ResultCode StoreWalker_Next(StoreWalker* walker);
void StoreWalker_End(StoreWalker* walker);
inline bool StoreWalker_HasKey(const StoreWalker* walker) { return walker->Current != 0; }

#endif
