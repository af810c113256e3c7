// The entry store: the tree's invariants checked directly on the node array
// after long random runs against a std::map model, the record chains, the
// free list, growth, the walk, and allocation failures.
#include "dictionary/entry_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/result_codes.h"
#include "support/instance.h"

namespace {

using Key = std::u16string;
using Model = std::map<Key, std::vector<std::string>>;

// ---- Inspection through the record and node layouts ------------------------

const TreeHeader& Hdr(const EntryStore& s) { return *KeyTree_Header(s.Tree); }
const TreeNode& Nd(const EntryStore& s, uint32_t i) { return *KeyTree_Node(s.Tree, i); }

Key KeyAt(const EntryStore& s, uint32_t record) {
    return Key(reinterpret_cast<const char16_t*>(RecordPool_Key(&s.Pool, record)));
}

struct RecordView {
    Key key;
    std::string data;
    uint32_t next;
};

RecordView ReadAt(const EntryStore& s, uint32_t record) {
    RecordRef ref{};
    uint32_t next = RecordPool_Read(&s.Pool, record, &ref);
    return {Key(reinterpret_cast<const char16_t*>(ref.Key)),
            std::string(static_cast<const char*>(ref.Data), ref.DataSize), next};
}

// Checks every invariant of the store against the model and returns the
// tree's height. Fails the test on the first broken rule.
struct TreeChecker {
    const EntryStore& s;
    std::set<uint32_t> reachable;
    std::vector<Key> inOrder;
    std::map<Key, std::vector<std::string>> chains;

    int Height(uint32_t x) {
        if (x == 0) return 0;
        EXPECT_GE(x, 1u);
        EXPECT_LE(x, Hdr(s).Capacity);
        if (!reachable.insert(x).second) {
            ADD_FAILURE() << "node " << x << " reached twice";
            return 0;
        }
        const TreeNode& n = Nd(s, x);
        int hl = Height(n.Left);
        Key k = KeyAt(s, n.First);
        inOrder.push_back(k);
        EXPECT_EQ(KeyAt(s, n.Last), k) << "First and Last name different keys";
        EXPECT_EQ(KeyTree_NodePrefix(&n), KeyTree_Prefix(RecordPool_Key(&s.Pool, n.First))) << "node " << x;
        // The chain from First runs through records of this key and ends at Last.
        std::vector<std::string>& chain = chains[k];
        uint32_t r = n.First, last = 0;
        for (uint32_t guard = 0; r != 0 && guard < 1000000; ++guard) {
            RecordView v = ReadAt(s, r);
            EXPECT_EQ(v.key, k);
            chain.push_back(v.data);
            last = r;
            r = v.next;
        }
        EXPECT_EQ(last, n.Last) << "chain does not end at Last";
        int hr = Height(n.Right);
        EXPECT_GE(n.Balance, -1);
        EXPECT_LE(n.Balance, 1);
        EXPECT_EQ(n.Balance, hl - hr) << "balance of node " << x;
        return 1 + std::max(hl, hr);
    }

    int Check(const Model& model) {
        int height = Height(Hdr(s).Root);
        for (size_t i = 1; i < inOrder.size(); ++i) EXPECT_LT(inOrder[i - 1], inOrder[i]) << "in-order not ascending";
        EXPECT_EQ(chains, model);
        // Free list: in range, no repeats, disjoint from the tree, and
        // together with the tree it accounts for every node.
        std::set<uint32_t> free;
        for (uint32_t f = Hdr(s).FreeHead; f != 0; f = Nd(s, f).Left) {
            EXPECT_LE(f, Hdr(s).Capacity);
            if (!free.insert(f).second) {
                ADD_FAILURE() << "free list loops at " << f;
                break;
            }
            EXPECT_EQ(reachable.count(f), 0u) << "free node " << f << " is in the tree";
        }
        EXPECT_EQ(free.size() + reachable.size(), Hdr(s).Capacity) << "nodes lost";
        return height;
    }
};

int CheckStore(const EntryStore& s, const Model& model) { return TreeChecker{s, {}, {}, {}}.Check(model); }

uint32_t NodeOf(const EntryStore& s, const Key& k) {
    for (uint32_t x = Hdr(s).Root; x != 0;) {
        Key here = KeyAt(s, Nd(s, x).First);
        if (k == here) return x;
        x = k < here ? Nd(s, x).Left : Nd(s, x).Right;
    }
    return 0;
}

// The node array's bytes (header and every node) and the pool's count: what
// "the tree is untouched" compares.
// The tree's state, field by field: a free node contributes only its link,
// so that neither padding nor the never-used fields of free nodes (which
// only a checking heap fills) take part in a comparison.
std::string Snapshot(const EntryStore& s) {
    const TreeHeader& h = Hdr(s);
    std::vector<bool> free(size_t(h.Capacity) + 1, false);
    for (uint32_t f = h.FreeHead; f != 0 && f <= h.Capacity && !free[f]; f = Nd(s, f).Left) free[f] = true;
    std::string out;
    auto put = [&out](uint32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(h.Capacity);
    put(h.FreeHead);
    put(h.Root);
    put(h.Growth);
    for (uint32_t i = 1; i <= h.Capacity; ++i) {
        const TreeNode& n = Nd(s, i);
        put(n.Left);
        if (free[i]) continue;
        put(n.First);
        put(n.Last);
        put(n.Right);
        put(uint32_t(uint8_t(n.Balance)));
        put(n.PrefixHigh);
        put(n.PrefixLow);
    }
    return out;
}

// Every record the tree reaches, by pool offset: its key, its data and its
// Next link (the bytes skipped for alignment hold nothing and stay out).
std::map<uint32_t, std::tuple<Key, std::string, uint32_t>> PoolRecords(const EntryStore& s) {
    const TreeHeader& h = Hdr(s);
    std::vector<bool> free(size_t(h.Capacity) + 1, false);
    for (uint32_t f = h.FreeHead; f != 0 && f <= h.Capacity && !free[f]; f = Nd(s, f).Left) free[f] = true;
    std::map<uint32_t, std::tuple<Key, std::string, uint32_t>> out;
    for (uint32_t i = 1; i <= h.Capacity; ++i) {
        if (free[i] || Nd(s, i).First == 0) continue;
        for (uint32_t r = Nd(s, i).First;;) {
            const RecordParts parts = RecordPool_Parts(&s.Pool, r);
            uint32_t next;
            memcpy(&next, static_cast<const char*>(s.Pool.Data) + parts.NextAt, sizeof next);
            out[r] = {Key(parts.Key), std::string(static_cast<const char*>(parts.Data), parts.DataSize), next};
            if (r == Nd(s, i).Last || out.size() > s.Pool.Count) break;
            r = next;
        }
    }
    return out;
}

std::vector<std::pair<Key, std::vector<std::string>>> Walk(EntryStore& s) {
    std::vector<std::pair<Key, std::vector<std::string>>> out;
    StoreWalker w;
    EXPECT_EQ(StoreWalker_Start(&w, &s), LEXO_OK);
    while (StoreWalker_HasKey(&w)) {
        std::pair<Key, std::vector<std::string>> entry;
        RecordRef ref{};
        do {
            EXPECT_EQ(StoreWalker_Read(&w, &ref), LEXO_OK);
            entry.first = reinterpret_cast<const char16_t*>(ref.Key);
            entry.second.emplace_back(static_cast<const char*>(ref.Data), ref.DataSize);
        } while (ref.More == 1);
        EXPECT_EQ(w.Cursor, ENTRY_STORE_NO_CURSOR);
        out.push_back(std::move(entry));
        EXPECT_EQ(StoreWalker_Next(&w), LEXO_OK);
    }
    StoreWalker_End(&w);
    return out;
}

std::vector<std::pair<Key, std::vector<std::string>>> AsList(const Model& m) { return {m.begin(), m.end()}; }

// All records of key through FindNext, from a reset cursor.
std::vector<std::string> FindAll(EntryStore& s, const Key& k, ResultCode* rc = nullptr) {
    std::vector<std::string> out;
    s.Cursor = ENTRY_STORE_NO_CURSOR;
    RecordRef ref{};
    for (;;) {
        ResultCode r = EntryStore_FindNext(&s, W(k), &ref);
        if (rc) *rc = r;
        if (r != LEXO_OK) break;
        out.emplace_back(static_cast<const char*>(ref.Data), ref.DataSize);
        if (ref.More == 0) break;
        EXPECT_EQ(ref.More, 1u);
    }
    return out;
}

ResultCode Insert(EntryStore& s, const Key& k, const std::string& data) {
    return EntryStore_Insert(&s, W(k), data.data(), uint32_t(data.size()));
}

Key Numbered(int i) {
    char buf[16];
    snprintf(buf, sizeof buf, "%06d", i);
    return Key(buf, buf + strlen(buf));
}

class EntryStoreTest : public ::testing::Test {
protected:
    void SetUp() override { Open(ENTRY_STORE_NODE_GROWTH, ENTRY_STORE_POOL_GROWTH); }
    void TearDown() override { Close(); }
    void Open(uint32_t nodeGrowth, uint32_t poolGrowth) {
        ASSERT_EQ(EntryStore_Init(&store, inst.rsrc(), nodeGrowth, poolGrowth), LEXO_OK);
        open = true;
    }
    void Close() {
        if (open) EntryStore_Destroy(&store);
        open = false;
    }
    // Inserts into the store and the model; expects the right status.
    void Add(const Key& k, const std::string& data) {
        bool present = model.count(k) != 0;
        ASSERT_EQ(Insert(store, k, data), present ? LEXO_S_CHAINED : LEXO_OK);
        model[k].push_back(data);
    }

    TestInstance inst;
    EntryStore store{};
    bool open = false;
    Model model;
};

// ---- Creation ----------------------------------------------------------------

TEST_F(EntryStoreTest, FreshStoreStartsSmallAndReservesOffsetZero) {
    EXPECT_TRUE(EntryStore_IsCreated(&store));
    // A new store holds a small first block of each kind, whatever its steps.
    EXPECT_EQ(Hdr(store).Capacity, KEY_TREE_FIRST_NODES);
    EXPECT_EQ(Hdr(store).Growth, 10000u);
    EXPECT_EQ(Hdr(store).Root, 0u);
    EXPECT_EQ(Hdr(store).FreeHead, 1u);
    EXPECT_EQ(store.Pool.Count, 1u);
    EXPECT_EQ(store.Pool.Capacity, GROW_ARRAY_FIRST);
    EXPECT_EQ(store.Pool.Growth, 50000u);
    EXPECT_EQ(store.Cursor, ENTRY_STORE_NO_CURSOR);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(store.Pool.Data) % 4, 0u);
    // The free list runs through all nodes in ascending order.
    uint32_t expect = 1;
    for (uint32_t f = Hdr(store).FreeHead; f != 0; f = Nd(store, f).Left) ASSERT_EQ(f, expect++);
    EXPECT_EQ(expect, KEY_TREE_FIRST_NODES + 1);
    CheckStore(store, model);
}

TEST(EntryStoreInit, FailedCreationReportsOutOfMemoryAndLeavesNothing) {
    TestInstance inst;
    EntryStore store{};
    FailureSweep sweep;
    sweep.op = [&] { return EntryStore_Init(&store, inst.rsrc(), 100, 100); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            EXPECT_FALSE(EntryStore_IsCreated(&store));
        }
    };
    sweep.teardown = [&] { EntryStore_Destroy(&store); };
    // The header, its first growth and the pool's first block, once failing
    // alone and once with every later allocation.
    EXPECT_EQ(sweep.Run(inst), 2 * 3);
}

// ---- Insertion, chains and finding ---------------------------------------------

TEST_F(EntryStoreTest, RepeatedKeyChainsRecordsInInsertionOrder) {
    EXPECT_EQ(Insert(store, u"key", "one"), LEXO_OK);
    EXPECT_EQ(Insert(store, u"key", "two!"), LEXO_S_CHAINED);
    EXPECT_EQ(Insert(store, u"key", "3"), LEXO_S_CHAINED);

    store.Cursor = ENTRY_STORE_NO_CURSOR;
    const char* expected[] = {"one", "two!", "3"};
    uint32_t more[] = {1, 1, 0};
    for (int i = 0; i < 3; ++i) {
        RecordRef ref{};
        ASSERT_EQ(EntryStore_FindNext(&store, u"key", &ref), LEXO_OK);
        EXPECT_EQ(Key(reinterpret_cast<const char16_t*>(ref.Key)), u"key");
        EXPECT_EQ(std::string(static_cast<const char*>(ref.Data), ref.DataSize), expected[i]);
        EXPECT_EQ(ref.More, more[i]);
    }
    EXPECT_EQ(store.Cursor, ENTRY_STORE_NO_CURSOR);
    // A reset cursor starts over at the first record.
    RecordRef ref{};
    ASSERT_EQ(EntryStore_FindNext(&store, u"key", &ref), LEXO_OK);
    EXPECT_EQ(std::string(static_cast<const char*>(ref.Data), ref.DataSize), "one");

    model[u"key"] = {"one", "two!", "3"};
    CheckStore(store, model);
    // One node for the key; the second and third insertions gave theirs back.
    EXPECT_EQ(Hdr(store).FreeHead, 2u);
}

TEST_F(EntryStoreTest, RecordLayoutIsAlignedAndLinked) {
    Add(u"ab", "xyz");  // key at 2, DataSize at 8, data 12..14, Next at 16
    Add(u"ab", "");
    const char* pool = static_cast<const char*>(store.Pool.Data);
    uint32_t first = Nd(store, Hdr(store).Root).First;
    uint32_t last = Nd(store, Hdr(store).Root).Last;
    EXPECT_EQ(first, 2u);
    uint32_t size, next;
    memcpy(&size, pool + 8, 4);
    memcpy(&next, pool + 16, 4);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(memcmp(pool + 12, "xyz", 3), 0);
    EXPECT_EQ(next, last);
    EXPECT_EQ(last, 20u);
    memcpy(&size, pool + 28, 4);
    memcpy(&next, pool + 32, 4);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(store.Pool.Count, 36u);
}

TEST_F(EntryStoreTest, AbsentKeyIsAnAnswerNotAFailure) {
    RecordRef ref{};
    EXPECT_EQ(EntryStore_FindNext(&store, u"none", &ref), LEXO_S_ABSENT);
    Add(u"b", "1");
    EXPECT_EQ(EntryStore_FindNext(&store, u"a", &ref), LEXO_S_ABSENT);
    EXPECT_EQ(EntryStore_FindNext(&store, u"bb", &ref), LEXO_S_ABSENT);
    EXPECT_EQ(EntryStore_FindNext(&store, u"", &ref), LEXO_S_ABSENT);
    EXPECT_EQ(Lexo_Status(LEXO_S_ABSENT), 11u);
    EXPECT_TRUE(Lexo_Succeeded(LEXO_S_ABSENT));
    EXPECT_EQ(store.Cursor, ENTRY_STORE_NO_CURSOR);
}

TEST_F(EntryStoreTest, EmptyKeyAndEmptyDataAreOrdinary) {
    Add(u"a", "x");
    Add(u"", "");
    Add(u"", "second");
    Add(u"z", "");
    EXPECT_EQ(FindAll(store, u""), (std::vector<std::string>{"", "second"}));
    EXPECT_EQ(FindAll(store, u"z"), (std::vector<std::string>{""}));
    auto walk = Walk(store);
    ASSERT_EQ(walk.size(), 3u);
    EXPECT_EQ(walk[0].first, u"");
    EXPECT_EQ(walk, AsList(model));
    CheckStore(store, model);
}

TEST_F(EntryStoreTest, WalkVisitsKeysAscendingAndUnitsCompareUnsigned) {
    Add(u"b", "1");
    Add(u"a", "2");
    Add(u"ab", "3");
    auto walk = Walk(store);
    ASSERT_EQ(walk.size(), 3u);
    EXPECT_EQ(walk[0].first, u"a");
    EXPECT_EQ(walk[1].first, u"ab");
    EXPECT_EQ(walk[2].first, u"b");

    // A unit with its top bit set sorts after every unit without it, and a
    // proper prefix before its extensions.
    Add(u"\x8000", "4");
    Add(u"\xFFFF", "5");
    Add(u"a\x8001", "6");
    Add(u"a\x7FFF", "7");
    Add(u"\x7FFF", "8");
    walk = Walk(store);
    std::vector<Key> keys;
    for (auto& e : walk) keys.push_back(e.first);
    EXPECT_EQ(keys, (std::vector<Key>{u"a", u"ab", u"a\x7FFF", u"a\x8001", u"b", u"\x7FFF", u"\x8000", u"\xFFFF"}));
    CheckStore(store, model);
    for (auto& [k, v] : model) EXPECT_EQ(FindAll(store, k), v);
}

TEST_F(EntryStoreTest, AscendingInsertionsGiveTheMinimalHeight) {
    for (int i = 0; i < 1000; ++i) Add(Numbered(i), "");
    EXPECT_EQ(CheckStore(store, model), 10);
    for (int i = 1000; i < 1023; ++i) Add(Numbered(i), "");
    EXPECT_EQ(CheckStore(store, model), 10);
    // 1,023 keys in ascending order fill every level: all nodes balanced.
    for (uint32_t x = 1; x <= 1023; ++x) EXPECT_EQ(Nd(store, x).Balance, 0) << x;
    Add(Numbered(1023), "");
    EXPECT_EQ(CheckStore(store, model), 11);
}

// The node array doubles from its first block until a step would pass the
// store's growth step (4, 8, ..., 8192, 16384), then grows by that step.
TEST_F(EntryStoreTest, NodeArrayGrowsByItsStepAndKeepsIndices) {
    constexpr int kFull = 16384;
    std::mt19937 rng(7);
    std::vector<int> order(kFull + 1);
    for (int i = 0; i <= kFull; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<uint32_t> capacities;
    for (int i = 0; i < kFull; ++i) {
        Add(Numbered(order[i]), std::to_string(i));
        if (capacities.empty() || capacities.back() != Hdr(store).Capacity) capacities.push_back(Hdr(store).Capacity);
    }
    std::vector<uint32_t> doubling;
    for (uint32_t c = KEY_TREE_FIRST_NODES; c <= uint32_t(kFull); c *= 2) doubling.push_back(c);
    EXPECT_EQ(capacities, doubling);
    EXPECT_EQ(Hdr(store).FreeHead, 0u);
    std::map<Key, uint32_t> indices;
    for (auto& [k, v] : model) indices[k] = NodeOf(store, k);
    auto before = Walk(store);

    Add(Numbered(order[kFull]), "last");
    EXPECT_EQ(Hdr(store).Capacity, uint32_t(kFull) + 10000u);
    EXPECT_EQ(Hdr(store).FreeHead, uint32_t(kFull) + 2);
    EXPECT_EQ(NodeOf(store, Numbered(order[kFull])), uint32_t(kFull) + 1);
    for (auto& [k, index] : indices) ASSERT_EQ(NodeOf(store, k), index);
    auto after = Walk(store);
    after.erase(std::find_if(after.begin(), after.end(), [&](auto& e) { return e.first == Numbered(order[kFull]); }));
    EXPECT_EQ(after, before);
    CheckStore(store, model);
}

// The pool ramps the same way: its capacity after each growth is what the
// previous one doubled, until the step is reached; then it moves by the step.
TEST_F(EntryStoreTest, PoolRampsUpToItsStep) {
    std::vector<uint32_t> capacities{store.Pool.Capacity};
    for (int i = 0; capacities.back() < 200000; ++i) {
        Add(Numbered(i), std::string(100, 'v'));
        if (capacities.back() != store.Pool.Capacity) capacities.push_back(store.Pool.Capacity);
    }
    ASSERT_GE(capacities.size(), 4u);
    EXPECT_EQ(capacities[0], GROW_ARRAY_FIRST);
    for (size_t i = 1; i < capacities.size(); ++i) {
        const uint64_t step = std::min<uint64_t>(capacities[i - 1], 50000);
        // A record larger than the step's room gets what it needs.
        EXPECT_GE(capacities[i], capacities[i - 1] + step) << i;
        EXPECT_LE(capacities[i], capacities[i - 1] + std::max<uint64_t>(step, 256)) << i;
    }
    EXPECT_EQ(capacities.back() - capacities[capacities.size() - 2], 50000u);
    CheckStore(store, model);
}

TEST_F(EntryStoreTest, PoolGrowsByItsStepAndLargeRecordsGetWhatTheyNeed) {
    Close();
    Open(4, 64);
    EXPECT_EQ(store.Pool.Capacity, 64u);
    Add(u"k", std::string(40, 'a'));  // ends at 56
    Add(u"l", "bb");                  // needs 72: 64 + 64
    EXPECT_EQ(store.Pool.Capacity, 128u);
    // Larger than a step: the data gets what it needs (580 bytes), the Next
    // link after it one more step.
    Add(u"m", std::string(500, 'c'));
    EXPECT_EQ(store.Pool.Count, 584u);
    EXPECT_EQ(store.Pool.Capacity, 644u);
    CheckStore(store, model);
}

TEST_F(EntryStoreTest, KeyAndDataMayComeFromTheStoreItself) {
    // Tiny steps make every insertion move the pool; ASan sees any read of
    // the old block.
    Close();
    Open(1, 1);
    Add(u"source-key", "source-data");
    for (int i = 0; i < 20; ++i) {
        RecordRef ref{};
        store.Cursor = ENTRY_STORE_NO_CURSOR;
        ASSERT_EQ(EntryStore_FindNext(&store, u"source-key", &ref), LEXO_OK);
        Key k(reinterpret_cast<const char16_t*>(ref.Key));
        std::string d(static_cast<const char*>(ref.Data), ref.DataSize);
        ASSERT_EQ(EntryStore_Insert(&store, ref.Key, ref.Data, ref.DataSize), LEXO_S_CHAINED);
        model[k].push_back(d);
    }
    CheckStore(store, model);
}

// The loader's insertion: keys mostly ascending, some repeated (at the end
// and further back), some below the greatest. Every status and the whole
// node array and pool come out as plain insertion leaves them; the small
// steps make both grow on the way.
TEST_F(EntryStoreTest, SortedInsertionBuildsTheSameStoreAsPlainInsertion) {
    Close();
    Open(16, 256);
    EntryStore twin{};
    ASSERT_EQ(EntryStore_Init(&twin, inst.rsrc(), 16, 256), LEXO_OK);
    std::mt19937 rng(11);
    int next = 0;
    for (int i = 0; i < 2000; ++i) {
        const int roll = int(rng() % 10);
        // Mostly the next key; else the last again, an earlier one, or one
        // below every key so far.
        const int n = roll < 6 ? next++ : roll < 8 ? std::max(next - 1, 0) : roll < 9 ? int(rng() % (next + 1)) : -1;
        const Key k = n < 0 ? Key(u"") + char16_t(u'0' + rng() % 10) : u"k" + Numbered(n);
        const std::string data(rng() % 9, char('a' + i % 26));
        const ResultCode plain = Insert(store, k, data);
        ASSERT_EQ(EntryStore_InsertSorted(&twin, W(k), data.data(), uint32_t(data.size())), plain) << i;
        ASSERT_EQ(plain, model.count(k) ? LEXO_S_CHAINED : LEXO_OK);
        model[k].push_back(data);
    }
    EXPECT_EQ(Snapshot(twin), Snapshot(store));
    ASSERT_EQ(twin.Pool.Count, store.Pool.Count);
    EXPECT_EQ(PoolRecords(twin), PoolRecords(store));
    CheckStore(twin, model);
    EntryStore_Destroy(&twin);
}

TEST_F(EntryStoreTest, ReservedRoomIsUsedInIndexOrderWithoutGrowing) {
    Close();
    Open(8, 64);
    for (int i = 0; i < 5; ++i) Add(Numbered(i), "v");
    uint32_t count = 0;
    ASSERT_EQ(EntryStore_RemoveKey(&store, W(Numbered(2)), &count), LEXO_OK);
    model.erase(Numbered(2));
    // Free now: node 3 (released) ahead of 6..8; the reserve adds 9..40
    // behind them.
    ASSERT_EQ(EntryStore_Reserve(&store, 40, 4000), LEXO_OK);
    EXPECT_EQ(Hdr(store).Capacity, 40u);
    EXPECT_GE(store.Pool.Capacity, 4000u);
    const void* tree = store.Tree;
    const void* pool = store.Pool.Data;
    std::vector<uint32_t> handedOut;
    for (int i = 10; i < 46; ++i) {
        Add(Numbered(i), "value");
        handedOut.push_back(NodeOf(store, Numbered(i)));
    }
    std::vector<uint32_t> expected = {3};
    for (uint32_t x = 6; x <= 40; ++x) expected.push_back(x);
    EXPECT_EQ(handedOut, expected);
    EXPECT_EQ(store.Tree, tree);
    EXPECT_EQ(store.Pool.Data, pool);
    // Room already there asks for nothing; past it the arrays grow as usual.
    ASSERT_EQ(EntryStore_Reserve(&store, 10, 100), LEXO_OK);
    EXPECT_EQ(Hdr(store).Capacity, 40u);
    Add(Numbered(46), "grows");
    EXPECT_EQ(Hdr(store).Capacity, 48u);
    CheckStore(store, model);
}

TEST_F(EntryStoreTest, FailedReservationKeepsTheStore) {
    std::string before;
    FailureSweep sweep;
    sweep.setup = [&] {
        Open(ENTRY_STORE_NODE_GROWTH, ENTRY_STORE_POOL_GROWTH);
        model.clear();
        for (int i = 0; i < 30; ++i) Add(Numbered(i * 7 % 30), "v");
        before = Snapshot(store);
    };
    sweep.teardown = [&] { Close(); };
    sweep.op = [&] { return EntryStore_Reserve(&store, 50000, 200000); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            EXPECT_EQ(Snapshot(store), before);
        } else {
            EXPECT_EQ(Hdr(store).Capacity, 50000u);
        }
        CheckStore(store, model);
        for (auto& [k, v] : model) EXPECT_EQ(FindAll(store, k), v);
    };
    // The pool's block, then the node array's.
    Close();
    EXPECT_EQ(sweep.Run(inst), 2 * 2);
}

TEST_F(EntryStoreTest, PoolPastFourGigabytesIsRefusedNotWrapped) {
    Add(u"a", "1");
    std::string before = Snapshot(store);
    uint32_t count = store.Pool.Count;
    uint32_t live = inst.live();
    char small[4] = {};
    // The data is never read: the layout is refused first.
    EXPECT_EQ(EntryStore_Insert(&store, u"b", small, 0xFFFFFFF0u), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(EntryStore_Insert(&store, u"a", small, 0xFFFFFFFFu), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(store.Pool.Count, count);
    EXPECT_EQ(inst.live(), live);
    EXPECT_EQ(Snapshot(store), before);
    CheckStore(store, model);
}

// ---- Removal -----------------------------------------------------------------

TEST_F(EntryStoreTest, RemovingAKeyCountsItsRecordsAndKeepsThePool) {
    Add(u"m", "1");
    Add(u"k", "2");
    Add(u"k", "3");
    Add(u"k", "4");
    uint32_t poolCount = store.Pool.Count;
    uint32_t count = 99;
    EXPECT_EQ(EntryStore_RemoveKey(&store, u"k", &count), LEXO_OK);
    EXPECT_EQ(count, 3u);
    model.erase(u"k");
    RecordRef ref{};
    store.Cursor = ENTRY_STORE_NO_CURSOR;
    EXPECT_EQ(EntryStore_FindNext(&store, u"k", &ref), LEXO_S_ABSENT);
    EXPECT_EQ(store.Pool.Count, poolCount);
    CheckStore(store, model);
    // The key can come back; its records start afresh.
    Add(u"k", "5");
    EXPECT_EQ(FindAll(store, u"k"), (std::vector<std::string>{"5"}));
    CheckStore(store, model);
}

TEST_F(EntryStoreTest, RemovingAnAbsentKeyChangesNothing) {
    uint32_t count = 99;
    EXPECT_EQ(EntryStore_RemoveKey(&store, u"x", &count), LEXO_S_ABSENT);
    EXPECT_EQ(count, 0u);
    for (const char16_t* k : {u"d", u"b", u"f", u"a", u"c"}) Add(k, "v");
    std::string before = Snapshot(store);
    uint32_t live = inst.live();
    for (const char16_t* k : {u"", u"e", u"g", u"aa", u"\xFFFF"}) {
        count = 99;
        EXPECT_EQ(EntryStore_RemoveKey(&store, k, &count), LEXO_S_ABSENT);
        EXPECT_EQ(count, 0u);
    }
    EXPECT_EQ(Snapshot(store), before);
    EXPECT_EQ(inst.live(), live);
}

TEST_F(EntryStoreTest, RemovingTheOnlyKeyEmptiesTheTree) {
    Add(u"only", "1");
    Add(u"only", "2");
    uint32_t count = 0;
    EXPECT_EQ(EntryStore_RemoveKey(&store, u"only", &count), LEXO_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Hdr(store).Root, 0u);
    StoreWalker w;
    EXPECT_EQ(StoreWalker_Start(&w, &store), LEXO_OK);
    EXPECT_FALSE(StoreWalker_HasKey(&w));
    RecordRef ref{};
    EXPECT_TRUE(Failed(StoreWalker_Read(&w, &ref)));
    StoreWalker_End(&w);
    model.clear();
    CheckStore(store, model);
}

// Every removal shape on small trees: each key of a complete tree of 1..31
// keys removed alone, so leaves, one-child nodes, successors deep and
// shallow, and rotations of each kind are all met.
TEST_F(EntryStoreTest, EveryKeyOfSmallTreesCanBeRemoved) {
    for (int size = 1; size <= 31; ++size) {
        for (int victim = 0; victim < size; ++victim) {
            for (int shape = 0; shape < 2; ++shape) {
                Close();
                Open(8, 256);
                model.clear();
                // Ascending and middle-out orders give different shapes.
                for (int i = 0; i < size; ++i) {
                    int k = shape == 0 ? i : (i * 7) % size;
                    if (model.count(Numbered(k)) == 0) Add(Numbered(k), "v");
                }
                for (int i = 0; i < size; ++i) {
                    if (model.count(Numbered(i)) == 0) Add(Numbered(i), "w");
                }
                uint32_t count = 0;
                ASSERT_EQ(EntryStore_RemoveKey(&store, W(Numbered(victim)), &count), LEXO_OK);
                EXPECT_EQ(count, model[Numbered(victim)].size());
                model.erase(Numbered(victim));
                CheckStore(store, model);
                if (HasFailure()) {
                    ADD_FAILURE() << "size " << size << " victim " << victim << " shape " << shape;
                    return;
                }
            }
        }
    }
}

// ---- Random runs against the model ---------------------------------------------

struct RandomRun {
    uint32_t nodeGrowth, poolGrowth;
    int operations, keySpace;
    unsigned seed;
};

class EntryStoreRandomTest : public EntryStoreTest, public ::testing::WithParamInterface<RandomRun> {};

TEST_P(EntryStoreRandomTest, LongSequencesKeepEveryInvariant) {
    const RandomRun& run = GetParam();
    Close();
    Open(run.nodeGrowth, run.poolGrowth);
    std::mt19937 rng(run.seed);
    const char16_t units[] = {u'a', u'b', u'c', 0x7FFF, 0x8000, 0xFFFF};
    auto randomKey = [&] {
        // Mostly from a fixed set so that keys repeat, chain and come back.
        std::uniform_int_distribution<int> pick(0, run.keySpace - 1);
        int n = pick(rng);
        Key k;
        for (int i = 0; i < 1 + n % 5; ++i) {
            k.push_back(units[n % 6]);
            n /= 6;
        }
        return n % 7 == 0 ? k.substr(1) : k;
    };
    int removals = 0;
    for (int op = 0; op < run.operations; ++op) {
        Key k = randomKey();
        int action = int(rng() % 10);
        if (action < 6) {
            std::string data(rng() % 12, char('a' + op % 26));
            Add(k, data);
        } else if (action < 9) {
            uint32_t count = 99;
            ResultCode rc = EntryStore_RemoveKey(&store, W(k), &count);
            auto it = model.find(k);
            if (it == model.end()) {
                ASSERT_EQ(rc, LEXO_S_ABSENT);
                ASSERT_EQ(count, 0u);
            } else {
                ASSERT_EQ(rc, LEXO_OK);
                ASSERT_EQ(count, it->second.size());
                model.erase(it);
                ++removals;
            }
        } else {
            ResultCode rc;
            auto found = FindAll(store, k, &rc);
            auto it = model.find(k);
            if (it == model.end()) {
                ASSERT_EQ(rc, LEXO_S_ABSENT);
            } else {
                ASSERT_EQ(found, it->second);
            }
        }
        if (op % 97 == 0) {
            CheckStore(store, model);
            ASSERT_FALSE(HasFailure()) << "after operation " << op;
        }
    }
    CheckStore(store, model);
    EXPECT_EQ(Walk(store), AsList(model));
    EXPECT_GT(removals, run.operations / 10);
}

INSTANTIATE_TEST_SUITE_P(Runs, EntryStoreRandomTest,
                         ::testing::Values(RandomRun{10000, 50000, 30000, 3000, 1},
                                           RandomRun{1, 1, 8000, 400, 2},
                                           RandomRun{3, 7, 20000, 60, 3},
                                           RandomRun{64, 1000, 30000, 20000, 4}),
                         [](const ::testing::TestParamInfo<RandomRun>& info) {
                             const RandomRun& r = info.param;
                             return "Steps" + std::to_string(r.nodeGrowth) + "x" + std::to_string(r.poolGrowth) + "Keys" +
                                    std::to_string(r.keySpace);
                         });

// Removing every key, in random order, from a large tree.
TEST_F(EntryStoreTest, DrainingALargeTreeReturnsEveryNode) {
    std::mt19937 rng(11);
    std::vector<int> keys(5000);
    for (int i = 0; i < 5000; ++i) keys[i] = i;
    std::shuffle(keys.begin(), keys.end(), rng);
    for (int k : keys) Add(Numbered(k), "x");
    std::shuffle(keys.begin(), keys.end(), rng);
    for (size_t i = 0; i < keys.size(); ++i) {
        uint32_t count = 0;
        ASSERT_EQ(EntryStore_RemoveKey(&store, W(Numbered(keys[i])), &count), LEXO_OK);
        model.erase(Numbered(keys[i]));
        if (i % 500 == 0) CheckStore(store, model);
    }
    EXPECT_EQ(Hdr(store).Root, 0u);
    CheckStore(store, model);
}

// ---- Walking -------------------------------------------------------------------

TEST_F(EntryStoreTest, WalkReadsEveryRecordOnceInOrder) {
    std::mt19937 rng(5);
    for (int i = 0; i < 3000; ++i) Add(Numbered(int(rng() % 1200)), std::to_string(i));
    EXPECT_EQ(Walk(store), AsList(model));
}

// A store large enough to be walked along its key order: the walk keeps
// matching the model across insertions (new keys and chained records) and
// removals made between walks, so a key order gone stale shows.
TEST_F(EntryStoreTest, LargeStoreWalksFollowEveryChange) {
    std::mt19937 rng(11);
    const int keys = int(ENTRY_STORE_ORDERED_WALK_NODES) + 5000;
    for (int i = 0; i < keys; ++i) Add(Numbered(int(rng() % 1000000)), std::to_string(i));
    ASSERT_GE(Hdr(store).Capacity, ENTRY_STORE_ORDERED_WALK_NODES);
    EXPECT_EQ(Walk(store), AsList(model));
    ASSERT_NE(store.KeyOrder, nullptr);
    EXPECT_EQ(store.KeyOrder[0], model.size());
    EXPECT_EQ(Walk(store), AsList(model));  // along the key order made by the first walk

    Add(u"", "empty key first");
    EXPECT_EQ(store.KeyOrder, nullptr);
    EXPECT_EQ(Walk(store), AsList(model));
    Add(model.rbegin()->first, "chained to the last key");
    Add(u"\uffff", "last");
    EXPECT_EQ(Walk(store), AsList(model));

    uint32_t count = 0;
    const Key gone = std::next(model.begin(), long(model.size() / 2))->first;
    ASSERT_EQ(EntryStore_RemoveKey(&store, W(gone), &count), LEXO_OK);
    model.erase(gone);
    EXPECT_EQ(store.KeyOrder, nullptr);
    EXPECT_EQ(Walk(store), AsList(model));
    // A removal of an absent key changes nothing and keeps the order.
    ASSERT_NE(store.KeyOrder, nullptr);
    EXPECT_EQ(EntryStore_RemoveKey(&store, W(gone), &count), LEXO_S_ABSENT);
    EXPECT_NE(store.KeyOrder, nullptr);
    EXPECT_EQ(Walk(store), AsList(model));
}

// Two walks over one large store at once, interleaved step by step, see
// the same keys; ending one leaves the other going.
TEST_F(EntryStoreTest, LargeStoreWalksSideBySide) {
    for (int i = int(ENTRY_STORE_ORDERED_WALK_NODES) + 100; i > 0; --i) Add(Numbered(i * 7), "v");
    StoreWalker a, b;
    ASSERT_EQ(StoreWalker_Start(&a, &store), LEXO_OK);
    ASSERT_EQ(StoreWalker_Start(&b, &store), LEXO_OK);
    auto expect = model.begin();
    size_t steps = 0;
    while (StoreWalker_HasKey(&a)) {
        ASSERT_TRUE(StoreWalker_HasKey(&b));
        RecordRef ra{}, rb{};
        ASSERT_EQ(StoreWalker_Read(&a, &ra), LEXO_OK);
        ASSERT_EQ(StoreWalker_Read(&b, &rb), LEXO_OK);
        ASSERT_NE(expect, model.end());
        EXPECT_EQ(Key(reinterpret_cast<const char16_t*>(ra.Key)), expect->first);
        EXPECT_EQ(ra.Key, rb.Key);
        ASSERT_EQ(StoreWalker_Next(&a), LEXO_OK);
        ASSERT_EQ(StoreWalker_Next(&b), LEXO_OK);
        ++expect;
        ++steps;
    }
    EXPECT_FALSE(StoreWalker_HasKey(&b));
    EXPECT_EQ(steps, model.size());
    StoreWalker_End(&a);
    StoreWalker_End(&b);
}

// Without room for the key order a large store is still walked, down its
// tree, and the walk is the same.
TEST_F(EntryStoreTest, LargeStoreWalksWithoutRoomForTheKeyOrder) {
    std::mt19937 rng(3);
    for (int i = 0; i < int(ENTRY_STORE_ORDERED_WALK_NODES) + 10; ++i) Add(Numbered(int(rng() % 900000)), "x");
    svcbase_HeapFailAfter(inst, 0, 0);  // the key order's block, and only it
    const auto walk = Walk(store);
    svcbase_HeapFailAfter(inst, -1, 0);
    EXPECT_EQ(store.KeyOrder, nullptr);
    EXPECT_EQ(walk, AsList(model));
}

TEST_F(EntryStoreTest, WalkStartFailureReportsOutOfMemory) {
    for (int i = 0; i < 100; ++i) Add(Numbered(i), "");
    StoreWalker w;
    FailureSweep sweep;
    sweep.op = [&] { return StoreWalker_Start(&w, &store); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            EXPECT_FALSE(StoreWalker_HasKey(&w));
        }
    };
    sweep.teardown = [&] { StoreWalker_End(&w); };
    EXPECT_EQ(sweep.Run(inst), 2);
}

// ---- Allocation failures -------------------------------------------------------

// A store whose node array and pool are both full, so that the next
// insertion must grow both.
class EntryStoreFullTest : public EntryStoreTest {
protected:
    void Fill() {
        Close();
        Open(4, 16);
        model.clear();
        Add(u"m", "1");
        Add(u"f", "2");
        Add(u"t", "3");
        Add(u"f", "4");
        Add(u"c", "5");
        ASSERT_EQ(Hdr(store).FreeHead, 0u);
    }
};

TEST_F(EntryStoreFullTest, FailedInsertionLeavesTreeAndChainsIntact) {
    struct Case {
        Key key;
        std::string data;
    };
    for (const Case& c : {Case{u"new", std::string(40, 'n')}, Case{u"f", std::string(40, 'f')}}) {
        std::string before;
        FailureSweep sweep;
        sweep.setup = [&] {
            Fill();
            store.Pool.Count = store.Pool.Capacity;  // the next record needs a new block
            before = Snapshot(store);
        };
        sweep.op = [&] { return Insert(store, c.key, c.data); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                // The node array may have grown, but the tree and every chain are as they were.
                CheckStore(store, model);
                EXPECT_EQ(Snapshot(store), before);
                for (auto& [k, v] : model) EXPECT_EQ(FindAll(store, k), v);
                // The store stays usable.
                Add(u"after", "ok");
                model.erase(u"after");
            } else {
                EXPECT_EQ(rc, model.count(c.key) ? LEXO_S_CHAINED : LEXO_OK);
                Model expected = model;
                expected[c.key].push_back(c.data);
                CheckStore(store, expected);
            }
        };
        sweep.teardown = [&] { Close(); };
        // Pool growth (more than one step for this record) and node growth.
        Close();
        EXPECT_GE(sweep.Run(inst), 2 * 3);
    }
}

TEST_F(EntryStoreTest, FailedRemovalLeavesTheTreeUntouched) {
    std::string before;
    Key victim;
    FailureSweep sweep;
    sweep.setup = [&] {
        Close();
        Open(64, 4096);
        model.clear();
        for (int i = 0; i < 40; ++i) Add(Numbered(i * 3 % 40), "v");
        // The root has two children: the deepest path and a replacement.
        victim = KeyAt(store, Nd(store, Hdr(store).Root).First);
        before = Snapshot(store);
    };
    uint32_t count = 0;
    sweep.op = [&] { return EntryStore_RemoveKey(&store, W(victim), &count); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(Snapshot(store), before);
            CheckStore(store, model);
        } else {
            EXPECT_EQ(count, 1u);
            Model expected = model;
            expected.erase(victim);
            CheckStore(store, expected);
        }
    };
    sweep.teardown = [&] { Close(); };
    Close();
    // The path stack is the removal's one allocation.
    EXPECT_EQ(sweep.Run(inst), 2);
}

}  // namespace
