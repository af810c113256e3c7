// The key tree of an entry store: an AVL tree with one node per distinct
// key, its nodes in one growing heap block that names them by index. A node
// holds two 32-bit record references (the key's first and last record) and
// the key's first four units packed into one number, so that a descent
// mostly compares within the node and reads no record. Where two keys agree
// in those units and go on past them, the tree asks the comparison function
// its owner passes, with the owner, to order the rest.
//
// Every operation that may grow the node array takes the slot that holds
// it, because the array moves when it grows.
#ifndef LEXO_DICTIONARY_KEY_TREE_H
#define LEXO_DICTIONARY_KEY_TREE_H

#include <lexo/lexo.h>
#include <stddef.h>

// Node 0 of the node array is this header; index 0 as a link means no node.
struct TreeHeader {
    uint32_t Capacity;  // tree nodes, indices 1..Capacity
    uint32_t FreeHead;  // first free node, 0 when none
    uint32_t Root;      // 0 for an empty tree
    uint32_t Growth;    // nodes added per growth step
    RsrcContext* Rsrc;  // whose heap holds the array
    uint32_t Unused;    // room for node 0, see KeyTree_Node
};

// The fields a descent reads (prefix, links, balance) come first, so that
// they share a cache line more often than the whole node does. The balance
// lives in the spare top bits of the left link: an index never needs them
// (see KEY_TREE_MAX_NODES), and so four units of prefix fit in a node of
// six words. Each unit more settles about a third of the comparisons that
// would otherwise read a record, most likely a cache miss in a large tree.
struct TreeNode {
    uint32_t PrefixHigh;  // units 0 and 1 of the key, see KeyTree_Prefix
    uint32_t PrefixLow;   // units 2 and 3
    uint32_t Left : 28;   // smaller keys; in a free node, the next free node
    int32_t Balance : 4;  // height(left) - height(right), -2..+2
    uint32_t Right;       // greater keys
    uint32_t First;       // pool offset of the key's first record
    uint32_t Last;        // pool offset of the key's last record
};

// The node array is one heap block: the header, then nodes 1..Capacity
// back to back, node i at byte sizeof(TreeHeader) + (i - 1) * sizeof(TreeNode).
static_assert(sizeof(TreeNode) == 24, "a node is six 32-bit words");
static_assert(sizeof(TreeHeader) >= sizeof(TreeNode), "slot 0 lies inside the header");
// The most nodes one block holds; every index fits the 28 bits of a left link.
constexpr uint64_t KEY_TREE_MAX_NODES = (0xFFFFFFFFull - sizeof(TreeHeader)) / sizeof(TreeNode);
static_assert(KEY_TREE_MAX_NODES < (uint64_t(1) << 28), "a node index fits a left link");
inline TreeHeader* KeyTree_Header(void* tree) { return static_cast<TreeHeader*>(tree); }
inline TreeNode* KeyTree_Node(void* tree, uint32_t index) {
    return reinterpret_cast<TreeNode*>(static_cast<char*>(tree) + (sizeof(TreeHeader) - sizeof(TreeNode)) +
                                       size_t(index) * sizeof(TreeNode));
}

// Units of a key that its node holds.
constexpr unsigned KEY_TREE_PREFIX_UNITS = 4;

// The first four units of a key in one number that orders as the keys do
// under wcscmp over unsigned units: unit 0 in bits 63..48, and zeros from
// the terminator on, so that a proper prefix sorts first. Two keys with
// equal prefixes are equal when unit 3 is 0 (both ended in the first four
// units); otherwise they differ, if at all, from unit 4 on.
inline uint64_t KeyTree_Prefix(const LexoWChar* key) {
    uint64_t prefix = 0;
    for (unsigned i = 0; i < KEY_TREE_PREFIX_UNITS; ++i) {
        const uint16_t unit = uint16_t(key[i]);
        if (unit == 0) break;
        prefix |= uint64_t(unit) << (48 - 16 * i);
    }
    return prefix;
}

inline uint64_t KeyTree_NodePrefix(const TreeNode* node) {
    return uint64_t(node->PrefixHigh) << 32 | node->PrefixLow;
}

// Compares tail, a key from its unit 4 on, with the key of record from its
// unit 4 on, as wcscmp does: below 0, 0 or above 0. The tree calls it only
// for two keys whose first four units are equal and not 0.
using KeyTree_CompareTailFn = int32_t (*)(const void* owner, const LexoWChar* tail, uint32_t record);

// The way down to a node: its depth, and bit i set when the path went left
// at depth i. An AVL tree of as many nodes as one block holds is at most 41
// levels deep, so 64 bits always suffice.
struct KeyTreePath {
    uint32_t Depth;
    uint64_t WentLeft;
};

// Nodes of a new tree: a tree starts small and grows towards its step as
// keys arrive, so that many small sub-dictionaries cost what they hold.
constexpr uint32_t KEY_TREE_FIRST_NODES = 4;

// Allocates the header into *tree and grows it at once to the first step,
// KEY_TREE_FIRST_NODES or growth if that is smaller (a step of 0 counts as
// 1). On failure *tree is left for KeyTree_Destroy.
ResultCode KeyTree_Create(void** tree, RsrcContext* rsrc, uint32_t growth);
void KeyTree_Destroy(void** tree);
// Grows the array to capacity nodes (at most what one block holds), the new
// nodes chained behind the free list in ascending order. LEXO_E_OUT_OF_MEMORY
// with the array unchanged when it cannot.
ResultCode KeyTree_GrowTo(void** tree, uint64_t capacity);
// Enters record r, whose key is key; reports the key's previous last
// record, 0 for a new key (which got a node of its own). key must stay
// readable for the call (the record's own copy will do).
ResultCode KeyTree_Insert(void** tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key,
                          uint32_t r, uint32_t* previous);
// KeyTree_Insert for a record whose key most likely sorts at or after every
// key in the tree: the same tree, with one comparison for such a key.
ResultCode KeyTree_InsertSorted(void** tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key,
                                uint32_t r, uint32_t* previous);
// The node of key, or 0.
uint32_t KeyTree_Find(void* tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key);
// KeyTree_Find that also reports the path, for KeyTree_Remove.
uint32_t KeyTree_FindPath(void* tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key,
                          KeyTreePath* path);
// Unlinks node x, found along path, and rebalances. Fails only before
// anything changed.
ResultCode KeyTree_Remove(void* tree, uint32_t x, KeyTreePath path);

#endif
