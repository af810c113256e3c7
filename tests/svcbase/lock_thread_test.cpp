// Threads contending on one lock: mutual exclusion with re-entrant takes,
// and closing a lock that others are waiting for.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kTag = 56613;
constexpr int kThreads = 8;

bool Ok(ResultCode rc) { return (rc & 0x80000000u) == 0; }

class LockThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Ok(svcbase_InstanceOpen(&inst_))); }
    void TearDown() override { svcbase_InstanceClose(inst_); }
    HostInstance inst_{};
};

TEST_F(LockThreadTest, ReentrantHoldsExcludeOtherThreads) {
    LockRecord lock{};
    ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &lock)));
    constexpr int kRounds = 5000;
    // Deliberately not atomic: the lock alone must protect it (TSan checks).
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                if (!Ok(srvspi_SecLock(lock))) failures.fetch_add(1);
                if (inside.fetch_add(1) != 0) failures.fetch_add(1);
                if (!Ok(srvspi_SecLock(lock))) failures.fetch_add(1);  // re-entrant take
                ++counter;
                if (!Ok(srvspi_SecValidate(lock, kTag))) failures.fetch_add(1);
                if (!Ok(srvspi_SecUnlock(lock))) failures.fetch_add(1);
                ++counter;  // still held once
                inside.fetch_sub(1);
                if (!Ok(srvspi_SecUnlock(lock))) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter, 2L * kThreads * kRounds);
    EXPECT_TRUE(Ok(srvspi_SecClose(&lock)));
}

TEST_F(LockThreadTest, ManyLocksOpenedAndClosedConcurrently) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                LockRecord lock{};
                const uint32_t tag = 1000u + static_cast<uint32_t>(t);
                if (!Ok(srvspi_SecOpen(inst_, tag, &lock))) {
                    failures.fetch_add(1);
                    continue;
                }
                const LockRecord copy = lock;
                if (!Ok(srvspi_SecLock(lock)) || !Ok(srvspi_SecValidate(lock, tag)) || !Ok(srvspi_SecUnlock(lock))) {
                    failures.fetch_add(1);
                }
                if (!Ok(srvspi_SecClose(&lock))) failures.fetch_add(1);
                // Its slot may already serve another thread's lock: the old
                // record must still be refused.
                if (srvspi_SecValidate(copy, tag) != SVCBASE_E_INVALID_LOCK) failures.fetch_add(1);
                if (srvspi_SecLock(copy) != SVCBASE_E_INVALID_LOCK) failures.fetch_add(1);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(LockThreadTest, CloseWaitsForTheHolderAndRefusesWaiters) {
    LockRecord lock{};
    ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &lock)));
    ASSERT_TRUE(Ok(srvspi_SecLock(lock)));
    const LockRecord copy = lock;

    // Waiters block on the held lock; when it is closed they must get a
    // failure, never the lock.
    std::atomic<int> started{0};
    std::atomic<int> granted{0};
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t) {
        waiters.emplace_back([&] {
            started.fetch_add(1);
            ResultCode rc = srvspi_SecLock(copy);
            if (Ok(rc)) {
                granted.fetch_add(1);
                srvspi_SecUnlock(copy);
            }
        });
    }
    while (started.load() < 4) std::this_thread::yield();
    // The waiters are blocked or about to be; closing now (while this
    // thread holds the lock) either refuses them or, if one was not yet
    // waiting, refuses it on its validation.
    ASSERT_TRUE(Ok(srvspi_SecClose(&lock)));
    for (std::thread& th : waiters) th.join();
    EXPECT_EQ(granted.load(), 0);
}

TEST_F(LockThreadTest, CloseByAnotherThreadWaitsForTheHolder) {
    LockRecord lock{};
    ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &lock)));
    ASSERT_TRUE(Ok(srvspi_SecLock(lock)));
    LockRecord closerCopy = lock;
    std::atomic<bool> closing{false};
    std::atomic<bool> released{false};
    bool releasedBeforeClose = false;
    ResultCode closed = 0;
    std::thread closer([&] {
        closing = true;
        closed = srvspi_SecClose(&closerCopy);
        releasedBeforeClose = released.load();
    });
    while (!closing.load()) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();  // let the closer reach the lock
    // Still ours while the closer waits.
    EXPECT_TRUE(Ok(srvspi_SecLock(lock)));
    EXPECT_TRUE(Ok(srvspi_SecUnlock(lock)));
    released = true;
    EXPECT_TRUE(Ok(srvspi_SecUnlock(lock)));
    closer.join();
    EXPECT_TRUE(Ok(closed));
    EXPECT_TRUE(releasedBeforeClose) << "close went ahead while another thread held the lock";
    EXPECT_EQ(srvspi_SecValidate(lock, kTag), SVCBASE_E_INVALID_LOCK);
}

}  // namespace
