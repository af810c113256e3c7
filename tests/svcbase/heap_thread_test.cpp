// Several threads hammering one heap: the live count ends exact, the handle
// registry agrees with it, and failure injection hands out exactly one
// failure across all threads.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Eight threads share one instance's heap, and the counters they leave behind are compared with
// totals worked out by plain arithmetic. The fixture opens a fresh instance for each test and
// takes the heap pointer from its context. Workers note trouble in atomics, and the main thread
// judges these only after joining, so the live count is read while nothing is running. The last
// test leaves the shared heap alone and has each thread open, use and close instances of its own.
constexpr int kThreads = 8;
// Passed both as the handle's tag and as the expected one, so the checks here turn on address and
// size alone.
constexpr uint32_t kTag = 44892;

class HeapThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A result with the top bit set is a failure; masking lets other success codes through. A
        // fatal assertion here also keeps the test body from running without a heap.
        ASSERT_EQ(svcbase_InstanceOpen(&inst_) & 0x80000000u, 0u);
        RsrcContext* ctx = nullptr;
        ASSERT_EQ(InitRsrcFunction(inst_, &ctx) & 0x80000000u, 0u);
        heap_ = ctx->Heap;
    }
    void TearDown() override {
        svcbase_HeapFailAfter(inst_, -1, 0);
        svcbase_InstanceClose(inst_);
    }
    HostInstance inst_{};
    void* heap_ = nullptr;
};

TEST_F(HeapThreadTest, ConcurrentAllocAndFreeKeepExactCounts) {
    constexpr int kRounds = 2000;
    constexpr size_t kKeep = 50;  // blocks each thread leaves live at the end
    // Sized before the threads start: each worker later assigns only its own element, so the outer
    // vector needs no lock.
    std::vector<std::vector<void*>> kept(kThreads);
    std::atomic<int> badChecks{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> mine;
            for (int i = 0; i < kRounds; ++i) {
                // Sizes run from 0 to 199. Zero does occur (t = 0, i = 0), and since null counts
                // as a bad check, an empty request must still yield a block.
                uint32_t size = static_cast<uint32_t>((i * 7 + t) % 200);
                void* p = nullptr;
                switch (i % 3) {
                    case 0: p = heap_Alloc(heap_, size); break;
                    case 1: p = heap_Calloc(heap_, 1, size); break;
                    // The resize must consume the 4-byte block; one left behind would push the
                    // final live count above 400.
                    default: p = heap_Realloc(heap_, heap_Alloc(heap_, 4), size); break;
                }
                if (p == nullptr) {
                    badChecks.fetch_add(1);
                    continue;
                }
                std::memset(p, t, size);
                if (safeh_HandleCheck(p, kTag, kTag, size) != 0) badChecks.fetch_add(1);
                mine.push_back(p);
                // At 101 blocks the one at index 50 is freed, so frees hit the middle of the
                // allocation history rather than its newest end.
                if (mine.size() > 2 * kKeep) {
                    void* old = mine[mine.size() / 2];
                    mine.erase(mine.begin() + static_cast<long>(mine.size() / 2));
                    heap_Free(heap_, old);
                }
            }
            while (mine.size() > kKeep) {
                heap_Free(heap_, mine.back());
                mine.pop_back();
            }
            kept[t] = mine;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(badChecks.load(), 0);

    uint32_t expected = 0;
    for (const auto& v : kept) expected += static_cast<uint32_t>(v.size());
    // 8 threads times 50 blocks is 400. This guards the next check, which would otherwise accept
    // any matching pair of numbers.
    EXPECT_EQ(expected, static_cast<uint32_t>(kThreads * kKeep));
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), expected);

    // Free the rest from other threads than the ones that allocated them.
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Thread 7 wraps round to list 0, so each list is freed by exactly one thread, and
            // never by the one that filled it.
            for (void* p : kept[(t + 1) % kThreads]) heap_Free(heap_, p);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
}

// Handle checks read the registry without its locks. While other threads
// make it grow and keep shifting its entries (blocks allocated in masses,
// then freed one here and one there), a live block must be found every
// time, at its size, and an interior pointer never.
TEST_F(HeapThreadTest, HandleChecksMeetGrowingAndShiftingRegistry) {
    constexpr int kWatched = 4096;
    constexpr int kWriters = 4;
    std::vector<void*> watched;
    // Sizes are 32 to 95, so the address 16 bytes in, probed below, always lies inside its block.
    for (int i = 0; i < kWatched; ++i) watched.push_back(heap_Alloc(heap_, 32 + i % 64));
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> missed{0}, forged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - kWriters; ++t) {
        threads.emplace_back([&] {
            // Relaxed order is enough because the counter only ends the loop; the watched list is
            // filled before any thread starts and freed after all have joined.
            while (writersLeft.load(std::memory_order_relaxed) != 0) {
                for (int i = 0; i < kWatched; ++i) {
                    auto* p = static_cast<unsigned char*>(watched[i]);
                    if (safeh_HandleCheck(p, kTag, kTag, 32 + i % 64) != 0) missed.fetch_add(1);
                    if (safeh_HandleCheck(p + 16, kTag, kTag, 1) == 0) forged.fetch_add(1);
                }
            }
        });
    }
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> live;
            // The xorshift step below would stay at zero forever from a zero seed; these seeds are
            // non-zero and differ per thread.
            uint32_t x = 2463534242u + t;
            for (int i = 0; i < 20000; ++i) live.push_back(heap_Alloc(heap_, 8));
            for (int i = 0; i < 200000; ++i) {
                x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                void*& slot = live[x % live.size()];
                heap_Free(heap_, slot);
                slot = heap_Alloc(heap_, 8);
            }
            for (void* p : live) heap_Free(heap_, p);
            // Counted down only after the mass free, so the checkers also run while the registry
            // is losing entries.
            writersLeft.fetch_sub(1);
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(missed.load(), 0);
    EXPECT_EQ(forged.load(), 0);
    for (void* p : watched) heap_Free(heap_, p);
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
}

TEST_F(HeapThreadTest, InjectedFailureHappensExactlyOnceAcrossThreads) {
    constexpr int kPerThread = 300;
    constexpr int kSucceedFirst = 1000;
    // Armed before any worker starts, so all 8 * 300 = 2400 requests count: 1000 succeed, one
    // fails, and the remaining 1399 must succeed again.
    svcbase_HeapFailAfter(inst_, kSucceedFirst, 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                void* p = heap_Alloc(heap_, 16);
                if (p == nullptr) failures.fetch_add(1);
                heap_Free(heap_, p);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures.load(), 1);

    // With repeat, every request after the first kSucceedFirst fails.
    svcbase_HeapFailAfter(inst_, kSucceedFirst, 1);
    failures = 0;
    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                void* p = heap_Alloc(heap_, 16);
                if (p == nullptr) failures.fetch_add(1);
                heap_Free(heap_, p);
            }
        });
    }
    for (std::thread& th : threads) th.join();
    // 2400 - 1000 = 1400, which holds only if arming again starts a new count and forgets the
    // requests of the first round.
    EXPECT_EQ(failures.load(), kThreads * kPerThread - kSucceedFirst);
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u);
}

TEST_F(HeapThreadTest, InstancesOpenAndCloseConcurrently) {
    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                HostInstance inst{};
                RsrcContext* ctx = nullptr;
                if (svcbase_InstanceOpen(&inst) != 0 || InitRsrcFunction(inst, &ctx) != 0) {
                    bad.fetch_add(1);
                    continue;
                }
                void* p = heap_Alloc(ctx->Heap, 8);
                // Exactly one, although seven other threads allocate at the same moment: the count
                // must belong to this instance alone.
                if (svcbase_HeapLiveBlocks(inst) != 1) bad.fetch_add(1);
                heap_Free(ctx->Heap, p);
                if (svcbase_InstanceClose(inst) != 0 || InitRsrcFunction(inst, &ctx) != SVCBASE_E_INVALID_INSTANCE) {
                    bad.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
