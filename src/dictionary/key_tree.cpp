// The key tree: AVL insertion with one descent, removal with a bottom-up
// pass, and the free list of nodes, all over one node array addressed by
// index so that it may be reallocated freely.
//
// Paths are remembered as one bit per level (set: the path went left). The
// node array holds at most KEY_TREE_MAX_NODES nodes, and an AVL tree of
// that many nodes is at most 41 levels deep, so 64 bits always suffice.
#include "dictionary/key_tree.h"

#include <stdint.h>

#include "dictionary/grow_array.h"
#include "foundation/result_codes.h"

namespace {

inline TreeHeader* Header(void* tree) { return KeyTree_Header(tree); }
inline TreeNode* Node(void* tree, uint32_t index) { return KeyTree_Node(tree, index); }

// Orders key, whose prefix is prefix, against the key of node xn, of which
// record is a record: by the prefixes alone unless they are equal and the
// keys go on past them, and only then through the owner's record. Reading
// the record most likely misses the cache, and so would the child the
// answer leads to: both children are asked for meanwhile, so that the two
// misses overlap instead of following one another.
inline int32_t CompareWith(void* tree, const TreeNode* xn, uint32_t record, uint64_t prefix, const LexoWChar* key,
                           KeyTree_CompareTailFn compare, const void* owner) {
    const uint64_t at = KeyTree_NodePrefix(xn);
    if (prefix != at) return prefix < at ? -1 : 1;
    if ((prefix & 0xFFFF) == 0) return 0;
    __builtin_prefetch(Node(tree, xn->Left));
    __builtin_prefetch(Node(tree, xn->Right));
    return compare(owner, key + KEY_TREE_PREFIX_UNITS, record);
}

}  // namespace

// ---- Node array ----------------------------------------------------------

// Grows the array to capacity nodes (at most what one block holds) and
// chains the new nodes, in ascending order, behind the free list, so that
// nodes are handed out in index order however the array grew. On failure
// the array is unchanged.
ResultCode KeyTree_GrowTo(void** slot, uint64_t capacity) {
    void* tree = *slot;
    TreeHeader* header = Header(tree);
    if (capacity > KEY_TREE_MAX_NODES) capacity = KEY_TREE_MAX_NODES;
    if (capacity <= header->Capacity) return LEXO_E_OUT_OF_MEMORY;

    void* moved = heap_Realloc(header->Rsrc->Heap, tree, uint32_t(sizeof(TreeHeader) + capacity * sizeof(TreeNode)));
    if (moved == nullptr) return LEXO_E_OUT_OF_MEMORY;
    *slot = moved;
    tree = moved;
    header = Header(tree);
    uint32_t first = header->Capacity + 1;
    uint32_t last = uint32_t(capacity);
    for (uint32_t i = first; i < last; ++i) Node(tree, i)->Left = i + 1;
    Node(tree, last)->Left = 0;
    if (header->FreeHead == 0) {
        header->FreeHead = first;
    } else {
        uint32_t tail = header->FreeHead;
        while (Node(tree, tail)->Left != 0) tail = Node(tree, tail)->Left;
        Node(tree, tail)->Left = first;
    }
    header->Capacity = last;
    return LEXO_OK;
}

namespace {

// Adds the next step of nodes (up to Growth, see GrowArray_Step); called
// when the free list is empty.
ResultCode KeyTree_Grow(void** slot) {
    TreeHeader* header = Header(*slot);
    return KeyTree_GrowTo(slot, uint64_t(header->Capacity) +
                                    GrowArray_Step(header->Capacity, header->Growth, KEY_TREE_FIRST_NODES));
}

inline ResultCode KeyTree_AllocNode(void** slot, uint32_t record, uint64_t prefix, uint32_t* index) {
    if (Header(*slot)->FreeHead == 0) {
        ResultCode rc = KeyTree_Grow(slot);
        if (Lexo_Failed(rc)) return rc;
    }
    void* tree = *slot;
    TreeHeader* header = Header(tree);
    uint32_t n = header->FreeHead;
    TreeNode* node = Node(tree, n);
    header->FreeHead = node->Left;
    node->PrefixHigh = uint32_t(prefix >> 32);
    node->PrefixLow = uint32_t(prefix);
    node->First = record;
    node->Last = record;
    node->Left = 0;
    node->Right = 0;
    node->Balance = 0;
    *index = n;
    return LEXO_OK;
}

inline void KeyTree_ReleaseNode(void* tree, uint32_t index) {
    TreeHeader* header = Header(tree);
    Node(tree, index)->Left = header->FreeHead;
    header->FreeHead = index;
}

// Makes child take old's place under parent (or as the root).
inline void KeyTree_Replace(void* tree, uint32_t parent, uint32_t old, uint32_t child) {
    if (parent == 0) {
        Header(tree)->Root = child;
    } else {
        TreeNode* p = Node(tree, parent);
        if (p->Left == old) {
            p->Left = child;
        } else {
            p->Right = child;
        }
    }
}

// ---- Insertion -------------------------------------------------------------

// Attaches the fresh node n as the child of x that the last comparison c
// chose and rebalances. a is the deepest leaning node on the path from the
// root (the root when none leans), f its parent (0 for the root), aDepth
// its depth; bit i of wentLeft is set when the path went left at depth i.
void KeyTree_Attach(void* tree, uint32_t n, uint32_t x, int32_t c, uint32_t a, uint32_t f, uint32_t aDepth,
                    uint64_t wentLeft) {
    TreeNode* xn = Node(tree, x);
    if (c < 0) {
        xn->Left = n;
    } else {
        xn->Right = n;
    }

    // The nodes below a were balanced; each now leans towards the new node.
    TreeNode* an = Node(tree, a);
    int8_t d = (wentLeft >> aDepth) & 1 ? 1 : -1;
    uint32_t ch = d > 0 ? an->Left : an->Right;
    for (uint32_t y = ch, level = aDepth + 1; y != n; ++level) {
        TreeNode* yn = Node(tree, y);
        if ((wentLeft >> level) & 1) {
            yn->Balance = 1;
            y = yn->Left;
        } else {
            yn->Balance = -1;
            y = yn->Right;
        }
    }

    if (an->Balance == 0) {
        an->Balance = d;
        return;
    }
    if (an->Balance == -d) {
        an->Balance = 0;
        return;
    }

    TreeNode* cn = Node(tree, ch);
    uint32_t top;
    if (d > 0) {
        if (cn->Balance == 1) {
            an->Left = cn->Right;
            cn->Right = a;
            an->Balance = 0;
            cn->Balance = 0;
            top = ch;
        } else {
            uint32_t g = cn->Right;
            TreeNode* gn = Node(tree, g);
            cn->Right = gn->Left;
            an->Left = gn->Right;
            gn->Left = ch;
            gn->Right = a;
            cn->Balance = gn->Balance == -1 ? 1 : 0;
            an->Balance = gn->Balance == 1 ? -1 : 0;
            gn->Balance = 0;
            top = g;
        }
    } else {
        if (cn->Balance == -1) {
            an->Right = cn->Left;
            cn->Left = a;
            an->Balance = 0;
            cn->Balance = 0;
            top = ch;
        } else {
            uint32_t g = cn->Left;
            TreeNode* gn = Node(tree, g);
            cn->Left = gn->Right;
            an->Right = gn->Left;
            gn->Right = ch;
            gn->Left = a;
            an->Balance = gn->Balance == -1 ? 1 : 0;
            cn->Balance = gn->Balance == 1 ? -1 : 0;
            gn->Balance = 0;
            top = g;
        }
    }
    KeyTree_Replace(tree, f, a, top);
}

// Enters record r, of key with prefix prefix, through the fresh node n;
// reports the key's previous last record, 0 for a new key (n is then in the
// tree, else released).
void KeyTree_Place(void* tree, KeyTree_CompareTailFn compare, const void* owner, uint64_t prefix,
                   const LexoWChar* key, uint32_t n, uint32_t r, uint32_t* previous) {
    TreeHeader* header = Header(tree);
    if (header->Root == 0) {
        header->Root = n;
        *previous = 0;
        return;
    }

    // One descent: a is the deepest leaning node on the path, f its parent.
    uint32_t a = header->Root, f = 0, aDepth = 0;
    uint32_t x = header->Root, depth = 0;
    uint64_t wentLeft = 0;
    int32_t c;
    for (;;) {
        TreeNode* xn = Node(tree, x);
        c = CompareWith(tree, xn, xn->Last, prefix, key, compare, owner);
        if (c == 0) {
            *previous = xn->Last;
            xn->Last = r;
            KeyTree_ReleaseNode(tree, n);
            return;
        }
        uint32_t child;
        if (c < 0) {
            wentLeft |= uint64_t(1) << depth;
            child = xn->Left;
        } else {
            child = xn->Right;
        }
        if (child == 0) break;
        ++depth;
        if (Node(tree, child)->Balance != 0) {
            a = child;
            f = x;
            aDepth = depth;
        }
        x = child;
    }
    *previous = 0;
    KeyTree_Attach(tree, n, x, c, a, f, aDepth, wentLeft);
}

}  // namespace

ResultCode KeyTree_Insert(void** slot, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key,
                          uint32_t r, uint32_t* previous) {
    const uint64_t prefix = KeyTree_Prefix(key);
    uint32_t n;
    ResultCode rc = KeyTree_AllocNode(slot, r, prefix, &n);
    if (Lexo_Failed(rc)) return rc;
    KeyTree_Place(*slot, compare, owner, prefix, key, n, r, previous);
    return LEXO_OK;
}

// KeyTree_Insert for a record whose key most likely sorts at or after every
// key in the tree. Every key on the right spine is below the greatest, the
// spine's last node; when r's key is not below that one, the descent of
// KeyTree_Place would go right at every spine node and end at the last, so
// the spine is followed without comparing and one comparison decides. The
// tree comes out exactly as KeyTree_Insert leaves it.
ResultCode KeyTree_InsertSorted(void** slot, KeyTree_CompareTailFn compare, const void* owner,
                                const LexoWChar* key, uint32_t r, uint32_t* previous) {
    const uint64_t prefix = KeyTree_Prefix(key);
    uint32_t n;
    ResultCode rc = KeyTree_AllocNode(slot, r, prefix, &n);
    if (Lexo_Failed(rc)) return rc;
    void* tree = *slot;
    TreeHeader* header = Header(tree);
    if (header->Root != 0) {
        uint32_t a = header->Root, f = 0, aDepth = 0;
        uint32_t x = header->Root, depth = 0;
        for (uint32_t child; (child = Node(tree, x)->Right) != 0; x = child) {
            ++depth;
            if (Node(tree, child)->Balance != 0) {
                a = child;
                f = x;
                aDepth = depth;
            }
        }
        TreeNode* xn = Node(tree, x);
        const int32_t c = CompareWith(tree, xn, xn->Last, prefix, key, compare, owner);
        if (c == 0) {
            *previous = xn->Last;
            xn->Last = r;
            KeyTree_ReleaseNode(tree, n);
            return LEXO_OK;
        }
        if (c > 0) {
            *previous = 0;
            KeyTree_Attach(tree, n, x, c, a, f, aDepth, 0);
            return LEXO_OK;
        }
    }
    KeyTree_Place(tree, compare, owner, prefix, key, n, r, previous);
    return LEXO_OK;
}

namespace {

// ---- Removal ---------------------------------------------------------------

// Room is reserved before the tree changes, so these pushes cannot fail.
inline void PushReserved(GrowArray* stack, uint32_t index) {
    static_cast<uint32_t*>(stack->Data)[stack->Count++] = index;
}

inline uint32_t Pop(GrowArray* stack) { return static_cast<uint32_t*>(stack->Data)[--stack->Count]; }

// Rotates the subtree at y, whose Balance is -2 or +2; returns its new root.
uint32_t KeyTree_RebalanceRemoval(void* tree, uint32_t y) {
    TreeNode* yn = Node(tree, y);
    if (yn->Balance == -2) {
        uint32_t r = yn->Right;
        TreeNode* rn = Node(tree, r);
        if (rn->Balance != 1) {
            yn->Right = rn->Left;
            rn->Left = y;
            yn->Balance = int8_t(yn->Balance + 1 - rn->Balance);
            rn->Balance = int8_t(rn->Balance + 1);
            return r;
        }
        uint32_t g = rn->Left;
        TreeNode* gn = Node(tree, g);
        rn->Left = gn->Right;
        yn->Right = gn->Left;
        gn->Right = r;
        gn->Left = y;
        yn->Balance = gn->Balance == -1 ? 1 : 0;
        rn->Balance = gn->Balance == 1 ? -1 : 0;
        gn->Balance = 0;
        return g;
    }
    uint32_t l = yn->Left;
    TreeNode* ln = Node(tree, l);
    if (ln->Balance != -1) {
        yn->Left = ln->Right;
        ln->Right = y;
        yn->Balance = int8_t(yn->Balance - ln->Balance - 1);
        ln->Balance = int8_t(ln->Balance - 1);
        return l;
    }
    uint32_t g = ln->Right;
    TreeNode* gn = Node(tree, g);
    ln->Right = gn->Left;
    yn->Left = gn->Right;
    gn->Left = l;
    gn->Right = y;
    ln->Balance = gn->Balance == -1 ? 1 : 0;
    yn->Balance = gn->Balance == 1 ? -1 : 0;
    gn->Balance = 0;
    return g;
}

// Unlinks node x, whose ancestors (depth of them) are given by the path
// bits, and rebalances. Fails only before anything changed.
}  // namespace

ResultCode KeyTree_Remove(void* tree, uint32_t x, KeyTreePath path) {
    const uint32_t depth = path.Depth;
    const uint64_t wentLeft = path.WentLeft;
    TreeNode* xn = Node(tree, x);

    // The replacement s (successor, else predecessor), its parent q, and how
    // many nodes step 4 pushes below the path: s, the chain from x's child
    // down to q, and the chain that hangs from s's own child.
    bool fromRight = xn->Right != 0;
    uint32_t s = 0, q = 0, below = 0;
    if (fromRight) {
        s = xn->Right;
        below = 1;
        while (Node(tree, s)->Left != 0) {
            q = s;
            s = Node(tree, s)->Left;
            ++below;
        }
        for (uint32_t t = Node(tree, s)->Right; t != 0; t = Node(tree, t)->Left) ++below;
    } else if (xn->Left != 0) {
        s = xn->Left;
        below = 1;
        while (Node(tree, s)->Right != 0) {
            q = s;
            s = Node(tree, s)->Right;
            ++below;
        }
        for (uint32_t t = Node(tree, s)->Left; t != 0; t = Node(tree, t)->Right) ++below;
    }

    GrowArray stack;
    GrowArray_Init(&stack, Header(tree)->Rsrc, sizeof(uint32_t), 64);
    ResultCode rc = GrowArray_Reserve(&stack, depth + below);
    if (Lexo_Failed(rc)) return rc;

    // From here on nothing can fail.
    TreeHeader* header = Header(tree);
    uint32_t parent = 0;
    for (uint32_t level = 0, y = header->Root; level < depth; ++level) {
        PushReserved(&stack, y);
        parent = y;
        y = (wentLeft >> level) & 1 ? Node(tree, y)->Left : Node(tree, y)->Right;
    }

    if (s != 0) {
        TreeNode* sn = Node(tree, s);
        if (fromRight) {
            sn->Left = xn->Left;
            if (q != 0) {
                Node(tree, q)->Left = sn->Right;
                sn->Right = xn->Right;
            }
        } else {
            sn->Right = 0;
            if (q != 0) {
                Node(tree, q)->Right = sn->Left;
                sn->Left = xn->Left;
            }
        }
        sn->Balance = xn->Balance;
    }
    KeyTree_Replace(tree, parent, x, s);
    KeyTree_ReleaseNode(tree, x);

    if (header->Root == 0) {
        GrowArray_Free(&stack);
        return LEXO_OK;
    }

    if (s != 0) {
        PushReserved(&stack, s);
        TreeNode* sn = Node(tree, s);
        if (fromRight) {
            for (uint32_t t = sn->Right; t != 0; t = Node(tree, t)->Left) PushReserved(&stack, t);
        } else {
            for (uint32_t t = sn->Left; t != 0; t = Node(tree, t)->Right) PushReserved(&stack, t);
        }
    }

    // The deepest node lost a child on the side it no longer has.
    uint32_t y = Pop(&stack);
    TreeNode* yn = Node(tree, y);
    if (yn->Left != 0) {
        ++yn->Balance;
    } else if (yn->Right != 0) {
        --yn->Balance;
    } else {
        yn->Balance = 0;
    }
    for (;;) {
        uint32_t p = stack.Count ? Pop(&stack) : 0;
        uint32_t top = y;
        bool goOn;
        if (yn->Balance == -2 || yn->Balance == 2) {
            top = KeyTree_RebalanceRemoval(tree, y);
            // A rotated subtree whose new root is balanced has lost a level;
            // one whose root leans has kept its height.
            goOn = Node(tree, top)->Balance == 0;
        } else {
            // Balanced now: the taller side shrank, so the subtree did too.
            goOn = yn->Balance == 0;
        }
        KeyTree_Replace(tree, p, y, top);
        if (p == 0 || !goOn) break;
        TreeNode* pn = Node(tree, p);
        if (pn->Left == top) {
            --pn->Balance;
        } else {
            ++pn->Balance;
        }
        y = p;
        yn = pn;
    }
    GrowArray_Free(&stack);
    return LEXO_OK;
}

uint32_t KeyTree_FindPath(void* tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key,
                          KeyTreePath* path) {
    const uint64_t prefix = KeyTree_Prefix(key);
    uint32_t x = Header(tree)->Root;
    uint32_t level = 0;
    uint64_t bits = 0;
    while (x != 0) {
        const TreeNode* xn = Node(tree, x);
        int32_t c = CompareWith(tree, xn, xn->First, prefix, key, compare, owner);
        if (c == 0) break;
        if (c < 0) {
            bits |= uint64_t(1) << level;
            x = xn->Left;
        } else {
            x = xn->Right;
        }
        ++level;
    }
    path->Depth = level;
    path->WentLeft = bits;
    return x;
}

uint32_t KeyTree_Find(void* tree, KeyTree_CompareTailFn compare, const void* owner, const LexoWChar* key) {
    const uint64_t prefix = KeyTree_Prefix(key);
    uint32_t x = Header(tree)->Root;
    while (x != 0) {
        const TreeNode* xn = Node(tree, x);
        int32_t c = CompareWith(tree, xn, xn->First, prefix, key, compare, owner);
        if (c == 0) return x;
        x = c < 0 ? xn->Left : xn->Right;
    }
    return 0;
}

ResultCode KeyTree_Create(void** tree, RsrcContext* rsrc, uint32_t growth) {
    void* block = heap_Alloc(rsrc->Heap, sizeof(TreeHeader));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    TreeHeader* header = Header(block);
    header->Capacity = 0;
    header->FreeHead = 0;
    header->Root = 0;
    header->Growth = growth ? growth : 1;  // a step of 0 would never make room
    header->Rsrc = rsrc;
    header->Unused = 0;
    *tree = block;
    return KeyTree_Grow(tree);
}

void KeyTree_Destroy(void** tree) {
    // Freeing the node array releases every node at once.
    if (*tree != nullptr) heap_Free(Header(*tree)->Rsrc->Heap, *tree);
    *tree = nullptr;
}
