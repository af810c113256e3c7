// The key tree on its own: it orders record references only through the
// comparisons its owner passes, so here the "records" are indices into a
// table of numbers. The store's tests check the tree's shape in depth; these
// check what the tree promises any owner.
#include "dictionary/key_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "foundation/result_codes.h"
#include "support/instance.h"

namespace {

// Record r has key numbers[r]; a LexoWChar key is read as one number.
struct Numbers {
    std::vector<int> values{0};  // record 0 is never used
};

int32_t CompareRecords(const void* owner, uint32_t a, uint32_t b) {
    const auto& v = static_cast<const Numbers*>(owner)->values;
    return v[a] < v[b] ? -1 : v[a] > v[b] ? 1 : 0;
}

int32_t CompareKey(const void* owner, const LexoWChar* key, uint32_t record) {
    const int k = key[0];
    const int v = static_cast<const Numbers*>(owner)->values[record];
    return k < v ? -1 : k > v ? 1 : 0;
}

int Height(void* tree, uint32_t x, const Numbers& n, std::vector<int>* inOrder) {
    if (x == 0) return 0;
    const TreeNode* node = KeyTree_Node(tree, x);
    const int hl = Height(tree, node->Left, n, inOrder);
    inOrder->push_back(n.values[node->First]);
    const int hr = Height(tree, node->Right, n, inOrder);
    EXPECT_EQ(node->Balance, hl - hr) << "node " << x;
    return 1 + std::max(hl, hr);
}

class KeyTreeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(KeyTree_Create(&tree, inst.rsrc(), 4), LEXO_OK); }
    void TearDown() override { KeyTree_Destroy(&tree); }

    // Adds a record with key value; returns the previous last record.
    uint32_t Add(int value, bool sorted) {
        numbers.values.push_back(value);
        const uint32_t r = uint32_t(numbers.values.size() - 1);
        uint32_t previous = 0xFFFFFFFFu;
        EXPECT_EQ(sorted ? KeyTree_InsertSorted(&tree, CompareRecords, &numbers, r, &previous)
                         : KeyTree_Insert(&tree, CompareRecords, &numbers, r, &previous),
                  LEXO_OK);
        return previous;
    }

    TestInstance inst;
    void* tree = nullptr;
    Numbers numbers;
};

TEST_F(KeyTreeTest, OrdersByTheOwnersComparisonAndChainsRepeatedKeys) {
    std::mt19937 rng(7);
    std::map<int, std::pair<uint32_t, uint32_t>> firstLast;  // the model
    for (int i = 0; i < 500; ++i) {
        const int value = int(rng() % 200) + 1;
        const uint32_t previous = Add(value, i % 2 == 0);
        const uint32_t r = uint32_t(numbers.values.size() - 1);
        auto it = firstLast.find(value);
        if (it == firstLast.end()) {
            EXPECT_EQ(previous, 0u);
            firstLast[value] = {r, r};
        } else {
            EXPECT_EQ(previous, it->second.second);
            it->second.second = r;
        }
    }
    std::vector<int> inOrder;
    Height(tree, KeyTree_Header(tree)->Root, numbers, &inOrder);
    std::vector<int> expected;
    for (const auto& [value, fl] : firstLast) expected.push_back(value);
    EXPECT_EQ(inOrder, expected);
    // The array grew in steps of 4 to hold one node per distinct key.
    EXPECT_GE(KeyTree_Header(tree)->Capacity, firstLast.size());
    EXPECT_EQ(KeyTree_Header(tree)->Capacity % 4, 0u);

    for (const auto& [value, fl] : firstLast) {
        const LexoWChar key[] = {LexoWChar(value), 0};
        const uint32_t x = KeyTree_Find(tree, CompareKey, &numbers, key);
        ASSERT_NE(x, 0u) << value;
        EXPECT_EQ(KeyTree_Node(tree, x)->First, fl.first);
        EXPECT_EQ(KeyTree_Node(tree, x)->Last, fl.second);
    }
    const LexoWChar absent[] = {LexoWChar(201), 0};
    EXPECT_EQ(KeyTree_Find(tree, CompareKey, &numbers, absent), 0u);
}

TEST_F(KeyTreeTest, RemovingAlongTheFoundPathKeepsOrderAndBalance) {
    std::vector<int> values;
    for (int v = 1; v <= 100; ++v) values.push_back(v);
    std::shuffle(values.begin(), values.end(), std::mt19937(3));
    for (int v : values) Add(v, false);

    std::shuffle(values.begin(), values.end(), std::mt19937(4));
    std::vector<int> left(values.begin(), values.end());
    std::sort(left.begin(), left.end());
    for (size_t i = 0; i < values.size(); ++i) {
        const LexoWChar key[] = {LexoWChar(values[i]), 0};
        KeyTreePath path{};
        const uint32_t x = KeyTree_FindPath(tree, CompareKey, &numbers, key, &path);
        ASSERT_NE(x, 0u);
        EXPECT_EQ(KeyTree_Find(tree, CompareKey, &numbers, key), x);
        ASSERT_EQ(KeyTree_Remove(tree, x, path), LEXO_OK);
        EXPECT_EQ(KeyTree_Find(tree, CompareKey, &numbers, key), 0u);
        left.erase(std::find(left.begin(), left.end(), values[i]));
        std::vector<int> inOrder;
        Height(tree, KeyTree_Header(tree)->Root, numbers, &inOrder);
        ASSERT_EQ(inOrder, left) << "after removing " << values[i];
    }
    EXPECT_EQ(KeyTree_Header(tree)->Root, 0u);
}

}  // namespace
