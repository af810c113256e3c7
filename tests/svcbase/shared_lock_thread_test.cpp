// The shared mode of the host locks across threads: readers hold a lock at
// the same time, writers exclude them and each other, and a close waits for
// readers and then refuses everyone.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/instance.h"

namespace {

constexpr uint32_t kTag = 0xAF5C;

class SharedLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&inst_)));
        ASSERT_TRUE(Succeeded(srvspi_SecOpen(inst_, kTag, &lock_)));
    }
    void TearDown() override {
        srvspi_SecClose(&lock_);
        svcbase_InstanceClose(inst_);
    }
    HostInstance inst_{};
    LockRecord lock_{};
};

// A second reader gets in while the first still holds the lock (the first
// waits for it, with a bounded patience, before it lets go).
TEST_F(SharedLockTest, ReadersHoldTheLockTogether) {
    std::atomic<bool> firstHolds{false}, secondDone{false};
    bool secondGotInWhileFirstHeld = false;
    std::thread first([&] {
        ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));
        firstHolds = true;
        for (long spin = 0; !secondDone.load() && spin < 50000000; ++spin) std::this_thread::yield();
        firstHolds = false;
        EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
    });
    while (!firstHolds.load()) std::this_thread::yield();
    ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));
    secondGotInWhileFirstHeld = firstHolds.load();
    EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
    secondDone = true;
    first.join();
    EXPECT_TRUE(secondGotInWhileFirstHeld);
}

// Writers keep two words equal, changing them one after the other; readers
// under the shared lock must never see them differ, and no update is lost.
TEST_F(SharedLockTest, WritersExcludeReadersAndEachOther) {
    long a = 0, b = 0;
    std::atomic<bool> stop{false};
    std::atomic<long> torn{0}, reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));
                // Nested shared holds and the plain exclusive lock's unlock
                // both count on the same hold.
                ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));
                if (a != b) torn.fetch_add(1);
                EXPECT_EQ(srvspi_SecLock(lock_), SVCBASE_E_LOCK_UPGRADE);
                EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
                EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
                reads.fetch_add(1);
            }
        });
    }
    constexpr int kWriters = 3, kRounds = 2000;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_TRUE(Succeeded(srvspi_SecLock(lock_)));
                ++a;
                ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));  // a reader inside the writer
                ++b;
                EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
                EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
            }
        });
    }
    for (std::thread& t : writers) t.join();
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(a, long(kWriters) * kRounds);
    EXPECT_EQ(b, a);
    EXPECT_GT(reads.load(), 0);
}

// A close from a thread that holds nothing waits for the readers; readers
// that come later are refused.
TEST_F(SharedLockTest, CloseWaitsForReadersThenRefusesThem) {
    ASSERT_TRUE(Succeeded(srvspi_SecLockShared(lock_)));
    std::atomic<bool> closing{false};
    bool releasedBeforeClose = false;
    std::atomic<bool> released{false};
    LockRecord copy = lock_;
    std::thread closer([&] {
        closing = true;
        EXPECT_TRUE(Succeeded(srvspi_SecClose(&copy)));
        releasedBeforeClose = released.load();
    });
    while (!closing.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    released = true;
    EXPECT_TRUE(Succeeded(srvspi_SecUnlock(lock_)));
    closer.join();
    EXPECT_TRUE(releasedBeforeClose) << "close went ahead while a reader held the lock";
    EXPECT_EQ(srvspi_SecLockShared(lock_), SVCBASE_E_INVALID_LOCK);
    EXPECT_EQ(srvspi_SecValidate(lock_, kTag), SVCBASE_E_INVALID_LOCK);
}

}  // namespace
