// An editable iterator keeps all of its buffers in the heap of its own
// instance: walking a dictionary of another instance asks nothing of that
// instance's heap, which may be failing meanwhile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dct_builder.h"
#include "support/instance.h"

namespace {

// Walks dct with an iterator of inst and returns the keys, each with the
// number of entries and their texts; fails the test on any failure.
std::vector<std::string> WalkAll(HostInstance inst, SafeHandle dct) {
    std::vector<std::string> out;
    SafeHandle iter{};
    ResultCode opened = Table()->DctIterOpen(inst, dct, &iter);
    EXPECT_EQ(opened, LEXO_OK);
    if (Failed(opened)) return out;
    for (;;) {
        uint32_t ended = 1;
        EXPECT_EQ(Table()->DctIterAtEnd(iter, &ended), LEXO_OK);
        if (ended) break;
        const LexoWChar* key = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t count = 0;
        ResultCode rc = Table()->DctIterGet(iter, &key, &entries, &count, nullptr);
        EXPECT_EQ(rc, LEXO_OK);
        if (Failed(rc)) break;
        std::string line = Narrow(key);
        for (const std::string& t : Texts(entries, count)) line += "|" + t;
        out.push_back(line);
        EXPECT_EQ(Table()->DctIterNext(iter), LEXO_OK);
    }
    EXPECT_EQ(Table()->DctIterClose(iter), LEXO_OK);
    return out;
}

TEST(EditIterHeap, IteratorOfAnotherInstanceLeavesTheDictionaryHeapAlone) {
    TestInstance owner;
    TestInstance walker;
    SafeHandle dct = OpenDct(owner);
    // Enough keys in two sub-dictionaries for a deep walk stack.
    std::vector<std::string> expected;
    for (int i = 0; i < 200; ++i) {
        std::string key = "k" + std::to_string(1000 + i);
        ASSERT_EQ(AddText(dct, U16(key), "v" + std::to_string(i)), LEXO_OK);
        ASSERT_EQ(AddText(dct, U16(key), "w" + std::to_string(i)), LEXO_OK);
        expected.push_back(key + "|v" + std::to_string(i) + "|w" + std::to_string(i));
    }
    for (int i = 0; i < 50; ++i) {
        std::string key = "p" + std::to_string(1000 + i);
        ASSERT_EQ(AddText(dct, U16(key), "x", 7), LEXO_OK);
        expected.push_back(key + "|x");
    }

    const uint32_t ownerBlocks = owner.live();
    const uint32_t walkerBlocks = walker.live();
    // Every allocation from the owner's heap fails from here on.
    svcbase_HeapFailAfter(owner, 0, 1);
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_EQ(WalkAll(walker, dct), expected) << "pass " << pass;
        EXPECT_EQ(owner.live(), ownerBlocks);
    }
    svcbase_HeapFailAfter(owner, -1, 0);
    EXPECT_EQ(walker.live(), walkerBlocks);
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
}

}  // namespace
