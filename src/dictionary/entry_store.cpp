// The entry store: records are appended to one pool and never move inside
// it; an AVL tree over one node array names each key's first and last
// record. Nodes link by index and records by pool offset, so both arrays may
// be reallocated freely.
//
// Paths are remembered as one bit per level (set: the path went left). The
// node array holds at most (4 GiB - header) / 20 nodes, and an AVL tree of
// that many nodes is at most 41 levels deep, so 64 bits always suffice.
#include "dictionary/entry_store.h"

#include <stdint.h>
#include <string.h>

#include "foundation/result_codes.h"

namespace {

constexpr uint64_t MAX_BLOCK_BYTES = 0xFFFFFFFFu;

inline TreeHeader* Header(const EntryStore* store) { return KeyTree_Header(store->Tree); }
inline TreeNode* Node(const EntryStore* store, uint32_t index) { return KeyTree_Node(store->Tree, index); }

inline const char* PoolBytes(const EntryStore* store) { return static_cast<const char*>(store->Pool.Data); }
inline const LexoWChar* RecordKey(const EntryStore* store, uint32_t record) {
    return reinterpret_cast<const LexoWChar*>(PoolBytes(store) + record);
}

inline uint32_t Align4(uint32_t value) { return (value + 3u) & ~3u; }

inline uint32_t WideUnits(const LexoWChar* s) {
    uint32_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

// As wcscmp over unsigned 16-bit units: a proper prefix sorts first.
inline int32_t CompareUnits(const LexoWChar* a, const LexoWChar* b) {
    while (*a == *b) {
        if (*a == 0) return 0;
        ++a;
        ++b;
    }
    return uint16_t(*a) < uint16_t(*b) ? -1 : 1;
}

int32_t CompareRecordKeys(const EntryStore* store, uint32_t a, uint32_t b) {
    return CompareUnits(RecordKey(store, a), RecordKey(store, b));
}

int32_t CompareKeyWithRecord(const EntryStore* store, const LexoWChar* key, uint32_t record) {
    return CompareUnits(key, RecordKey(store, record));
}

// Pool offset of the Next link of a record.
inline uint32_t NextLinkAt(const EntryStore* store, uint32_t record) {
    uint32_t sizeAt = Align4(record + 2 * (WideUnits(RecordKey(store, record)) + 1));
    uint32_t size;
    memcpy(&size, PoolBytes(store) + sizeAt, sizeof size);
    return Align4(sizeAt + 4 + size);
}

inline uint32_t ReadNext(const EntryStore* store, uint32_t record) {
    uint32_t next;
    memcpy(&next, PoolBytes(store) + NextLinkAt(store, record), sizeof next);
    return next;
}

// ---- Node array ----------------------------------------------------------

// Grows the array to capacity nodes (at most what one block holds) and
// chains the new nodes, in ascending order, behind the free list, so that
// nodes are handed out in index order however the array grew. On failure
// the array is unchanged.
ResultCode KeyTree_GrowTo(EntryStore* store, uint64_t capacity) {
    TreeHeader* header = Header(store);
    uint64_t limit = (MAX_BLOCK_BYTES - sizeof(TreeHeader)) / sizeof(TreeNode);
    if (capacity > limit) capacity = limit;
    if (capacity <= header->Capacity) return LEXO_E_OUT_OF_MEMORY;

    void* moved = heap_Realloc(store->Rsrc->Heap, store->Tree,
                               uint32_t(sizeof(TreeHeader) + capacity * sizeof(TreeNode)));
    if (moved == nullptr) return LEXO_E_OUT_OF_MEMORY;
    store->Tree = moved;
    header = Header(store);
    uint32_t first = header->Capacity + 1;
    uint32_t last = uint32_t(capacity);
    for (uint32_t i = first; i < last; ++i) Node(store, i)->Left = i + 1;
    Node(store, last)->Left = 0;
    if (header->FreeHead == 0) {
        header->FreeHead = first;
    } else {
        uint32_t tail = header->FreeHead;
        while (Node(store, tail)->Left != 0) tail = Node(store, tail)->Left;
        Node(store, tail)->Left = first;
    }
    header->Capacity = last;
    return LEXO_OK;
}

// Adds Growth nodes; called when the free list is empty.
ResultCode KeyTree_Grow(EntryStore* store) {
    TreeHeader* header = Header(store);
    return KeyTree_GrowTo(store, uint64_t(header->Capacity) + header->Growth);
}

inline ResultCode KeyTree_AllocNode(EntryStore* store, uint32_t record, uint32_t* index) {
    if (Header(store)->FreeHead == 0) {
        ResultCode rc = KeyTree_Grow(store);
        if (Lexo_Failed(rc)) return rc;
    }
    TreeHeader* header = Header(store);
    uint32_t n = header->FreeHead;
    TreeNode* node = Node(store, n);
    header->FreeHead = node->Left;
    node->First = record;
    node->Last = record;
    node->Left = 0;
    node->Right = 0;
    node->Balance = 0;
    *index = n;
    return LEXO_OK;
}

inline void KeyTree_ReleaseNode(EntryStore* store, uint32_t index) {
    TreeHeader* header = Header(store);
    Node(store, index)->Left = header->FreeHead;
    header->FreeHead = index;
}

// Makes child take old's place under parent (or as the root).
inline void KeyTree_Replace(EntryStore* store, uint32_t parent, uint32_t old, uint32_t child) {
    if (parent == 0) {
        Header(store)->Root = child;
    } else {
        TreeNode* p = Node(store, parent);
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
void KeyTree_Attach(EntryStore* store, uint32_t n, uint32_t x, int32_t c, uint32_t a, uint32_t f, uint32_t aDepth,
                    uint64_t wentLeft) {
    TreeNode* xn = Node(store, x);
    if (c < 0) {
        xn->Left = n;
    } else {
        xn->Right = n;
    }

    // The nodes below a were balanced; each now leans towards the new node.
    TreeNode* an = Node(store, a);
    int8_t d = (wentLeft >> aDepth) & 1 ? 1 : -1;
    uint32_t ch = d > 0 ? an->Left : an->Right;
    for (uint32_t y = ch, level = aDepth + 1; y != n; ++level) {
        TreeNode* yn = Node(store, y);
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

    TreeNode* cn = Node(store, ch);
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
            TreeNode* gn = Node(store, g);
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
            TreeNode* gn = Node(store, g);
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
    KeyTree_Replace(store, f, a, top);
}

// Enters record r through the fresh node n; reports the key's previous last
// record, 0 for a new key (n is then in the tree, else released).
void KeyTree_Place(EntryStore* store, uint32_t n, uint32_t r, uint32_t* previous) {
    TreeHeader* header = Header(store);
    if (header->Root == 0) {
        header->Root = n;
        *previous = 0;
        return;
    }

    // One descent: a is the deepest leaning node on the path, f its parent.
    EntryStore_CompareRecordsFn compare = store->CompareRecords;
    uint32_t a = header->Root, f = 0, aDepth = 0;
    uint32_t x = header->Root, depth = 0;
    uint64_t wentLeft = 0;
    int32_t c;
    for (;;) {
        TreeNode* xn = Node(store, x);
        c = compare(store, r, xn->Last);
        if (c == 0) {
            *previous = xn->Last;
            xn->Last = r;
            KeyTree_ReleaseNode(store, n);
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
        if (Node(store, child)->Balance != 0) {
            a = child;
            f = x;
            aDepth = depth;
        }
        x = child;
    }
    *previous = 0;
    KeyTree_Attach(store, n, x, c, a, f, aDepth, wentLeft);
}

// Enters record r; reports the key's previous last record, 0 for a new key.
ResultCode KeyTree_Insert(EntryStore* store, uint32_t r, uint32_t* previous) {
    uint32_t n;
    ResultCode rc = KeyTree_AllocNode(store, r, &n);
    if (Lexo_Failed(rc)) return rc;
    KeyTree_Place(store, n, r, previous);
    return LEXO_OK;
}

// KeyTree_Insert for a record whose key most likely sorts at or after every
// key in the tree. Every key on the right spine is below the greatest, the
// spine's last node; when r's key is not below that one, the descent of
// KeyTree_Place would go right at every spine node and end at the last, so
// the spine is followed without comparing and one comparison decides. The
// tree comes out exactly as KeyTree_Insert leaves it.
ResultCode KeyTree_InsertSorted(EntryStore* store, uint32_t r, uint32_t* previous) {
    uint32_t n;
    ResultCode rc = KeyTree_AllocNode(store, r, &n);
    if (Lexo_Failed(rc)) return rc;
    TreeHeader* header = Header(store);
    if (header->Root != 0) {
        uint32_t a = header->Root, f = 0, aDepth = 0;
        uint32_t x = header->Root, depth = 0;
        for (uint32_t child; (child = Node(store, x)->Right) != 0; x = child) {
            ++depth;
            if (Node(store, child)->Balance != 0) {
                a = child;
                f = x;
                aDepth = depth;
            }
        }
        TreeNode* xn = Node(store, x);
        const int32_t c = store->CompareRecords(store, r, xn->Last);
        if (c == 0) {
            *previous = xn->Last;
            xn->Last = r;
            KeyTree_ReleaseNode(store, n);
            return LEXO_OK;
        }
        if (c > 0) {
            *previous = 0;
            KeyTree_Attach(store, n, x, c, a, f, aDepth, 0);
            return LEXO_OK;
        }
    }
    KeyTree_Place(store, n, r, previous);
    return LEXO_OK;
}

// ---- Removal ---------------------------------------------------------------

// Room is reserved before the tree changes, so these pushes cannot fail.
inline void PushReserved(GrowArray* stack, uint32_t index) {
    static_cast<uint32_t*>(stack->Data)[stack->Count++] = index;
}

inline uint32_t Pop(GrowArray* stack) { return static_cast<uint32_t*>(stack->Data)[--stack->Count]; }

// Rotates the subtree at y, whose Balance is -2 or +2; returns its new root.
uint32_t KeyTree_RebalanceRemoval(EntryStore* store, uint32_t y) {
    TreeNode* yn = Node(store, y);
    if (yn->Balance == -2) {
        uint32_t r = yn->Right;
        TreeNode* rn = Node(store, r);
        if (rn->Balance != 1) {
            yn->Right = rn->Left;
            rn->Left = y;
            yn->Balance = int8_t(yn->Balance + 1 - rn->Balance);
            rn->Balance = int8_t(rn->Balance + 1);
            return r;
        }
        uint32_t g = rn->Left;
        TreeNode* gn = Node(store, g);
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
    TreeNode* ln = Node(store, l);
    if (ln->Balance != -1) {
        yn->Left = ln->Right;
        ln->Right = y;
        yn->Balance = int8_t(yn->Balance - ln->Balance - 1);
        ln->Balance = int8_t(ln->Balance - 1);
        return l;
    }
    uint32_t g = ln->Right;
    TreeNode* gn = Node(store, g);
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
ResultCode KeyTree_Remove(EntryStore* store, uint32_t x, uint32_t depth, uint64_t wentLeft) {
    TreeNode* xn = Node(store, x);

    // The replacement s (successor, else predecessor), its parent q, and how
    // many nodes step 4 pushes below the path: s, the chain from x's child
    // down to q, and the chain that hangs from s's own child.
    bool fromRight = xn->Right != 0;
    uint32_t s = 0, q = 0, below = 0;
    if (fromRight) {
        s = xn->Right;
        below = 1;
        while (Node(store, s)->Left != 0) {
            q = s;
            s = Node(store, s)->Left;
            ++below;
        }
        for (uint32_t t = Node(store, s)->Right; t != 0; t = Node(store, t)->Left) ++below;
    } else if (xn->Left != 0) {
        s = xn->Left;
        below = 1;
        while (Node(store, s)->Right != 0) {
            q = s;
            s = Node(store, s)->Right;
            ++below;
        }
        for (uint32_t t = Node(store, s)->Left; t != 0; t = Node(store, t)->Right) ++below;
    }

    GrowArray stack;
    GrowArray_Init(&stack, store->Rsrc, sizeof(uint32_t), 64);
    ResultCode rc = GrowArray_Reserve(&stack, depth + below);
    if (Lexo_Failed(rc)) return rc;

    // From here on nothing can fail.
    TreeHeader* header = Header(store);
    uint32_t parent = 0;
    for (uint32_t level = 0, y = header->Root; level < depth; ++level) {
        PushReserved(&stack, y);
        parent = y;
        y = (wentLeft >> level) & 1 ? Node(store, y)->Left : Node(store, y)->Right;
    }

    if (s != 0) {
        TreeNode* sn = Node(store, s);
        if (fromRight) {
            sn->Left = xn->Left;
            if (q != 0) {
                Node(store, q)->Left = sn->Right;
                sn->Right = xn->Right;
            }
        } else {
            sn->Right = 0;
            if (q != 0) {
                Node(store, q)->Right = sn->Left;
                sn->Left = xn->Left;
            }
        }
        sn->Balance = xn->Balance;
    }
    KeyTree_Replace(store, parent, x, s);
    KeyTree_ReleaseNode(store, x);

    if (header->Root == 0) {
        GrowArray_Free(&stack);
        return LEXO_OK;
    }

    if (s != 0) {
        PushReserved(&stack, s);
        TreeNode* sn = Node(store, s);
        if (fromRight) {
            for (uint32_t t = sn->Right; t != 0; t = Node(store, t)->Left) PushReserved(&stack, t);
        } else {
            for (uint32_t t = sn->Left; t != 0; t = Node(store, t)->Right) PushReserved(&stack, t);
        }
    }

    // The deepest node lost a child on the side it no longer has.
    uint32_t y = Pop(&stack);
    TreeNode* yn = Node(store, y);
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
            top = KeyTree_RebalanceRemoval(store, y);
            // A rotated subtree whose new root is balanced has lost a level;
            // one whose root leans has kept its height.
            goOn = Node(store, top)->Balance == 0;
        } else {
            // Balanced now: the taller side shrank, so the subtree did too.
            goOn = yn->Balance == 0;
        }
        KeyTree_Replace(store, p, y, top);
        if (p == 0 || !goOn) break;
        TreeNode* pn = Node(store, p);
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

// Node of key, or 0; depth and wentLeft describe the path to it.
inline uint32_t KeyTree_Find(const EntryStore* store, const LexoWChar* key, uint32_t* depth, uint64_t* wentLeft) {
    EntryStore_CompareKeyFn compare = store->CompareKey;
    uint32_t x = Header(store)->Root;
    uint32_t level = 0;
    uint64_t bits = 0;
    while (x != 0) {
        const TreeNode* xn = Node(store, x);
        int32_t c = compare(store, key, xn->First);
        if (c == 0) break;
        if (c < 0) {
            bits |= uint64_t(1) << level;
            x = xn->Left;
        } else {
            x = xn->Right;
        }
        ++level;
    }
    *depth = level;
    *wentLeft = bits;
    return x;
}

inline uint32_t KeyTree_Find(const EntryStore* store, const LexoWChar* key) {
    EntryStore_CompareKeyFn compare = store->CompareKey;
    uint32_t x = Header(store)->Root;
    while (x != 0) {
        const TreeNode* xn = Node(store, x);
        int32_t c = compare(store, key, xn->First);
        if (c == 0) return x;
        x = c < 0 ? xn->Left : xn->Right;
    }
    return 0;
}

}  // namespace

ResultCode EntryStore_Init(EntryStore* store, RsrcContext* rsrc, uint32_t nodeGrowth, uint32_t poolGrowth) {
    store->Tree = nullptr;
    store->CompareRecords = CompareRecordKeys;
    store->CompareKey = CompareKeyWithRecord;
    store->Cursor = ENTRY_STORE_NO_CURSOR;
    store->Rsrc = rsrc;
    GrowArray_Init(&store->Pool, rsrc, 1, poolGrowth);

    void* tree = heap_Alloc(rsrc->Heap, sizeof(TreeHeader));
    if (tree == nullptr) return LEXO_E_OUT_OF_MEMORY;
    TreeHeader* header = KeyTree_Header(tree);
    header->Capacity = 0;
    header->FreeHead = 0;
    header->Root = 0;
    header->Growth = nodeGrowth ? nodeGrowth : 1;  // a step of 0 would never make room
    header->Rsrc = rsrc;
    store->Tree = tree;

    ResultCode rc = KeyTree_Grow(store);
    if (Lexo_Succeeded(rc)) {
        // Offset 0 stays unused so that 0 can mean "no record".
        const uint8_t reserved = 0;
        rc = GrowArray_Append(&store->Pool, &reserved, 1, 1, nullptr);
    }
    if (Lexo_Failed(rc)) {
        EntryStore_Destroy(store);
        return rc;
    }
    return LEXO_OK;
}

namespace {

// Both insertions: sorted selects the tree entry for keys that come in
// ascending order.
ResultCode InsertRecord(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize, bool sorted) {
    if (store->Tree == nullptr) return LEXO_E_INVALID_ARG;
    GrowArray* pool = &store->Pool;

    // Lay the record out in 64 bits first: a pool past 4 GiB is refused.
    uint64_t keyBytes = 2 * (uint64_t(WideUnits(key)) + 1);
    uint64_t r = (uint64_t(pool->Count) + 1) & ~uint64_t(1);
    uint64_t sizeAt = (r + keyBytes + 3) & ~uint64_t(3);
    uint64_t nextAt = (sizeAt + 4 + dataSize + 3) & ~uint64_t(3);
    uint64_t end = nextAt + 4;
    if (end > MAX_BLOCK_BYTES) return LEXO_E_OUT_OF_MEMORY;

    const uint32_t zero = 0;
    if (end <= pool->Capacity) {
        char* bytes = static_cast<char*>(pool->Data);
        memcpy(bytes + r, key, size_t(keyBytes));
        memcpy(bytes + sizeAt, &dataSize, sizeof dataSize);
        if (dataSize != 0) memcpy(bytes + sizeAt + 4, data, dataSize);
        memcpy(bytes + nextAt, &zero, sizeof zero);
        pool->Count = uint32_t(end);
    } else {
        // The pool moves. Data handed out by this store (a found record)
        // must be read from the new block, so keep it as an offset.
        uintptr_t base = reinterpret_cast<uintptr_t>(pool->Data);
        uintptr_t from = reinterpret_cast<uintptr_t>(data);
        bool inPool = pool->Data != nullptr && from >= base && from < base + pool->Capacity;
        uintptr_t dataOffset = from - base;

        uint32_t at;
        ResultCode rc = GrowArray_Append(pool, key, uint32_t(keyBytes), 2, &at);
        if (Lexo_Succeeded(rc)) rc = GrowArray_Append(pool, &dataSize, sizeof dataSize, 4, nullptr);
        if (Lexo_Succeeded(rc)) {
            const void* source = inPool ? static_cast<const char*>(pool->Data) + dataOffset : data;
            rc = GrowArray_Append(pool, source, dataSize, 1, nullptr);
        }
        if (Lexo_Succeeded(rc)) rc = GrowArray_Append(pool, &zero, sizeof zero, 4, nullptr);
        if (Lexo_Failed(rc)) return rc;
        r = at;
    }

    uint32_t previous;
    ResultCode rc = sorted ? KeyTree_InsertSorted(store, uint32_t(r), &previous)
                           : KeyTree_Insert(store, uint32_t(r), &previous);
    if (Lexo_Failed(rc)) return rc;
    if (previous == 0) return LEXO_OK;
    uint32_t link = uint32_t(r);
    memcpy(static_cast<char*>(pool->Data) + NextLinkAt(store, previous), &link, sizeof link);
    return LEXO_S_CHAINED;
}

}  // namespace

ResultCode EntryStore_Insert(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize) {
    return InsertRecord(store, key, data, dataSize, false);
}

ResultCode EntryStore_InsertSorted(EntryStore* store, const LexoWChar* key, const void* data, uint32_t dataSize) {
    return InsertRecord(store, key, data, dataSize, true);
}

ResultCode EntryStore_Reserve(EntryStore* store, uint32_t nodes, uint32_t poolBytes) {
    if (store->Tree == nullptr) return LEXO_E_INVALID_ARG;
    ResultCode rc = GrowArray_Reserve(&store->Pool, poolBytes);
    if (Lexo_Failed(rc)) return rc;
    if (nodes > Header(store)->Capacity) rc = KeyTree_GrowTo(store, nodes);
    return rc;
}

ResultCode EntryStore_FindNext(EntryStore* store, const LexoWChar* key, RecordRef* ref) {
    uint32_t r = store->Cursor;
    if (r == ENTRY_STORE_NO_CURSOR) {
        if (store->Tree == nullptr) return LEXO_S_ABSENT;
        uint32_t x = KeyTree_Find(store, key);
        if (x == 0) return LEXO_S_ABSENT;
        r = Node(store, x)->First;
    }
    uint32_t next = EntryStore_ReadRecord(store, r, ref);
    if (next == 0) {
        ref->More = 0;
        store->Cursor = ENTRY_STORE_NO_CURSOR;
    } else {
        ref->More = 1;
        store->Cursor = next;
    }
    return LEXO_OK;
}

ResultCode EntryStore_RemoveKey(EntryStore* store, const LexoWChar* key, uint32_t* count) {
    *count = 0;
    if (store->Tree == nullptr) return LEXO_S_ABSENT;
    uint32_t depth;
    uint64_t wentLeft;
    uint32_t x = KeyTree_Find(store, key, &depth, &wentLeft);
    if (x == 0) return LEXO_S_ABSENT;

    uint32_t records = 0;
    for (uint32_t r = Node(store, x)->First; r != 0; r = ReadNext(store, r)) ++records;

    ResultCode rc = KeyTree_Remove(store, x, depth, wentLeft);
    if (Lexo_Failed(rc)) return rc;
    *count = records;
    return LEXO_OK;
}

void EntryStore_Destroy(EntryStore* store) {
    // Freeing the node array releases every node at once.
    if (store->Tree != nullptr) heap_Free(store->Rsrc->Heap, store->Tree);
    store->Tree = nullptr;
    GrowArray_Free(&store->Pool);
    store->Cursor = ENTRY_STORE_NO_CURSOR;
}
