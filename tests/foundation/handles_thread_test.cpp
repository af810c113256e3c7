#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "foundation/handles.h"
#include "support/instance.h"

namespace {

// Several threads take one object lock re-entrantly; the counter it guards
// must come out exact.
TEST(HandlesThreads, ReentrantLockSerialisesThreads) {
    TestInstance inst;
    LockRecord lock;
    ASSERT_TRUE(Succeeded(srvspi_SecOpen(inst, LEXO_TAG_DCT, &lock)));
    long counter = 0;
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                LockScope outer(lock);
                ASSERT_TRUE(outer.Held());
                LockScope inner(lock);
                ASSERT_TRUE(inner.Held());
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, long(kThreads) * kRounds);
    EXPECT_TRUE(Succeeded(srvspi_SecClose(&lock)));
}

}  // namespace
