// Several threads looking up through one manager while another changes its
// list: every lookup answers from a registered dictionary with that
// dictionary's own data, a dictionary that is never removed always answers,
// and the list and the counts end as the changes left them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/dct.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

constexpr int kDcts = 4;      // dictionary 0 stays registered throughout
constexpr int kKeys = 40;     // per dictionary
constexpr int kLookers = 4;
constexpr int kRounds = 300;  // list changes
constexpr int kLookups = 1500;  // per looker

std::u16string KeyOf(int d, int j) { return U16("k" + std::to_string(d) + "-" + std::to_string(j)); }
std::string TextOf(int d, int j) { return std::to_string(d) + ":" + std::to_string(j); }

TEST(DctMgrThreads, LookupsWhileTheListChanges) {
    TestInstance inst;
    SafeHandle mgr{};
    ASSERT_EQ(Table()->DctMgrOpen(inst, &mgr), LEXO_OK);
    SafeHandle dcts[kDcts];
    for (int d = 0; d < kDcts; ++d) {
        dcts[d] = OpenDct(inst);
        for (int j = 0; j < kKeys; ++j) {
            ASSERT_EQ(AddText(dcts[d], KeyOf(d, j), TextOf(d, j)), LEXO_OK);
        }
        ASSERT_EQ(AddText(dcts[d], u"shared", std::to_string(d)), LEXO_OK);
        ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[d], 0), LEXO_OK);
    }
    auto indexOf = [&](SafeHandle h) {
        for (int d = 0; d < kDcts; ++d)
            if (h.Pointer == dcts[d].Pointer && h.Tag == dcts[d].Tag) return d;
        return -1;
    };

    std::atomic<int> errors{0};
    auto changer = [&] {
        uint32_t seed = 7;
        for (int r = 0; r < kRounds; ++r) {
            seed = seed * 1103515245u + 12345u;
            const int d = 1 + static_cast<int>((seed >> 8) % (kDcts - 1));
            if (Table()->DctMgrRemove(mgr, dcts[d]) != LEXO_OK) ++errors;
            std::this_thread::yield();
            if (Table()->DctMgrAdd(mgr, dcts[d], (seed >> 4) & 1) != LEXO_OK) ++errors;
            if (Table()->DctMgrMoveToTop(mgr, dcts[(seed >> 12) % kDcts]) != LEXO_OK) ++errors;
        }
    };
    auto looker = [&](int t) {
        uint32_t seed = 1000u + static_cast<uint32_t>(t);
        for (int i = 0; i < kLookups; ++i) {
            seed = seed * 1103515245u + 12345u;
            const int d = static_cast<int>((seed >> 8) % kDcts);
            const int j = static_cast<int>((seed >> 16) % kKeys);
            const bool shared = (seed & 7) == 0;
            DctEntry* entries = nullptr;
            uint32_t count = 0;
            SafeHandle answer{};
            ResultCode rc = Table()->DctMgrLookup(mgr, shared ? u"shared" : W(KeyOf(d, j)), nullptr, &entries,
                                                  &count, &answer);
            if (rc == LEXO_E_NOT_FOUND) {
                // Only a dictionary that the changer takes out can be missing.
                if (shared || d == 0 || entries != nullptr || count != 0 || answer.Pointer != nullptr) ++errors;
                continue;
            }
            if (rc != LEXO_OK || count != 1) {
                ++errors;
                continue;
            }
            const int from = indexOf(answer);
            const std::string text = Texts(entries, count)[0];
            if (shared ? (from < 0 || text != std::to_string(from)) : (from != d || text != TextOf(d, j))) ++errors;
            if (Table()->DctFreeData(answer, entries, count) != LEXO_OK) ++errors;
            if ((i & 63) == 0) {
                uint32_t n = 0;
                if (Table()->DctMgrGetList(mgr, nullptr, &n) != LEXO_OK || n < 1 || n > kDcts) ++errors;
            }
        }
    };

    std::vector<std::thread> threads;
    threads.emplace_back(changer);
    for (int t = 0; t < kLookers; ++t) threads.emplace_back(looker, t);
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);

    uint32_t n = 0;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, nullptr, &n), LEXO_OK);
    EXPECT_EQ(n, static_cast<uint32_t>(kDcts)) << "every dictionary removed was added back";
    for (int d = 0; d < kDcts; ++d) {
        EXPECT_EQ(DctRecord(dcts[d])->RegisterCount, 1);
    }
    ASSERT_EQ(Table()->DctMgrClose(mgr), LEXO_OK);
    for (SafeHandle d : dcts) {
        EXPECT_EQ(Table()->DctClose(d), LEXO_OK);
    }
}

// Several managers sharing dictionaries, each changed by its own thread:
// RegisterCount, changed under the dictionary's lock from all of them, ends
// equal to the number of managers holding each dictionary.
TEST(DctMgrThreads, RegisterCountsFromSeveralManagers) {
    constexpr int kManagers = 4;
    constexpr int kChanges = 400;
    TestInstance inst;
    SafeHandle dcts[3];
    for (SafeHandle& d : dcts) d = OpenDct(inst);
    SafeHandle mgrs[kManagers];
    for (SafeHandle& m : mgrs) {
        ASSERT_EQ(Table()->DctMgrOpen(inst, &m), LEXO_OK);
    }

    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kManagers; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kChanges; ++i) {
                for (SafeHandle d : dcts)
                    if (Table()->DctMgrAdd(mgrs[t], d, i & 1) != LEXO_OK) ++errors;
                for (SafeHandle d : dcts)
                    if (Table()->DctMgrRemove(mgrs[t], d) != LEXO_OK) ++errors;
            }
            // Manager t ends holding dictionaries 0 to t (at most all three).
            for (int d = 0; d < 3 && d <= t; ++d)
                if (Table()->DctMgrAdd(mgrs[t], dcts[d], 0) != LEXO_OK) ++errors;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(errors.load(), 0);
    // Dictionary d is held by the managers t >= d.
    for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(DctRecord(dcts[d])->RegisterCount, kManagers - d);
    }
    for (SafeHandle m : mgrs) {
        ASSERT_EQ(Table()->DctMgrClose(m), LEXO_OK);
    }
    for (SafeHandle d : dcts) {
        EXPECT_EQ(Table()->DctClose(d), LEXO_OK);
    }
}

}  // namespace
