// The per-thread caches of small blocks: counts stay exact when blocks are
// freed on other threads and when threads end, handle checks see exactly
// the live blocks whichever thread's cache they came from, and failure
// injection still fails exactly the n-th request.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/instance.h"

namespace {

class SmallBlocksTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&inst_)));
        RsrcContext* ctx = nullptr;
        ASSERT_TRUE(Succeeded(InitRsrcFunction(inst_, &ctx)));
        heap_ = ctx->Heap;
    }
    void TearDown() override {
        svcbase_HeapFailAfter(inst_, -1, 0);
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
        svcbase_InstanceClose(inst_);
    }
    HostInstance inst_{};
    void* heap_ = nullptr;
};

TEST_F(SmallBlocksTest, FreedAndInteriorPointersFailTheHandleCheck) {
    for (uint32_t size : {0u, 1u, 24u, 56u, 200u, 300u}) {
        auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_TRUE(Succeeded(safeh_HandleCheck(p, 7, 7, size))) << size;
        EXPECT_TRUE(Failed(safeh_HandleCheck(p, 7, 7, size + 1))) << size;
        EXPECT_TRUE(Failed(safeh_HandleCheck(p + 8, 7, 7, 0))) << size;
        std::memset(p, 0x5A, size);
        heap_Free(heap_, p);
        EXPECT_TRUE(Failed(safeh_HandleCheck(p, 7, 7, 0))) << size;
        // The next block of that size reuses the freed one and is live again.
        auto* q = static_cast<unsigned char*>(heap_Alloc(heap_, size));
        EXPECT_TRUE(Succeeded(safeh_HandleCheck(q, 7, 7, size))) << size;
        heap_Free(heap_, q);
    }
}

TEST_F(SmallBlocksTest, ReallocKeepsTheContentAcrossClasses) {
    auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, 20));
    for (int i = 0; i < 20; ++i) p[i] = static_cast<unsigned char>(i);
    for (uint32_t size : {24u, 40u, 100u, 250u, 5000u, 30u}) {
        p = static_cast<unsigned char*>(heap_Realloc(heap_, p, size));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 20; ++i) ASSERT_EQ(p[i], i) << size;
        EXPECT_TRUE(Succeeded(safeh_HandleCheck(p, 7, 7, size)));
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 1u);
    }
    heap_Free(heap_, p);
}

// Blocks made on one thread and freed on another, by threads that end: the
// heap's count is exact after every step.
TEST_F(SmallBlocksTest, CountsStayExactAcrossThreadsThatEnd) {
    constexpr int kBlocks = 500;
    std::vector<void*> blocks(kBlocks);
    for (int round = 0; round < 4; ++round) {
        std::thread maker([&] {
            for (int i = 0; i < kBlocks; ++i) blocks[i] = heap_Alloc(heap_, 16 + (i % 7) * 24);
        });
        maker.join();
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), uint32_t(kBlocks));
        for (void* b : blocks) EXPECT_TRUE(Succeeded(safeh_HandleCheck(b, 1, 1, 16)));
        std::thread freer([&] {
            for (int i = 0; i < kBlocks; i += 2) heap_Free(heap_, blocks[i]);
        });
        freer.join();
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), uint32_t(kBlocks / 2));
        for (int i = 1; i < kBlocks; i += 2) heap_Free(heap_, blocks[i]);
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
    }
}

TEST_F(SmallBlocksTest, ManyThreadsAllocatingAndFreeingKeepExactCounts) {
    constexpr int kThreads = 8, kRounds = 3000;
    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> kept(kThreads);
    std::atomic<int> bad{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, 8 + (i % 40)));
                if (p == nullptr) {
                    bad.fetch_add(1);
                    continue;
                }
                p[0] = static_cast<unsigned char>(t);
                if (i % 3 == 0) {
                    kept[t].push_back(p);
                } else {
                    if (p[0] != t) bad.fetch_add(1);
                    heap_Free(heap_, p);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    uint32_t expected = 0;
    for (auto& k : kept) expected += static_cast<uint32_t>(k.size());
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), expected);
    // Freed by threads other than the ones that made them.
    std::vector<std::thread> freers;
    for (int t = 0; t < kThreads; ++t) {
        freers.emplace_back([&, t] {
            for (void* p : kept[(t + 1) % kThreads]) heap_Free(heap_, p);
        });
    }
    for (std::thread& th : freers) th.join();
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
}

// With warm caches (free blocks of every size at hand) the injected
// failure still falls on exactly the n-th request.
TEST_F(SmallBlocksTest, InjectedFailureCountsCachedRequestsToo) {
    std::vector<void*> warm;
    for (int i = 0; i < 64; ++i) warm.push_back(heap_Alloc(heap_, 48));
    for (void* p : warm) heap_Free(heap_, p);
    for (int n = 0; n < 6; ++n) {
        svcbase_HeapFailAfter(inst_, n, 0);
        std::vector<void*> got;
        for (int i = 0; i < n; ++i) got.push_back(heap_Alloc(heap_, 48));
        for (void* p : got) EXPECT_NE(p, nullptr) << n;
        EXPECT_EQ(heap_Alloc(heap_, 48), nullptr) << n;
        void* after = heap_Alloc(heap_, 48);
        EXPECT_NE(after, nullptr) << n;
        got.push_back(after);
        for (void* p : got) heap_Free(heap_, p);
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
    }
}

}  // namespace
