// The key tree on its own: it orders records by the prefixes it keeps and,
// past them, only through the comparison its owner passes, so here the
// "records" are indices into a table of strings. The store's tests check the
// tree's shape in depth; these check what the tree promises any owner.
#include "dictionary/key_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "support/instance.h"

namespace {

using Key = std::u16string;  // orders as wcscmp over unsigned units

// Record r has key keys[r].
struct Strings {
    std::vector<Key> keys{Key()};  // record 0 is never used
    uint32_t tailCalls = 0;
};

// The tree may only ask about keys that agree in their prefix units, none 0.
int32_t CompareTail(const void* owner, const LexoWChar* tail, uint32_t record) {
    auto* s = const_cast<Strings*>(static_cast<const Strings*>(owner));
    ++s->tailCalls;
    const Key& k = s->keys[record];
    EXPECT_GE(k.size(), KEY_TREE_PREFIX_UNITS) << "tail asked of a key that ends within the prefix";
    const Key a(reinterpret_cast<const char16_t*>(tail));
    const Key b = k.size() >= KEY_TREE_PREFIX_UNITS ? k.substr(KEY_TREE_PREFIX_UNITS) : Key();
    return a < b ? -1 : a > b ? 1 : 0;
}

int Height(void* tree, uint32_t x, const Strings& s, std::vector<Key>* inOrder) {
    if (x == 0) return 0;
    const TreeNode* node = KeyTree_Node(tree, x);
    const int hl = Height(tree, node->Left, s, inOrder);
    const Key& k = s.keys[node->First];
    inOrder->push_back(k);
    EXPECT_EQ(KeyTree_NodePrefix(node), KeyTree_Prefix(reinterpret_cast<const LexoWChar*>(k.c_str())))
        << "node " << x;
    const int hr = Height(tree, node->Right, s, inOrder);
    EXPECT_EQ(node->Balance, hl - hr) << "node " << x;
    return 1 + std::max(hl, hr);
}

const LexoWChar* W(const Key& k) { return reinterpret_cast<const LexoWChar*>(k.c_str()); }

// Keys of 1 to 9 units over a few units, the top one above 0x7FFF, so that
// many keys share their first four units and differ only past them, or are
// proper prefixes of one another.
std::vector<Key> RandomKeys(size_t count, uint32_t seed) {
    static const char16_t units[] = {u'a', u'b', char16_t(0x8000), char16_t(0xFFFF)};
    std::mt19937 rng(seed);
    std::vector<Key> keys;
    while (keys.size() < count) {
        Key k(size_t(rng() % 9 + 1), u'a');
        for (char16_t& u : k) u = units[rng() % 4];
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) keys.push_back(k);
    }
    return keys;
}

class KeyTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KeyTree_Create(&tree, inst.rsrc(), 4), LEXO_OK); }
    void TearDown() override { KeyTree_Destroy(&tree); }

    // Adds a record with key; returns the previous last record.
    uint32_t Add(const Key& key, bool sorted) {
        strings.keys.push_back(key);
        const uint32_t r = uint32_t(strings.keys.size() - 1);
        const LexoWChar* k = W(strings.keys.back());
        uint32_t previous = 0xFFFFFFFFu;
        EXPECT_EQ(sorted ? KeyTree_InsertSorted(&tree, CompareTail, &strings, k, r, &previous)
                         : KeyTree_Insert(&tree, CompareTail, &strings, k, r, &previous),
                  LEXO_OK);
        return previous;
    }

    TestInstance inst;
    void* tree = nullptr;
    Strings strings;
};

TEST(KeyTreePrefix, OrdersAsTheUnitsDo) {
    struct Case {
        Key a, b;
    } cases[] = {
        {u"", u"a"},       {u"a", u"ab"},          {u"ab", u"abc"},    {u"abc", u"abd"},
        {u"ab", u"b"},     {u"\x7FFF", u"\x8000"}, {u"a\xFFFF", u"b"}, {u"\x0001", u"\xFFFF\xFFFF\xFFFF\xFFFF"},
        {u"zz", u"zz\x0001"},  {u"abc\xFFFF", u"abd"},  {u"abc", u"abc\x0001"},
    };
    for (const Case& c : cases) {
        const uint64_t a = KeyTree_Prefix(W(c.a)), b = KeyTree_Prefix(W(c.b));
        EXPECT_LT(a, b) << std::string(c.a.begin(), c.a.end());
    }
    // Only the first four units count; unit 0 is the most significant.
    EXPECT_EQ(KeyTree_Prefix(W(u"abcdX")), KeyTree_Prefix(W(u"abcdY")));
    EXPECT_EQ(KeyTree_Prefix(W(u"\x0102\x0304\x0506\x0708\x090A")), 0x0102030405060708u);
    EXPECT_EQ(KeyTree_Prefix(W(u"\x0102")), 0x0102000000000000u);
}

TEST_F(KeyTreeTest, OrdersByKeyAndChainsRepeatedKeys) {
    const std::vector<Key> pool = RandomKeys(200, 5);
    std::mt19937 rng(7);
    std::map<Key, std::pair<uint32_t, uint32_t>> firstLast;  // the model
    for (int i = 0; i < 500; ++i) {
        const Key& key = pool[rng() % pool.size()];
        const uint32_t previous = Add(key, i % 2 == 0);
        const uint32_t r = uint32_t(strings.keys.size() - 1);
        auto it = firstLast.find(key);
        if (it == firstLast.end()) {
            EXPECT_EQ(previous, 0u);
            firstLast[key] = {r, r};
        } else {
            EXPECT_EQ(previous, it->second.second);
            it->second.second = r;
        }
    }
    std::vector<Key> inOrder;
    Height(tree, KeyTree_Header(tree)->Root, strings, &inOrder);
    std::vector<Key> expected;
    for (const auto& [key, fl] : firstLast) expected.push_back(key);
    EXPECT_EQ(inOrder, expected);
    // Keys that share four units were told apart by their tails.
    EXPECT_GT(strings.tailCalls, 0u);
    // The array grew in steps of 4 to hold one node per distinct key.
    EXPECT_GE(KeyTree_Header(tree)->Capacity, firstLast.size());
    EXPECT_EQ(KeyTree_Header(tree)->Capacity % 4, 0u);

    for (const auto& [key, fl] : firstLast) {
        const uint32_t x = KeyTree_Find(tree, CompareTail, &strings, W(key));
        ASSERT_NE(x, 0u) << std::string(key.begin(), key.end());
        EXPECT_EQ(KeyTree_Node(tree, x)->First, fl.first);
        EXPECT_EQ(KeyTree_Node(tree, x)->Last, fl.second);
    }
    // Absent keys: one longer than any, one between present ones, the empty one.
    for (const Key& absent : {Key(10, u'a'), Key(u"abc\x8001"), Key()}) {
        EXPECT_EQ(KeyTree_Find(tree, CompareTail, &strings, W(absent)), 0u);
    }
}

// Keys that end within the prefix are decided by the node alone.
TEST_F(KeyTreeTest, ShortKeysReadNoRecord) {
    for (const Key& k : {Key(u"b"), Key(u"ab"), Key(u"a"), Key(u"\xFFFF"), Key(u"ac"), Key(u"ab")}) Add(k, false);
    EXPECT_NE(KeyTree_Find(tree, CompareTail, &strings, W(u"ab")), 0u);
    EXPECT_EQ(KeyTree_Find(tree, CompareTail, &strings, W(u"aa")), 0u);
    EXPECT_EQ(KeyTree_Find(tree, CompareTail, &strings, W(u"abd")), 0u);
    EXPECT_EQ(strings.tailCalls, 0u);
}

TEST_F(KeyTreeTest, SortedInsertionComparesOnceAtTheEnd) {
    std::vector<Key> keys = RandomKeys(64, 11);
    for (Key& k : keys) k = u"wxyz" + k;  // every comparison reaches the tail
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i) {
        const uint32_t before = strings.tailCalls;
        EXPECT_EQ(Add(keys[i], true), 0u);
        EXPECT_EQ(strings.tailCalls - before, i == 0 ? 0u : 1u) << i;
    }
    std::vector<Key> inOrder;
    Height(tree, KeyTree_Header(tree)->Root, strings, &inOrder);
    EXPECT_EQ(inOrder, keys);
}

TEST_F(KeyTreeTest, RemovingAlongTheFoundPathKeepsOrderAndBalance) {
    std::vector<Key> values = RandomKeys(100, 3);
    for (const Key& v : values) Add(v, false);

    std::shuffle(values.begin(), values.end(), std::mt19937(4));
    std::vector<Key> left(values.begin(), values.end());
    std::sort(left.begin(), left.end());
    for (size_t i = 0; i < values.size(); ++i) {
        const LexoWChar* key = W(values[i]);
        KeyTreePath path{};
        const uint32_t x = KeyTree_FindPath(tree, CompareTail, &strings, key, &path);
        ASSERT_NE(x, 0u);
        EXPECT_EQ(KeyTree_Find(tree, CompareTail, &strings, key), x);
        ASSERT_EQ(KeyTree_Remove(tree, x, path), LEXO_OK);
        EXPECT_EQ(KeyTree_Find(tree, CompareTail, &strings, key), 0u);
        left.erase(std::find(left.begin(), left.end(), values[i]));
        std::vector<Key> inOrder;
        Height(tree, KeyTree_Header(tree)->Root, strings, &inOrder);
        ASSERT_EQ(inOrder, left) << "after removing " << i;
    }
    EXPECT_EQ(KeyTree_Header(tree)->Root, 0u);
}

}  // namespace
