/*
 * Threads increment a plain, non-atomic counter through nested holds on one handle, so a lost
 * update shows up as a wrong total.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/handles.h"
#include "support/instance.h"

namespace {

struct Counter {
    long Value;
};

// Several threads take one object exclusively and re-entrantly (and shared
// inside that); the counter it guards must come out exact.
TEST(HandlesThreads, ReentrantHoldSerialisesThreads) {
    TestInstance inst;
    LockRecord lock;
    ASSERT_TRUE(Succeeded(srvspi_SecOpen(inst, LEXO_TAG_DCT, &lock)));
    Counter counter{0};
    SafeHandle h = Handle_Null();
    ASSERT_TRUE(Succeeded(Handle_Issue(lock, &counter, 0, &h)));
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Hold<Counter> outer(h, LEXO_TAG_DCT, HoldMode::Exclusive);
                // Inside the lambda a failed ASSERT ends only its own thread, and the total then
                // falls short as well.
                ASSERT_TRUE(outer.Held());
                Hold<Counter> inner(h, LEXO_TAG_DCT, HoldMode::Shared);
                ASSERT_TRUE(inner.Held());
                ++inner->Value;
            }
        });
    }
    for (auto& t : threads) t.join();
    // 6 threads of 2000 rounds give 12000.
    EXPECT_EQ(counter.Value, long(kThreads) * kRounds);
    // The counter lives on the stack, so closing the lock is the whole teardown, and it also kills
    // the handle.
    EXPECT_TRUE(Succeeded(srvspi_SecClose(&lock)));
    EXPECT_TRUE(Failed(Handle_Check(h, LEXO_TAG_DCT, nullptr)));
}

}  // namespace
