// Images of one large dictionary written from several threads at once (the
// writer holds the dictionary shared): the walks race to make the stores'
// key order, and every thread must still write the same bytes, the ones a
// lone write gives, while other threads look keys up. Then an addition, and
// the race again over the new order.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/entry_store.h"
#include "support/binary_image.h"
#include "support/instance.h"

namespace {

std::u16string KeyOf(uint32_t i) {
    std::u16string k;
    // Scattered, so that the tree is not built in key order.
    for (uint32_t v = (i * 2654435761u) ^ 0x5bd1e995u; k.size() < 6; v /= 23) k.push_back(char16_t(u'a' + v % 23));
    return k + char16_t(u'A' + i % 26);
}

void Fill(SafeHandle dct, uint32_t keys) {
    Bytes value = Str("v a l");
    value.push_back(0);
    const DctEntry e = MakeEntry(LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, value, -1, "en");
    for (uint32_t i = 0; i < keys; ++i) Add(dct, KeyOf(i), e);
}

void RaceWrites(SafeHandle dct, const Bytes& want) {
    constexpr int kThreads = 6;
    std::atomic<int> ready{0};
    std::atomic<int> differ{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            if (t % 3 == 2) {
                for (uint32_t i = 0; i < 2000; ++i) {
                    DctEntry* found = nullptr;
                    uint32_t n = 0;
                    if (Failed(Table()->DctLookup(dct, W(KeyOf(i * 7)), nullptr, &found, &n)) || n != 1) {
                        differ.fetch_add(1);
                        return;
                    }
                    Table()->DctFreeData(dct, found, n);
                }
                return;
            }
            uint32_t size = 0;
            if (Failed(Table()->DctWriteBinary(dct, nullptr, &size, 0)) || size != want.size()) {
                differ.fetch_add(1);
                return;
            }
            Bytes got(size);
            if (Failed(Table()->DctWriteBinary(dct, got.data(), &size, 0)) || got != want) differ.fetch_add(1);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(differ.load(), 0);
}

TEST(ImageWriterThreads, LargeDictionaryWrittenFromManyThreadsAtOnce) {
    TestInstance inst;
    const uint32_t keys = ENTRY_STORE_ORDERED_WALK_NODES + 3000;

    // The bytes a lone write gives, on a dictionary of its own.
    SafeHandle alone = OpenEmpty(inst);
    Fill(alone, keys);
    const Bytes want = WriteImage(alone);
    ASSERT_FALSE(want.empty());

    SafeHandle dct = OpenEmpty(inst);
    Fill(dct, keys);
    RaceWrites(dct, want);

    Bytes more = Str("m o r e");
    more.push_back(0);
    const DctEntry e = MakeEntry(LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, more, -1, "en");
    Add(alone, u"added", e);
    Add(dct, u"added", e);
    const Bytes want2 = WriteImage(alone);
    ASSERT_NE(want2, want);
    RaceWrites(dct, want2);

    EXPECT_TRUE(Succeeded(Table()->DctClose(alone)));
    EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
}

}  // namespace
