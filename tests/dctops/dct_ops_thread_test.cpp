// Threads on one dictionary: readers beside a writer and closers, and
// closes racing every kind of operation. Run under ThreadSanitizer (and
// AddressSanitizer in the sanitizer build): any use of a freed record, any
// unordered access, fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/edit_dct.h"
#include "support/dct_builder.h"
#include "support/instance.h"

namespace {

const LexoInterface* T() { return Table(); }

// Readers and writer share these 64 keys, few enough that a lookup can meet a key the writer is
// replacing.
constexpr int kKeys = 64;

std::u16string Key(int i) { return U16("key" + std::to_string(i)); }
// The dot closes the key number, so IsValueOf can't take one key for another: "v12.3" starts with
// "v12." but not with "v1.".
std::string Value(int i, int round) { return "v" + std::to_string(i) + "." + std::to_string(round); }
// Values a reader may see for key i: any round's, but always whole.
bool IsValueOf(const std::string& text, int i) { return text.rfind("v" + std::to_string(i) + ".", 0) == 0; }

// Readers look keys up (directly and through a manager) while a writer
// replaces them, one at a time, by removing and adding, and closers keep
// trying to close the registered dictionary. A reader finds a key either
// absent (between the remove and the add) or with exactly one whole value.
TEST(DctOpsThreads, ReadersSeeWholeChangesBesideAWriterAndClosers) {
    TestInstance inst;
    SafeHandle dct = OpenDct(inst);
    // Round 0 fills the dictionary before any thread starts, so the writer's first remove of each
    // key has something to take.
    for (int i = 0; i < kKeys; ++i) ASSERT_TRUE(Succeeded(AddText(dct, Key(i), Value(i, 0))));
    SafeHandle mgr{};
    ASSERT_TRUE(Succeeded(T()->DctMgrOpen(inst, &mgr)));
    // This registration is what makes DctClose answer LEXO_E_STILL_REGISTERED. It has to be in
    // place before the closing thread starts, or the first close would succeed under the readers.
    ASSERT_TRUE(Succeeded(T()->DctMgrAdd(mgr, dct, 0)));

    std::atomic<bool> stop{false};
    // The threads only count; the expectations run after the joins, when the numbers no longer
    // change.
    std::atomic<long> lookups{0}, torn{0}, failures{0}, closesGranted{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            for (int n = 0; !stop.load(); ++n) {
                // 7 and 64 share no factor, so 64 steps visit every key once: reader 0 goes 0, 7,
                // 14 and so on. Since n also picks the lookup path, reader 0 asks for odd keys
                // directly and even ones through the manager, and reader 1 the other way round.
                const int i = (n * 7 + r) % kKeys;
                const std::u16string key = Key(i);
                DctEntry* entries = nullptr;
                uint32_t count = 0;
                SafeHandle answer{};
                ResultCode rc = (n & 1) ? T()->DctLookup(dct, W(key), nullptr, &entries, &count)
                                        : T()->DctMgrLookup(mgr, W(key), nullptr, &entries, &count, &answer);
                // This is the gap between the writer's remove and add. There is nothing to give
                // back in this case.
                if (rc == LEXO_E_NOT_FOUND) continue;
                if (Failed(rc)) {
                    failures.fetch_add(1);
                    continue;
                }
                // Texts makes its own strings, so it must run before DctFreeData below releases
                // the entries.
                std::vector<std::string> texts = Texts(entries, count);
                // Two entries would mean that the old and the new value were visible together; a
                // wrong prefix would mean mixed or foreign data.
                if (texts.size() != 1 || !IsValueOf(texts[0], i)) torn.fetch_add(1);
                // The manager holds only this dictionary, so results from both lookup paths can be
                // given back through dct.
                T()->DctFreeData(dct, entries, count);
                lookups.fetch_add(1);
            }
        });
    }
    // Any answer but LEXO_E_STILL_REGISTERED is counted, so a close that fails for another reason
    // fails the test too.
    threads.emplace_back([&] {
        while (!stop.load()) {
            ResultCode rc = T()->DctClose(dct);
            if (rc != LEXO_E_STILL_REGISTERED) closesGranted.fetch_add(1);
            std::this_thread::yield();
        }
    });
    constexpr int kRounds = 40;
    std::thread writer([&] {
        for (int round = 1; round <= kRounds; ++round) {
            for (int i = 0; i < kKeys; ++i) {
                // No other thread changes keys, so the remove must find its key, and even
                // LEXO_E_NOT_FOUND counts as a failure here.
                if (Failed(T()->DctRemove(dct, W(Key(i))))) failures.fetch_add(1);
                if (Failed(AddText(dct, Key(i), Value(i, round)))) failures.fetch_add(1);
            }
        }
    });
    // The writer ends by itself after its rounds, while the other threads run until stop is set.
    // Joining them before that would hang.
    writer.join();
    stop.store(true);
    for (std::thread& t : threads) t.join();

    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(closesGranted.load(), 0);
    // Without a single successful lookup the zero counts above would prove nothing.
    EXPECT_GT(lookups.load(), 0);
    Counts c = DctCounts(dct);
    // One entry per key shows that each add replaced the old value and didn't chain behind it.
    EXPECT_EQ(c.Keys, uint32_t(kKeys));
    EXPECT_EQ(c.Entries, uint32_t(kKeys));
    for (int i = 0; i < kKeys; ++i) EXPECT_EQ(LookupTexts(dct, Key(i)), std::vector<std::string>{Value(i, kRounds)});
    // The manager goes first: while it holds the dictionary, DctClose is refused.
    ASSERT_TRUE(Succeeded(T()->DctMgrClose(mgr)));
    EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
}

// Each round opens a dictionary, lets workers use it in every way (lookups,
// info, listing, binary and text write-out, iterators, adds) and lets two
// closers race them and each other: exactly one close succeeds, the other
// is refused, and every operation either completes or is refused with the
// dead handle's code. Nothing is leaked.
TEST(DctOpsThreads, ClosesRacingOperationsAreRefusedOrWait) {
    TestInstance inst;
    constexpr int kRounds = 30;
    long completed = 0;
    for (int round = 0; round < kRounds; ++round) {
        SafeHandle dct = OpenDct(inst);
        for (int i = 0; i < 8; ++i) ASSERT_TRUE(Succeeded(AddText(dct, Key(i), Value(i, 0))));
        std::atomic<int> closed{0}, refusedOther{0}, unexpected{0};
        std::atomic<long> done{0};
        std::atomic<bool> go{false};
        // Sorts the answers: success and not-found are completed work, a dead handle or an open
        // iterator is an allowed refusal, and anything else is counted as unexpected.
        auto usable = [&](ResultCode rc) {
            if (Succeeded(rc) || rc == LEXO_E_NOT_FOUND) return true;
            if (rc != SVCBASE_E_INVALID_HANDLE && rc != LEXO_E_ITER_OPEN) unexpected.fetch_add(1);
            return false;
        };
        std::vector<std::thread> threads;
        for (int w = 0; w < 4; ++w) {
            threads.emplace_back([&, w] {
                while (!go.load()) std::this_thread::yield();
                // The loop has no limit of its own. A worker leaves when it sees
                // SVCBASE_E_INVALID_HANDLE, so the round can end only once a closer has succeeded.
                for (int n = 0;; ++n) {
                    ResultCode rc = 0;
                    // Adding w starts the workers on different operations: at n = 0 worker 0 looks
                    // up while worker 3 opens an iterator.
                    switch ((n + w) % 5) {
                        case 0: {
                            DctEntry* e = nullptr;
                            uint32_t c = 0;
                            rc = T()->DctLookup(dct, W(Key(n % 8)), nullptr, &e, &c);
                            // Closed meanwhile (the host raced itself): the
                            // result can no longer be given back through the
                            // table, so it is freed as the dictionary would.
                            if (Succeeded(rc) && Failed(T()->DctFreeData(dct, e, c)))
                                EditDct_FreeData(inst.rsrc(), e, c);
                            break;
                        }
                        case 1: {
                            DctInfo info{};
                            rc = T()->DctGetInfo(dct, &info);
                            // The close can also fall between these two calls. The three strings
                            // are separate heap blocks and are then freed one by one.
                            if (Succeeded(rc) && Failed(T()->DctFreeInfo(dct, &info))) {
                                heap_Free(inst.heap(), const_cast<LexoWChar*>(info.Name));
                                heap_Free(inst.heap(), const_cast<LexoWChar*>(info.Description));
                                heap_Free(inst.heap(), const_cast<LexoWChar*>(info.ExtraInfo));
                            }
                            break;
                        }
                        case 2: {
                            uint32_t size = 0;
                            // No buffer is passed, so there is nothing to give back whatever the
                            // answer.
                            rc = T()->DctWriteBinary(dct, nullptr, &size, 0);
                            break;
                        }
                        case 3: {
                            SafeHandle it{};
                            rc = T()->DctIterOpen(inst, dct, &it);
                            // While this iterator is open DctClose answers LEXO_E_ITER_OPEN, so
                            // the dictionary can't go away in between and the iterator's own close
                            // must succeed.
                            if (Succeeded(rc)) {
                                const LexoWChar* k = nullptr;
                                T()->DctIterGet(it, &k, nullptr, nullptr, nullptr);
                                T()->DctIterNext(it);
                                if (Failed(T()->DctIterClose(it))) unexpected.fetch_add(1);
                            }
                            break;
                        }
                        case 4:
                            // Each worker adds to a key of its own, 8 to 11, outside the keys 0 to
                            // 7 that the lookups use.
                            rc = AddText(dct, Key(8 + w), "w");
                            break;
                    }
                    if (!usable(rc)) {
                        if (rc == SVCBASE_E_INVALID_HANDLE) return;
                        continue;
                    }
                    done.fetch_add(1);
                }
            });
        }
        for (int c = 0; c < 2; ++c) {
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                // These yields give the workers a chance to get into their operations before the
                // first close arrives.
                for (int spin = 0; spin < 200; ++spin) std::this_thread::yield();
                for (;;) {
                    ResultCode rc = T()->DctClose(dct);
                    if (Succeeded(rc)) {
                        closed.fetch_add(1);
                        return;
                    }
                    if (rc == SVCBASE_E_INVALID_HANDLE) {
                        refusedOther.fetch_add(1);
                        return;
                    }
                    // An open iterator is a passing state, so the closer tries again; the other
                    // outcomes end it.
                    if (rc != LEXO_E_ITER_OPEN) {
                        unexpected.fetch_add(1);
                        return;
                    }
                    std::this_thread::yield();
                }
            });
        }
        go.store(true);
        for (std::thread& t : threads) t.join();
        // The winner's close retires the handle, so the second closer must find it dead and not
        // succeed again.
        EXPECT_EQ(closed.load(), 1) << "round " << round;
        EXPECT_EQ(refusedOther.load(), 1) << "round " << round;
        EXPECT_EQ(unexpected.load(), 0) << "round " << round;
        completed += done.load();
        // The instance serves all rounds, so a block left by one would spoil the count of the
        // next. The assertion stops at the first round that leaks.
        ASSERT_EQ(inst.live(), 0u) << "round " << round;
    }
    EXPECT_GT(completed, 0);
}

// Iterators and managers closed from two threads while others use them.
TEST(DctOpsThreads, IteratorAndManagerClosesRace) {
    TestInstance inst;
    SafeHandle dct = OpenDct(inst);
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(Succeeded(AddText(dct, Key(i), Value(i, 0))));
    for (int round = 0; round < 30; ++round) {
        // Iterator and manager are new in each round, while the dictionary stays open throughout.
        SafeHandle it{}, mgr{};
        ASSERT_TRUE(Succeeded(T()->DctIterOpen(inst, dct, &it)));
        ASSERT_TRUE(Succeeded(T()->DctMgrOpen(inst, &mgr)));
        ASSERT_TRUE(Succeeded(T()->DctMgrAdd(mgr, dct, 0)));
        std::atomic<int> itClosed{0}, mgrClosed{0}, unexpected{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < 2; ++w) {
            threads.emplace_back([&] {
                for (;;) {
                    ResultCode a = T()->DctIterNext(it);
                    // With 8 keys the end comes up often. From here a holds the reset's answer,
                    // which may already be the dead handle's code if a closer came in between.
                    if (a == LEXO_E_ITER_ENDED) a = T()->DctIterReset(it);
                    DctEntry* e = nullptr;
                    uint32_t c = 0;
                    SafeHandle answer{};
                    ResultCode b = T()->DctMgrLookup(mgr, W(Key(1)), nullptr, &e, &c, &answer);
                    // The result goes back through the dictionary that answered, not the manager.
                    // That works even if the manager was closed since the lookup, because no one
                    // closes the dictionary during the rounds.
                    if (Succeeded(b)) T()->DctFreeData(answer, e, c);
                    const bool aDead = a == SVCBASE_E_INVALID_HANDLE, bDead = b == SVCBASE_E_INVALID_HANDLE;
                    // Key 1 is never removed, so LEXO_E_NOT_FOUND from the manager would count as
                    // unexpected too.
                    if ((Failed(a) && !aDead) || (Failed(b) && !bDead)) unexpected.fetch_add(1);
                    // A worker stays until both handles are dead, so it goes on using the one that
                    // outlives the other.
                    if (aDead && bDead) return;
                }
            });
        }
        for (int c = 0; c < 2; ++c) {
            threads.emplace_back([&] {
                std::this_thread::yield();
                // Both closers try both handles once. The iterator and the manager may be won by
                // different threads, but each by exactly one.
                if (Succeeded(T()->DctIterClose(it))) itClosed.fetch_add(1);
                if (Succeeded(T()->DctMgrClose(mgr))) mgrClosed.fetch_add(1);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(itClosed.load(), 1);
        EXPECT_EQ(mgrClosed.load(), 1);
        EXPECT_EQ(unexpected.load(), 0);
    }
    // This succeeds only if the rounds left no iterator open and no manager holding the
    // dictionary.
    EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
}

}  // namespace
