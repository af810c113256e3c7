// Locks on one thread: re-entrant holds, validation of open, closed, forged
// and wrong-tag records, and the refusals that need a second thread.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <thread>

namespace {

constexpr uint32_t kTag = 44893;
constexpr uint32_t kOtherTag = 44892;

bool Ok(ResultCode rc) { return (rc & 0x80000000u) == 0; }

class LockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Ok(svcbase_InstanceOpen(&inst_)));
        ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &lock_)));
    }
    void TearDown() override {
        srvspi_SecClose(&lock_);
        svcbase_InstanceClose(inst_);
    }
    HostInstance inst_{};
    LockRecord lock_{};
};

TEST_F(LockTest, ReentrantHoldsMustBeReleasedAsOftenAsTaken) {
    ASSERT_TRUE(Ok(srvspi_SecLock(lock_)));
    ASSERT_TRUE(Ok(srvspi_SecLock(lock_)));
    const LockRecord copy = lock_;
    ASSERT_TRUE(Ok(srvspi_SecLock(copy))) << "a copy names the same lock";

    auto tryFromOtherThread = [&] {
        ResultCode rc = 0;
        std::thread t([&] { rc = srvspi_SecUnlock(lock_); });
        t.join();
        return rc;
    };
    EXPECT_EQ(tryFromOtherThread(), SVCBASE_E_INVALID_LOCK) << "unlock by a thread that does not hold it";

    EXPECT_TRUE(Ok(srvspi_SecUnlock(lock_)));
    EXPECT_TRUE(Ok(srvspi_SecUnlock(copy)));
    EXPECT_TRUE(Ok(srvspi_SecUnlock(lock_)));
    EXPECT_EQ(srvspi_SecUnlock(lock_), SVCBASE_E_INVALID_LOCK) << "one unlock too many";

    // Released for real: another thread can take and give it back.
    ResultCode taken = 0, given = 0;
    std::thread t([&] {
        taken = srvspi_SecLock(lock_);
        given = srvspi_SecUnlock(lock_);
    });
    t.join();
    EXPECT_TRUE(Ok(taken));
    EXPECT_TRUE(Ok(given));
}

TEST_F(LockTest, ValidateAcceptsOnlyOpenLocksOfTheTag) {
    EXPECT_TRUE(Ok(srvspi_SecValidate(lock_, kTag)));
    EXPECT_EQ(srvspi_SecValidate(lock_, kOtherTag), SVCBASE_E_INVALID_LOCK);

    const LockRecord zero{};
    EXPECT_EQ(srvspi_SecValidate(zero, 0), SVCBASE_E_INVALID_LOCK);
    for (int word = 0; word < 4; ++word) {
        LockRecord forged = lock_;
        forged.Word[word] ^= 0x10u;
        EXPECT_EQ(srvspi_SecValidate(forged, kTag), SVCBASE_E_INVALID_LOCK) << "word " << word;
        EXPECT_EQ(srvspi_SecLock(forged), SVCBASE_E_INVALID_LOCK) << "word " << word;
        EXPECT_EQ(srvspi_SecUnlock(forged), SVCBASE_E_INVALID_LOCK) << "word " << word;
    }
    LockRecord farAway = lock_;
    farAway.Word[0] = 0xFFFFFFF0u;  // a slot that was never handed out
    EXPECT_EQ(srvspi_SecValidate(farAway, kTag), SVCBASE_E_INVALID_LOCK);
}

TEST_F(LockTest, ClosedRecordsAndTheirCopiesFail) {
    const LockRecord copy = lock_;
    ASSERT_TRUE(Ok(srvspi_SecClose(&lock_)));
    EXPECT_EQ(srvspi_SecValidate(copy, kTag), SVCBASE_E_INVALID_LOCK);
    EXPECT_EQ(srvspi_SecLock(copy), SVCBASE_E_INVALID_LOCK);
    EXPECT_EQ(srvspi_SecUnlock(copy), SVCBASE_E_INVALID_LOCK);
    LockRecord again = copy;
    EXPECT_EQ(srvspi_SecClose(&again), SVCBASE_E_INVALID_LOCK);
    EXPECT_EQ(srvspi_SecValidate(lock_, kTag), SVCBASE_E_INVALID_LOCK);

    // New locks reuse slots; the old record must not come back to life.
    for (int i = 0; i < 8; ++i) {
        LockRecord fresh{};
        ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &fresh)));
        EXPECT_TRUE(Ok(srvspi_SecValidate(fresh, kTag)));
        EXPECT_EQ(srvspi_SecValidate(copy, kTag), SVCBASE_E_INVALID_LOCK);
        ASSERT_TRUE(Ok(srvspi_SecClose(&fresh)));
    }
    ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &lock_)));  // for TearDown
}

TEST_F(LockTest, CloseWhileHeldReleasesIt) {
    // The destruction sequence closes a lock its thread may still hold.
    ASSERT_TRUE(Ok(srvspi_SecLock(lock_)));
    ASSERT_TRUE(Ok(srvspi_SecLock(lock_)));
    ASSERT_TRUE(Ok(srvspi_SecClose(&lock_)));
    // The slot is free again: a new lock there is immediately available to
    // another thread.
    LockRecord next{};
    ASSERT_TRUE(Ok(srvspi_SecOpen(inst_, kTag, &next)));
    ResultCode taken = 0;
    std::thread t([&] {
        taken = srvspi_SecLock(next);
        srvspi_SecUnlock(next);
    });
    t.join();
    EXPECT_TRUE(Ok(taken));
    lock_ = next;
}

TEST_F(LockTest, OpenNeedsAnOpenInstanceAndARecord) {
    EXPECT_EQ(srvspi_SecOpen(inst_, kTag, nullptr), SVCBASE_E_NULL_POINTER);
    EXPECT_EQ(srvspi_SecClose(nullptr), SVCBASE_E_NULL_POINTER);
    HostInstance closed{};
    ASSERT_TRUE(Ok(svcbase_InstanceOpen(&closed)));
    ASSERT_TRUE(Ok(svcbase_InstanceClose(closed)));
    LockRecord untouched{{1, 2, 3, 4}};
    EXPECT_EQ(srvspi_SecOpen(closed, kTag, &untouched), SVCBASE_E_INVALID_INSTANCE);
    EXPECT_EQ(untouched.Word[0], 1u);
    EXPECT_EQ(untouched.Word[3], 4u);

    // A lock outlives nothing of its instance: closing the instance does not
    // close locks that objects still hold.
    EXPECT_TRUE(Ok(srvspi_SecValidate(lock_, kTag)));
}

}  // namespace
