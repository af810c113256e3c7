// The instance heap: accounting, alignment, zeroing, reallocation that keeps
// the old block on failure, and the exact semantics of failure injection.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

class HeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(svcbase_InstanceOpen(&inst_) & 0x80000000u, 0u);
        RsrcContext* ctx = nullptr;
        ASSERT_EQ(InitRsrcFunction(inst_, &ctx) & 0x80000000u, 0u);
        heap_ = ctx->Heap;
    }
    void TearDown() override {
        svcbase_HeapFailAfter(inst_, -1, 0);
        EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u) << "the test leaked blocks";
        svcbase_InstanceClose(inst_);
    }
    uint32_t Live() const { return svcbase_HeapLiveBlocks(inst_); }

    HostInstance inst_{};
    void* heap_ = nullptr;
};

TEST_F(HeapTest, CountsLiveBlocksAndAligns) {
    std::vector<void*> blocks;
    std::set<void*> distinct;
    for (uint32_t size : {0u, 0u, 1u, 3u, 16u, 17u, 100u, 4096u, 100000u}) {
        void* p = heap_Alloc(heap_, size);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
        std::memset(p, 0x5A, size);
        blocks.push_back(p);
        distinct.insert(p);
        EXPECT_EQ(Live(), blocks.size());
    }
    EXPECT_EQ(distinct.size(), blocks.size()) << "size-0 blocks must be distinct too";
    for (void* p : blocks) EXPECT_EQ(heap_Free(heap_, p) & 0x80000000u, 0u);
    EXPECT_EQ(Live(), 0u);
    EXPECT_EQ(heap_Free(heap_, nullptr) & 0x80000000u, 0u);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(HeapTest, CallocZeroesAndRejectsOverflow) {
    // Dirty a block first so that a recycled one would show old bytes.
    void* dirty = heap_Alloc(heap_, 256);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xEE, 256);
    heap_Free(heap_, dirty);

    auto* z = static_cast<unsigned char*>(heap_Calloc(heap_, 4, 64));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(z[i], 0) << i;
    heap_Free(heap_, z);

    EXPECT_EQ(heap_Calloc(heap_, 0x10000u, 0x10001u), nullptr);
    EXPECT_EQ(heap_Calloc(heap_, UINT32_MAX, UINT32_MAX), nullptr);
    void* empty = heap_Calloc(heap_, 0, 8);
    EXPECT_NE(empty, nullptr);
    heap_Free(heap_, empty);
    EXPECT_EQ(Live(), 0u);
}

TEST_F(HeapTest, ReallocMovesContentAndNullAllocates) {
    auto* p = static_cast<unsigned char*>(heap_Realloc(heap_, nullptr, 8));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(Live(), 1u);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(i + 1);

    auto* grown = static_cast<unsigned char*>(heap_Realloc(heap_, p, 1000));
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(Live(), 1u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], i + 1);

    auto* shrunk = static_cast<unsigned char*>(heap_Realloc(heap_, grown, 3));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(Live(), 1u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(shrunk[i], i + 1);
    heap_Free(heap_, shrunk);
}

// Large blocks grow in place or are remapped (so that a pool grown step by
// step stays linear): from a malloc block through the size where blocks get
// mappings of their own and the size where they ask for huge pages, and
// back. Content, accounting and the guard behind the new end must hold at
// every step.
TEST_F(HeapTest, LargeBlocksGrowWithContentAndGuardsIntact) {
    uint32_t size = 70000;
    auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, size));
    ASSERT_NE(p, nullptr);
    for (uint32_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(i * 7);
    while (size < (20u << 20)) {
        const uint32_t next = size + 50000;
        auto* q = static_cast<unsigned char*>(heap_Realloc(heap_, p, next));
        ASSERT_NE(q, nullptr) << "growing to " << next;
        EXPECT_EQ(Live(), 1u);
        for (uint32_t i = 0; i < 70000; i += 997) ASSERT_EQ(q[i], static_cast<unsigned char>(i * 7)) << i;
        ASSERT_EQ(q[size - 1], size == 70000 ? static_cast<unsigned char>((size - 1) * 7) : 1) << size;
        q[next - 1] = 1;  // the last byte is ours; the guard lies behind it
        p = q;
        size = next;
    }
    for (uint32_t smaller : {12u << 20, 2u << 20, 66000u}) {
        auto* shrunk = static_cast<unsigned char*>(heap_Realloc(heap_, p, smaller));
        ASSERT_NE(shrunk, nullptr) << smaller;
        EXPECT_EQ(shrunk[997], static_cast<unsigned char>(997 * 7));
        p = shrunk;
    }
    heap_Free(heap_, p);
    EXPECT_EQ(Live(), 0u);

    auto* zeroed = static_cast<unsigned char*>(heap_Calloc(heap_, 3, 1u << 20));
    ASSERT_NE(zeroed, nullptr);
    for (uint32_t i = 0; i < (3u << 20); i += 4093) ASSERT_EQ(zeroed[i], 0) << i;
    heap_Free(heap_, zeroed);
}

TEST_F(HeapTest, FailedReallocKeepsTheOldBlock) {
    auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, 32));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x42, 32);
    svcbase_HeapFailAfter(inst_, 0, 0);
    EXPECT_EQ(heap_Realloc(heap_, p, 64), nullptr);
    EXPECT_EQ(Live(), 1u);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(p[i], 0x42) << i;
    // The block is still live in every sense: it can grow and be freed.
    void* q = heap_Realloc(heap_, p, 64);
    ASSERT_NE(q, nullptr);
    heap_Free(heap_, q);
}

// One request of each kind, in turn; returns which ones succeeded.
std::vector<bool> Requests(void* heap, int count) {
    std::vector<bool> ok;
    for (int i = 0; i < count; ++i) {
        void* p = nullptr;
        switch (i % 3) {
            case 0: p = heap_Alloc(heap, 8); break;
            case 1: p = heap_Calloc(heap, 2, 8); break;
            default: p = heap_Realloc(heap, nullptr, 8); break;
        }
        ok.push_back(p != nullptr);
        heap_Free(heap, p);
    }
    return ok;
}

TEST_F(HeapTest, FailAfterCountsEveryKindOfRequest) {
    struct Case {
        int32_t n;
        uint32_t repeat;
        std::vector<bool> expected;
    };
    const Case cases[] = {
        {0, 0, {false, true, true, true, true, true}},
        {0, 1, {false, false, false, false, false, false}},
        {2, 0, {true, true, false, true, true, true}},
        {2, 1, {true, true, false, false, false, false}},
        {4, 7, {true, true, true, true, false, false}},
        {-1, 1, {true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        svcbase_HeapFailAfter(inst_, c.n, c.repeat);
        EXPECT_EQ(Requests(heap_, 6), c.expected) << "n " << c.n << " repeat " << c.repeat;
        svcbase_HeapFailAfter(inst_, -1, 0);
        EXPECT_EQ(Live(), 0u);
    }
}

TEST_F(HeapTest, FailAfterIsPerHeapAndCanBeSwitchedOff) {
    HostInstance other{};
    ASSERT_EQ(svcbase_InstanceOpen(&other) & 0x80000000u, 0u);
    RsrcContext* ctx = nullptr;
    ASSERT_EQ(InitRsrcFunction(other, &ctx) & 0x80000000u, 0u);

    svcbase_HeapFailAfter(inst_, 0, 1);
    void* elsewhere = heap_Alloc(ctx->Heap, 8);
    EXPECT_NE(elsewhere, nullptr) << "injection leaked into another heap";
    heap_Free(ctx->Heap, elsewhere);
    EXPECT_EQ(heap_Alloc(heap_, 8), nullptr);

    // Frees are not requests: they neither fail nor use up the countdown.
    svcbase_HeapFailAfter(inst_, -1, 0);
    void* p = heap_Alloc(heap_, 8);
    ASSERT_NE(p, nullptr);
    svcbase_HeapFailAfter(inst_, 1, 0);
    heap_Free(heap_, p);
    EXPECT_EQ(Requests(heap_, 3), (std::vector<bool>{true, false, true}));

    // A new call restarts the countdown.
    svcbase_HeapFailAfter(inst_, 5, 1);
    svcbase_HeapFailAfter(inst_, 1, 1);
    EXPECT_EQ(Requests(heap_, 3), (std::vector<bool>{true, false, false}));
    svcbase_HeapFailAfter(inst_, -1, 0);
    EXPECT_EQ(Requests(heap_, 3), (std::vector<bool>{true, true, true}));
    svcbase_InstanceClose(other);
}

TEST_F(HeapTest, NoHeapNoBlock) {
    EXPECT_EQ(heap_Alloc(nullptr, 8), nullptr);
    EXPECT_EQ(heap_Calloc(nullptr, 1, 8), nullptr);
    EXPECT_EQ(heap_Realloc(nullptr, nullptr, 8), nullptr);
    EXPECT_EQ(heap_Free(nullptr, nullptr) & 0x80000000u, 0u);
}

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_TEST_ASAN 1
#endif
#endif

#ifndef HEAP_TEST_ASAN
// Without AddressSanitizer the heap itself catches misuse and stops the
// process with a message.
using HeapDeathTest = HeapTest;

TEST_F(HeapDeathTest, OverrunDoubleFreeAndForeignBlocksAbort) {
#if LEXO_TEST_EMULATED
    // A user-mode emulator cannot re-execute the target program, which the
    // threadsafe style needs; the forking style works under it.
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
#if SVCBASE_HEAP_CHECKS
    // Guard bytes are a feature of the checking heap of the test builds.
    EXPECT_DEATH(
        {
            auto* p = static_cast<unsigned char*>(heap_Alloc(heap_, 10));
            p[10] = 0;  // one past the end
            heap_Free(heap_, p);
        },
        "write past the end");
#endif
    EXPECT_DEATH(
        {
            void* p = heap_Alloc(heap_, 10);
            heap_Free(heap_, p);
            heap_Free(heap_, p);
        },
        "not a live block");
    EXPECT_DEATH(
        {
            HostInstance other{};
            svcbase_InstanceOpen(&other);
            RsrcContext* ctx = nullptr;
            InitRsrcFunction(other, &ctx);
            heap_Free(ctx->Heap, heap_Alloc(heap_, 10));
        },
        "another heap");
}
#endif

}  // namespace
