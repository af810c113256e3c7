// The ordered walk over one entry store: the stack holds the nodes still to
// visit, each with its left subtree already behind it, so its top is always
// the next key.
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

}  // namespace

ResultCode StoreWalker_Start(StoreWalker* walker, EntryStore* store, RsrcContext* rsrc) {
    walker->Store = store;
    walker->Current = 0;
    walker->Tree = store->Tree;
    walker->Cursor = ENTRY_STORE_NO_CURSOR;
    GrowArray_Init(&walker->Stack, rsrc ? rsrc : store->Rsrc, sizeof(uint32_t), 64);
    if (walker->Tree == nullptr) return LEXO_OK;

    uint32_t root = KeyTree_Header(walker->Tree)->Root;
    if (root == 0) return LEXO_OK;
    // The whole left chain from the root goes on the stack; its deepest node
    // is the smallest key and becomes Current at once.
    ResultCode rc = PushLeftChain(walker, root, LeftChainLength(walker, root));
    if (Lexo_Succeeded(rc)) {
        uint32_t* slots = static_cast<uint32_t*>(walker->Stack.Data);
        uint32_t current = slots[--walker->Stack.Count];
        uint32_t right = Node(walker, current)->Right;
        rc = PushLeftChain(walker, right, LeftChainLength(walker, right));
        if (Lexo_Succeeded(rc)) walker->Current = current;
    }
    if (Lexo_Failed(rc)) GrowArray_Free(&walker->Stack);
    return rc;
}

ResultCode StoreWalker_Read(StoreWalker* walker, RecordRef* ref) {
    if (walker->Current == 0) return LEXO_E_INVALID_ARG;
    uint32_t r = walker->Cursor;
    if (r == ENTRY_STORE_NO_CURSOR) r = Node(walker, walker->Current)->First;
    EntryStore_ReadStep(walker->Store, r, ref, &walker->Cursor);
    return LEXO_OK;
}

ResultCode StoreWalker_Next(StoreWalker* walker) {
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
    return PushLeftChain(walker, right, n);
}

void StoreWalker_End(StoreWalker* walker) {
    GrowArray_Free(&walker->Stack);
    walker->Current = 0;
}
