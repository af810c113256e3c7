// Several threads adding to, looking up in and iterating one editable
// dictionary. An open iterator makes adds fail with LEXO_E_ITER_OPEN, so
// adders retry; iterators make a bounded number of walks, so the adders
// always get through in the end. Every walk must see the dictionary frozen
// (what it hands out equals the dictionary's counts at that moment), and
// nothing added may be lost.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/dct_builder.h"
#include "support/instance.h"

namespace {

constexpr int kAdders = 3;
constexpr int kKeysPerAdder = 150;
constexpr int kLookers = 2;
constexpr int kWalkers = 3;
constexpr int kWalks = 25;

std::u16string KeyOf(int t, int j) { return U16("a" + std::to_string(t) + "-" + std::to_string(j)); }
std::string TextOf(int t, int j) { return std::to_string(t) + "/" + std::to_string(j); }

TEST(DctIterThreads, AddLookUpAndIterateOneDictionary) {
    TestInstance inst;
    SafeHandle dct = OpenDct(inst);
    std::atomic<int> added[kAdders] = {};
    std::atomic<int> errors{0};
    std::atomic<int> adding{kAdders};

    auto adder = [&](int t) {
        for (int j = 0; j < kKeysPerAdder; ++j) {
            for (;;) {
                // Each adder has its own sub-dictionary (Pos), and adds the key
                // twice with one call.
                TextEntry e{TextOf(t, j), t};
                DctEntry d[2] = {e.Descriptor(), e.Descriptor()};
                ResultCode rc = Table()->DctAdd(dct, W(KeyOf(t, j)), d, 2);
                if (rc == LEXO_OK) break;
                if (rc != LEXO_E_ITER_OPEN) {
                    ++errors;
                    break;
                }
                std::this_thread::yield();
            }
            added[t].store(j + 1, std::memory_order_release);
        }
        --adding;
    };
    auto looker = [&](int s) {
        uint32_t seed = 99u + static_cast<uint32_t>(s);
        while (adding.load() > 0) {
            seed = seed * 1103515245u + 12345u;
            const int t = static_cast<int>((seed >> 8) % kAdders);
            const int n = added[t].load(std::memory_order_acquire);
            if (n == 0) continue;
            const int j = static_cast<int>((seed >> 16) % n);
            if (LookupTexts(dct, KeyOf(t, j)) != std::vector<std::string>{TextOf(t, j), TextOf(t, j)}) ++errors;
        }
    };
    auto walker = [&] {
        uint32_t lastEntries = 0;
        for (int w = 0; w < kWalks; ++w) {
            SafeHandle it{};
            if (Table()->DctIterOpen(inst, dct, &it) != LEXO_OK) {
                ++errors;
                return;
            }
            const Counts frozen = DctCounts(dct);
            uint32_t entries = 0, keys = 0;
            std::string previous;
            for (;;) {
                const LexoWChar* key = nullptr;
                const DctEntry* e = nullptr;
                uint32_t count = 0, newSub = 0;
                ResultCode rc = Table()->DctIterGet(it, &key, &e, &count, &newSub);
                if (rc == LEXO_E_ITER_ENDED) break;
                if (rc != LEXO_OK || count != 2) {
                    ++errors;
                    break;
                }
                const std::string k = Narrow(key);
                if (!newSub && !(previous < k)) ++errors;  // ascending within a sub-dictionary
                previous = k;
                // "a<t>-<j>" holds "<t>/<j>" twice.
                const std::string expect = k.substr(1, k.find('-') - 1) + "/" + k.substr(k.find('-') + 1);
                if (Texts(e, count) != std::vector<std::string>{expect, expect}) ++errors;
                entries += count;
                ++keys;
                if (Table()->DctIterNext(it) != LEXO_OK) {
                    ++errors;
                    break;
                }
            }
            // The dictionary cannot have changed while the iterator was open.
            if (entries != frozen.Entries || keys != frozen.Keys || DctCounts(dct).Entries != frozen.Entries) ++errors;
            if (entries < lastEntries) ++errors;  // nothing is ever removed
            lastEntries = entries;
            if (Table()->DctIterClose(it) != LEXO_OK) ++errors;
            std::this_thread::yield();
        }
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < kAdders; ++t) threads.emplace_back(adder, t);
    for (int s = 0; s < kLookers; ++s) threads.emplace_back(looker, s);
    for (int w = 0; w < kWalkers; ++w) threads.emplace_back(walker);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);

    const Counts c = DctCounts(dct);
    EXPECT_EQ(c.Keys, static_cast<uint32_t>(kAdders * kKeysPerAdder));
    EXPECT_EQ(c.Entries, static_cast<uint32_t>(2 * kAdders * kKeysPerAdder));
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
    uint32_t keys = 0;
    while (Table()->DctIterNext(it) == LEXO_OK) ++keys;
    EXPECT_EQ(keys, c.Keys) << "every key added is walked";
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
}

// One iterator shared by several threads: every step is taken exactly once,
// so the successful nexts add up to the number of keys.
TEST(DctIterThreads, OneIteratorSharedByThreads) {
    constexpr int kKeys = 400;
    constexpr int kThreads = 4;
    TestInstance inst;
    SafeHandle dct = OpenDct(inst);
    for (int j = 0; j < kKeys; ++j) {
        ASSERT_EQ(AddText(dct, KeyOf(j % 3, j), TextOf(j % 3, j), j % 3), LEXO_OK);
    }
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);

    std::atomic<int> steps{0};
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (;;) {
                // Only the count is taken: the buffers are the iterator's and
                // another thread's next may release them.
                uint32_t count = 0;
                ResultCode rc = Table()->DctIterGet(it, nullptr, nullptr, &count, nullptr);
                if (rc == LEXO_OK && count != 1) ++errors;
                rc = Table()->DctIterNext(it);
                if (rc == LEXO_E_ITER_ENDED) break;
                if (rc != LEXO_OK) {
                    ++errors;
                    break;
                }
                ++steps;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(steps.load(), kKeys);
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
}

}  // namespace
