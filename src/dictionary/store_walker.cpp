// The ordered walk over one entry store. Down the tree, the stack holds the
// nodes still to visit, each with its left subtree already behind it, so
// its top is always the next key. A large store is walked along its key
// order instead: a list of each key's first record, made once by one pass
// down the tree and kept until the store changes, so that every later walk
// (the measuring and the writing pass of an image, a text, an iterator)
// reads the records in sequence and asks the cache for those ahead. A tree
// built in random order puts neighbouring keys anywhere in memory, and the
// walk down the tree would wait for every node and record in turn.
#include "dictionary/entry_store.h"

#include <stdint.h>

#include "foundation/result_codes.h"

namespace {

inline TreeNode* Node(const StoreWalker* walker, uint32_t index) { return KeyTree_Node(walker->Tree, index); }

inline uint32_t LeftChainLength(const StoreWalker* walker, uint32_t from) {
    uint32_t n = 0;
    for (uint32_t x = from; x != 0; x = Node(walker, x)->Left) ++n;
    return n;
}

// Pushes from and its chain of left children, n nodes. Room is made first,
// so a failure leaves the stack as it was.
//
// A pushed node is visited once its left subtree has been walked, and its
// right child right after it. Most nodes sit near the leaves, where that
// left subtree is small, so the node's first record and its right child are
// asked of the cache here: in a tree built in random order they lie
// anywhere in the pool and the node array, and the walk would otherwise
// wait for each of them in turn.
ResultCode PushLeftChain(StoreWalker* walker, uint32_t from, uint32_t n) {
    GrowArray* stack = &walker->Stack;
    if (n == 0) return LEXO_OK;
    if (uint64_t(stack->Count) + n > 0xFFFFFFFFu) return LEXO_E_OUT_OF_MEMORY;
    ResultCode rc = GrowArray_Reserve(stack, stack->Count + n);
    if (Lexo_Failed(rc)) return rc;
    uint32_t* slots = static_cast<uint32_t*>(stack->Data);
    const GrowArray* pool = &walker->Store->Pool;
    for (uint32_t x = from; x != 0;) {
        const TreeNode* node = Node(walker, x);
        slots[stack->Count++] = x;
        __builtin_prefetch(RecordPool_Key(pool, node->First));
        if (node->Right != 0) __builtin_prefetch(Node(walker, node->Right));
        x = node->Left;
    }
    return LEXO_OK;
}

// How far ahead along the key order the records are asked of the cache.
constexpr uint32_t ORDER_LOOKAHEAD = 24;

// Lists each key's first record in key order (element 0: the count) in a
// block of the store's heap, or null when it cannot be had. The pass down
// the tree keeps its path on the call stack: an AVL tree of what one node
// array holds is at most 41 levels deep.
uint32_t* BuildKeyOrder(const EntryStore* store) {
    void* tree = store->Tree;
    const TreeHeader* header = KeyTree_Header(tree);
    if (uint64_t(header->Capacity) + 1 > 0xFFFFFFFFu / sizeof(uint32_t)) return nullptr;
    uint32_t* order =
        static_cast<uint32_t*>(heap_Alloc(store->Rsrc->Heap, uint32_t((uint64_t(header->Capacity) + 1) * sizeof(uint32_t))));
    if (order == nullptr) return nullptr;
    uint32_t path[64];
    uint32_t depth = 0, count = 0;
    uint32_t x = header->Root;
    for (;;) {
        while (x != 0) {
            const TreeNode* node = KeyTree_Node(tree, x);
            if (node->Right != 0) __builtin_prefetch(KeyTree_Node(tree, node->Right));
            if (depth == 64) {  // a tree that deep is not an AVL tree: walk it down the stack instead
                heap_Free(store->Rsrc->Heap, order);
                return nullptr;
            }
            path[depth++] = x;
            x = node->Left;
        }
        if (depth == 0) break;
        const TreeNode* node = KeyTree_Node(tree, path[--depth]);
        if (count == header->Capacity) {  // more keys than nodes: not a tree
            heap_Free(store->Rsrc->Heap, order);
            return nullptr;
        }
        order[++count] = node->First;
        x = node->Right;
    }
    order[0] = count;
    return order;
}

// The store's key order, made now when no walk has made it yet. Two walks
// may make it at once; the first to publish wins and the other's copy goes.
const uint32_t* KeyOrder(EntryStore* store) {
    uint32_t* order = __atomic_load_n(&store->KeyOrder, __ATOMIC_ACQUIRE);
    if (order != nullptr) return order;
    uint32_t* made = BuildKeyOrder(store);
    if (made == nullptr) return nullptr;
    uint32_t* expected = nullptr;
    if (__atomic_compare_exchange_n(&store->KeyOrder, &expected, made, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return made;
    heap_Free(store->Rsrc->Heap, made);
    return expected;
}

inline void PrefetchRecord(const GrowArray* pool, uint32_t record) {
    const char* p = static_cast<const char*>(pool->Data) + record;
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

// Moves an ordered walk to the key at position (0-based), or ends it.
inline void StepAlong(StoreWalker* walker, uint32_t position) {
    const uint32_t count = walker->Order[0];
    if (position >= count) {
        walker->Current = 0;
        return;
    }
    if (position + ORDER_LOOKAHEAD < count)
        PrefetchRecord(&walker->Store->Pool, walker->Order[1 + position + ORDER_LOOKAHEAD]);
    walker->Current = position + 1;
    walker->First = walker->Order[1 + position];
}

}  // namespace

ResultCode StoreWalker_Start(StoreWalker* walker, EntryStore* store, RsrcContext* rsrc) {
    walker->Store = store;
    walker->Current = 0;
    walker->Tree = store->Tree;
    walker->Cursor = ENTRY_STORE_NO_CURSOR;
    walker->First = 0;
    walker->Order = nullptr;
    GrowArray_Init(&walker->Stack, rsrc ? rsrc : store->Rsrc, sizeof(uint32_t), 64);
    if (walker->Tree == nullptr) return LEXO_OK;

    uint32_t root = KeyTree_Header(walker->Tree)->Root;
    if (root == 0) return LEXO_OK;
    if (KeyTree_Header(walker->Tree)->Capacity >= ENTRY_STORE_ORDERED_WALK_NODES) {
        // Without the room for a key order the walk goes down the tree.
        walker->Order = KeyOrder(store);
        if (walker->Order != nullptr) {
            const uint32_t ahead = walker->Order[0] < ORDER_LOOKAHEAD ? walker->Order[0] : ORDER_LOOKAHEAD;
            for (uint32_t i = 0; i < ahead; ++i) PrefetchRecord(&store->Pool, walker->Order[1 + i]);
            StepAlong(walker, 0);
            return LEXO_OK;
        }
    }
    // The whole left chain from the root goes on the stack; its deepest node
    // is the smallest key and becomes Current at once.
    ResultCode rc = PushLeftChain(walker, root, LeftChainLength(walker, root));
    if (Lexo_Succeeded(rc)) {
        uint32_t* slots = static_cast<uint32_t*>(walker->Stack.Data);
        uint32_t current = slots[--walker->Stack.Count];
        uint32_t right = Node(walker, current)->Right;
        rc = PushLeftChain(walker, right, LeftChainLength(walker, right));
        if (Lexo_Succeeded(rc)) {
            walker->Current = current;
            walker->First = Node(walker, current)->First;
        }
    }
    if (Lexo_Failed(rc)) GrowArray_Free(&walker->Stack);
    return rc;
}

ResultCode StoreWalker_Read(StoreWalker* walker, RecordRef* ref) {
    if (walker->Current == 0) return LEXO_E_INVALID_ARG;
    uint32_t r = walker->Cursor;
    if (r == ENTRY_STORE_NO_CURSOR) r = walker->First;
    EntryStore_ReadStep(walker->Store, r, ref, &walker->Cursor);
    return LEXO_OK;
}

ResultCode StoreWalker_Next(StoreWalker* walker) {
    if (walker->Order != nullptr) {
        if (walker->Current != 0) StepAlong(walker, walker->Current);
        return LEXO_OK;
    }
    GrowArray* stack = &walker->Stack;
    if (stack->Count == 0) {
        walker->Current = 0;
        return LEXO_OK;
    }
    // Room for the right child's chain is made before the pop, so a failed
    // step leaves the walker where it was and may be retried.
    uint32_t* slots = static_cast<uint32_t*>(stack->Data);
    uint32_t top = slots[stack->Count - 1];
    uint32_t right = Node(walker, top)->Right;
    uint32_t n = LeftChainLength(walker, right);
    if (n > 1) {
        ResultCode rc = GrowArray_Reserve(stack, stack->Count - 1 + n);
        if (Lexo_Failed(rc)) return rc;
    }
    --stack->Count;
    walker->Current = top;
    walker->First = Node(walker, top)->First;
    return PushLeftChain(walker, right, n);
}

void StoreWalker_End(StoreWalker* walker) {
    GrowArray_Free(&walker->Stack);
    walker->Current = 0;
    walker->Order = nullptr;
}
