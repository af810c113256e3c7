// Handle checks are decided from the heap's records: stale, interior,
// too-small and forged pointers fail without their memory being read
// (AddressSanitizer would report it otherwise).
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <cstdint>
#include <vector>

namespace {

// Asks the handle check about good and bad pointers and expects it to answer from the record of
// live blocks. A handle passes when its address is the start of a live block, its tag equals the
// expected one and the block is at least as large as asked; which instance owns the block does not
// matter. The fixture opens two instances and demands at teardown that both heaps are empty, so
// each test has to free whatever it allocates there. One test without the fixture covers the null
// handle and comparison.
constexpr uint32_t kTag = 44892;
constexpr uint32_t kOtherTag = 56613;

class SafeHandleTest : public ::testing::Test {
protected:
    // Goes through the instance's context, so call it while the instance is open; the heap pointer
    // it returns remains usable after the close.
    static void* HeapOf(HostInstance inst) {
        RsrcContext* ctx = nullptr;
        EXPECT_EQ(InitRsrcFunction(inst, &ctx) & 0x80000000u, 0u);
        return ctx->Heap;
    }
    void SetUp() override {
        ASSERT_EQ(svcbase_InstanceOpen(&a_) & 0x80000000u, 0u);
        ASSERT_EQ(svcbase_InstanceOpen(&b_) & 0x80000000u, 0u);
    }
    // Counts first and closes afterwards, so a block leaked by a test shows up as a failure of
    // that same test.
    void TearDown() override {
        EXPECT_EQ(svcbase_HeapLiveBlocks(a_), 0u);
        EXPECT_EQ(svcbase_HeapLiveBlocks(b_), 0u);
        svcbase_InstanceClose(a_);
        svcbase_InstanceClose(b_);
    }
    HostInstance a_{}, b_{};
};

TEST_F(SafeHandleTest, LiveBlockOfEnoughSizeAndRightTagPasses) {
    void* heapA = HeapOf(a_);
    void* heapB = HeapOf(b_);
    void* object = heap_Alloc(heapA, 64);
    void* foreign = heap_Alloc(heapB, 64);
    ASSERT_NE(object, nullptr);
    ASSERT_NE(foreign, nullptr);
    // A perfectly readable address that no heap ever handed out, so being valid memory is not
    // enough to pass.
    int onStack = 0;
    auto* bytes = static_cast<unsigned char*>(object);

    struct Case {
        const char* what;
        void* pointer;
        uint32_t tag;
        uint32_t size;
        bool passes;
    };
    // Each refused row spoils one thing. The 64-byte block fails at 65, and the null and forged
    // rows ask for size 0, which shows that a zero size does not excuse an unknown address.
    const Case cases[] = {
        {"live block, exact size", object, kTag, 64, true},
        {"live block, smaller size asked", object, kTag, 1, true},
        {"block of another instance's heap", foreign, kTag, 64, true},
        {"null pointer", nullptr, kTag, 0, false},
        {"wrong tag", object, kOtherTag, 64, false},
        {"block too small", object, kTag, 65, false},
        {"interior pointer", bytes + 16, kTag, 16, false},
        {"one past the end", bytes + 64, kTag, 0, false},
        {"stack memory", &onStack, kTag, sizeof onStack, false},
        {"forged address", reinterpret_cast<void*>(uintptr_t{0x1000}), kTag, 0, false},
    };
    for (const Case& c : cases) {
        // The handle's own tag comes first and the expected one second; only the first varies
        // between rows.
        ResultCode rc = safeh_HandleCheck(c.pointer, c.tag, kTag, c.size);
        if (c.passes) {
            EXPECT_EQ(rc & 0x80000000u, 0u) << c.what;
        } else {
            EXPECT_EQ(rc, SVCBASE_E_INVALID_HANDLE) << c.what;
        }
    }
    heap_Free(heapA, object);
    heap_Free(heapB, foreign);
}

TEST_F(SafeHandleTest, FreedBlockFailsEvenAfterItsInstanceCloses) {
    void* heap = HeapOf(a_);
    void* object = heap_Alloc(heap, 40);
    ASSERT_NE(object, nullptr);
    heap_Free(heap, object);
    // Checked straight after the free: an allocation in between could reuse the address and make
    // the stale pointer valid again.
    EXPECT_EQ(safeh_HandleCheck(object, kTag, kTag, 40), SVCBASE_E_INVALID_HANDLE);

    // A block left live in a closed instance is still a live block: the
    // component decides about the instance through the context's magic.
    void* survivor = heap_Alloc(heap, 40);
    ASSERT_NE(survivor, nullptr);
    // A third instance, because the test closes it midway while the fixture still needs its own
    // two for teardown.
    HostInstance c{};
    ASSERT_EQ(svcbase_InstanceOpen(&c) & 0x80000000u, 0u);
    void* heapC = HeapOf(c);
    void* late = heap_Alloc(heapC, 40);
    svcbase_InstanceClose(c);
    EXPECT_EQ(safeh_HandleCheck(late, kTag, kTag, 40) & 0x80000000u, 0u);
    // Freeing through the heap of a closed instance must still take the block out of the registry,
    // as the next check shows.
    heap_Free(heapC, late);
    EXPECT_EQ(safeh_HandleCheck(late, kTag, kTag, 40), SVCBASE_E_INVALID_HANDLE);
    heap_Free(heap, survivor);
}

TEST_F(SafeHandleTest, ReallocatedBlockIsCheckedAtItsNewPlaceAndSize) {
    void* heap = HeapOf(a_);
    void* p = heap_Alloc(heap, 16);
    ASSERT_NE(p, nullptr);
    void* q = heap_Realloc(heap, p, 128);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(safeh_HandleCheck(q, kTag, kTag, 128) & 0x80000000u, 0u);
    // Without a move, p and q would be one address and the stale check on p below would mean
    // nothing.
    EXPECT_NE(q, p) << "reallocation always moves";
    EXPECT_EQ(safeh_HandleCheck(p, kTag, kTag, 16), SVCBASE_E_INVALID_HANDLE);
    heap_Free(heap, q);
}

TEST(SafeHandle, NullHandleAndEquality) {
    // Both fields start non-zero so that the reset is visible. The address is made up and is only
    // compared, never followed.
    SafeHandle buffer{reinterpret_cast<void*>(uintptr_t{0x1234}), 77};
    EXPECT_EQ(safeh_GetNullHandle(&buffer), &buffer);
    EXPECT_EQ(buffer.Pointer, nullptr);
    EXPECT_EQ(buffer.Tag, 0u);
    EXPECT_EQ(safeh_GetNullHandle(nullptr), nullptr);

    int x = 0, y = 0;
    const SafeHandle h{&x, kTag};
    EXPECT_NE(safeh_HandlesEqual(h, SafeHandle{&x, kTag}), 0u);
    EXPECT_EQ(safeh_HandlesEqual(h, SafeHandle{&y, kTag}), 0u);
    EXPECT_EQ(safeh_HandlesEqual(h, SafeHandle{&x, kOtherTag}), 0u);
    // Relies on the reset above having emptied this handle.
    EXPECT_NE(safeh_HandlesEqual(buffer, SafeHandle{nullptr, 0}), 0u);
}

// Many blocks at once: the registry must grow and shrink without losing
// or inventing entries.
TEST_F(SafeHandleTest, RegistryKeepsExactlyTheLiveBlocks) {
    void* heap = HeapOf(a_);
    constexpr int kCount = 20000;
    std::vector<void*> blocks(kCount);
    for (int i = 0; i < kCount; ++i) {
        blocks[i] = heap_Alloc(heap, static_cast<uint32_t>(i % 48));
        ASSERT_NE(blocks[i], nullptr);
    }
    // Free every other block, then check all of them.
    for (int i = 0; i < kCount; i += 2) heap_Free(heap, blocks[i]);
    for (int i = 0; i < kCount; ++i) {
        // Uses the same size formula as the allocation, so a surviving entry must have kept its
        // size as well as its address.
        ResultCode rc = safeh_HandleCheck(blocks[i], kTag, kTag, static_cast<uint32_t>(i % 48));
        if (i % 2 == 0) {
            ASSERT_EQ(rc, SVCBASE_E_INVALID_HANDLE) << i;
        } else {
            ASSERT_EQ(rc & 0x80000000u, 0u) << i;
        }
    }
    EXPECT_EQ(svcbase_HeapLiveBlocks(a_), static_cast<uint32_t>(kCount / 2));
    for (int i = 1; i < kCount; i += 2) heap_Free(heap, blocks[i]);
}

}  // namespace
