// GrowArray: growth steps, aligned appends, pops, reservations, failures and
// the 32-bit size limit.
#include "dictionary/grow_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/instance.h"

namespace {

// Tests call GrowArray_Init themselves, since element size and growth step differ from one to the
// next. TearDown frees the array even when an ASSERT has ended the test early, and runs before the
// members are destroyed, so inst still exists at that point.
class GrowArrayTest : public ::testing::Test {
protected:
    void TearDown() override { GrowArray_Free(&array); }
    // Valid only for arrays set up with 4-byte elements and for i below Count; nothing here checks
    // either.
    uint32_t At(uint32_t i) const { return static_cast<const uint32_t*>(array.Data)[i]; }

    TestInstance inst;
    GrowArray array{};
};

TEST_F(GrowArrayTest, PushGrowsByTheStepAndReportsTheCount) {
    GrowArray_Init(&array, inst.rsrc(), 4, 3);
    EXPECT_EQ(array.Data, nullptr);
    EXPECT_EQ(array.Count, 0u);
    EXPECT_EQ(array.Capacity, 0u);
    std::vector<uint32_t> capacities;
    for (uint32_t i = 0; i < 7; ++i) {
        uint32_t count = 0;
        ASSERT_EQ(GrowArray_Push(&array, &i, &count), LEXO_OK);
        EXPECT_EQ(count, i + 1);
        capacities.push_back(array.Capacity);
    }
    // With a step of 3, pushes 1, 4 and 7 find the array full and take it to 3, 6 and 9; the
    // others leave Capacity alone.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{3, 3, 3, 6, 6, 6, 9}));
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(At(i), i);
    uint32_t v = 42;
    // The count output is optional. This eighth element fits in the capacity of 9.
    EXPECT_EQ(GrowArray_Push(&array, &v, nullptr), LEXO_OK);
    EXPECT_EQ(array.Count, 8u);
}

TEST_F(GrowArrayTest, PushWithAZeroStepStillMakesRoom) {
    // Capacity + 0 would never exceed Capacity, so growth must also honour the Count + 1 that the
    // push needs.
    GrowArray_Init(&array, inst.rsrc(), 4, 0);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(GrowArray_Push(&array, &i, nullptr), LEXO_OK);
    EXPECT_EQ(array.Count, 5u);
    EXPECT_EQ(At(4), 4u);
}

TEST_F(GrowArrayTest, AppendAlignsTheStartAndGrowsToWhatIsNeeded) {
    GrowArray_Init(&array, inst.rsrc(), 1, 10);
    struct Case {
        uint32_t n, align, start, count, capacity;
    };
    // Start is Count rounded up; growth is the larger of start + n and
    // Capacity + Growth.
    const Case cases[] = {
        {1, 1, 0, 1, 10},    // first block: one step
        {3, 4, 4, 7, 10},    // skips 3 bytes
        {2, 2, 8, 10, 10},   // fills exactly
        {5, 4, 12, 17, 20},  // one step suffices
        {30, 1, 17, 47, 47}, // more than a step: what is needed
    };
    const char src[40] = "abcdefghijklmnopqrstuvwxyz0123456789ABC";
    for (const Case& c : cases) {
        // No row expects 99, so an append that fails to write its start is caught.
        uint32_t start = 99;
        ASSERT_EQ(GrowArray_Append(&array, src, c.n, c.align, &start), LEXO_OK) << c.start;
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(array.Count, c.count);
        EXPECT_EQ(array.Capacity, c.capacity);
        EXPECT_EQ(memcmp(static_cast<char*>(array.Data) + c.start, src, c.n), 0);
    }
}

TEST_F(GrowArrayTest, AppendOfNothingOnlyAligns) {
    GrowArray_Init(&array, inst.rsrc(), 1, 16);
    ASSERT_EQ(GrowArray_Append(&array, "x", 1, 1, nullptr), LEXO_OK);
    uint32_t start = 0;
    // A null source is accepted when n is 0. Count still moves from 1 to 4, because the skipped
    // elements count as used.
    ASSERT_EQ(GrowArray_Append(&array, nullptr, 0, 4, &start), LEXO_OK);
    EXPECT_EQ(start, 4u);
    EXPECT_EQ(array.Count, 4u);
}

TEST_F(GrowArrayTest, AppendFromTheArrayItselfSurvivesTheMove) {
    // Each append moves the block; ASan sees any read of the old one.
    GrowArray_Init(&array, inst.rsrc(), 1, 1);
    ASSERT_EQ(GrowArray_Append(&array, "0123456789", 10, 1, nullptr), LEXO_OK);
    for (int i = 0; i < 8; ++i) {
        // The old count is both the length to copy and the offset of the new half. It doubles from
        // 10 to 2560, always needing more than Capacity + 1.
        uint32_t count = array.Count;
        ASSERT_EQ(GrowArray_Append(&array, array.Data, count, 1, nullptr), LEXO_OK);
        ASSERT_EQ(array.Count, 2 * count);
        ASSERT_EQ(memcmp(array.Data, static_cast<char*>(array.Data) + count, count), 0);
    }
    GrowArray stack;
    GrowArray_Init(&stack, inst.rsrc(), 4, 1);
    uint32_t v = 7;
    ASSERT_EQ(GrowArray_Push(&stack, &v, nullptr), LEXO_OK);
    // One element fills the capacity of 1, so this push must grow while its source lies in the
    // block being replaced.
    ASSERT_EQ(GrowArray_Push(&stack, stack.Data, nullptr), LEXO_OK);
    EXPECT_EQ(static_cast<uint32_t*>(stack.Data)[1], 7u);
    GrowArray_Free(&stack);
}

TEST_F(GrowArrayTest, RemoveAtMovesLaterElementsDown) {
    GrowArray_Init(&array, inst.rsrc(), 4, 8);
    for (uint32_t i = 0; i < 5; ++i) ASSERT_EQ(GrowArray_Push(&array, &i, nullptr), LEXO_OK);
    EXPECT_EQ(GrowArray_RemoveAt(&array, 5), LEXO_E_INVALID_ARG);
    // Adding 1 to this index wraps to 0, so a bounds check written as index + 1 <= Count would let
    // it through.
    EXPECT_EQ(GrowArray_RemoveAt(&array, 0xFFFFFFFFu), LEXO_E_INVALID_ARG);
    // 0 1 2 3 4 becomes 0 2 3 4, and removing index 3 then drops the 4.
    ASSERT_EQ(GrowArray_RemoveAt(&array, 1), LEXO_OK);
    ASSERT_EQ(GrowArray_RemoveAt(&array, 3), LEXO_OK);  // the last: a pop
    ASSERT_EQ(array.Count, 3u);
    EXPECT_EQ(At(0), 0u);
    EXPECT_EQ(At(1), 2u);
    EXPECT_EQ(At(2), 3u);
    GrowArray empty;
    GrowArray_Init(&empty, inst.rsrc(), 4, 8);
    EXPECT_EQ(GrowArray_RemoveAt(&empty, 0), LEXO_E_INVALID_ARG);
}

TEST_F(GrowArrayTest, ReserveMakesRoomWithoutChangingCount) {
    GrowArray_Init(&array, inst.rsrc(), 4, 64);
    ASSERT_EQ(GrowArray_Reserve(&array, 0), LEXO_OK);
    EXPECT_EQ(array.Data, nullptr);
    ASSERT_EQ(GrowArray_Reserve(&array, 10), LEXO_OK);
    EXPECT_GE(array.Capacity, 10u);
    EXPECT_EQ(array.Count, 0u);
    ASSERT_EQ(GrowArray_Reserve(&array, 100), LEXO_OK);
    EXPECT_GE(array.Capacity, 100u);
    EXPECT_EQ(array.Count, 0u);
    // Enough room already: nothing is allocated.
    uint32_t live = inst.live();
    void* data = array.Data;
    ASSERT_EQ(GrowArray_Reserve(&array, 50), LEXO_OK);
    EXPECT_EQ(array.Data, data);
    EXPECT_EQ(inst.live(), live);
    // Reserved room takes pushes without further allocation.
    svcbase_HeapFailAfter(inst, 0, 1);
    for (uint32_t i = 0; i < array.Capacity; ++i) ASSERT_EQ(GrowArray_Push(&array, &i, nullptr), LEXO_OK);
    svcbase_HeapFailAfter(inst, -1, 0);
}

TEST_F(GrowArrayTest, FailedGrowthLeavesTheArrayAsItWas) {
    GrowArray_Init(&array, inst.rsrc(), 4, 2);
    for (uint32_t i = 0; i < 2; ++i) ASSERT_EQ(GrowArray_Push(&array, &i, nullptr), LEXO_OK);
    // This copies the fields only; Data still points at the same block, so the copy must not be
    // freed.
    const GrowArray before = array;
    svcbase_HeapFailAfter(inst, 0, 1);
    // Count equals Capacity here, so each of the three calls below needs a new block. The 77 shows
    // whether a failed push writes its output.
    uint32_t v = 9, count = 77;
    EXPECT_EQ(GrowArray_Push(&array, &v, &count), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(GrowArray_Append(&array, &v, 1, 4, nullptr), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(GrowArray_Reserve(&array, 3), LEXO_E_OUT_OF_MEMORY);
    svcbase_HeapFailAfter(inst, -1, 0);
    EXPECT_EQ(array.Data, before.Data);
    EXPECT_EQ(array.Count, before.Count);
    EXPECT_EQ(array.Capacity, before.Capacity);
    EXPECT_EQ(At(0), 0u);
    EXPECT_EQ(At(1), 1u);
    EXPECT_EQ(GrowArray_Push(&array, &v, &count), LEXO_OK);
    EXPECT_EQ(count, 3u);
}

TEST_F(GrowArrayTest, SizesPastFourGigabytesFailInsteadOfWrapping) {
    GrowArray_Init(&array, inst.rsrc(), 1, 16);
    ASSERT_EQ(GrowArray_Append(&array, "abcdefgh", 8, 1, nullptr), LEXO_OK);
    uint32_t live = inst.live();
    char small[4] = {};
    // 8 + 0xFFFFFFF8 is exactly 4 GiB: one byte too many. The source is
    // never read.
    EXPECT_EQ(GrowArray_Append(&array, small, 0xFFFFFFF8u, 1, nullptr), LEXO_E_OUT_OF_MEMORY);
    // Here the rounding matters: 8 aligns to 16, and 16 + 0xFFFFFFF0 is 2^32, which would wrap to
    // 0 and seem to fit.
    EXPECT_EQ(GrowArray_Append(&array, small, 0xFFFFFFF0u, 16, nullptr), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(array.Count, 8u);

    GrowArray wide;
    GrowArray_Init(&wide, inst.rsrc(), 4, 16);
    // 0x40000000 elements of 4 bytes are 4 GiB.
    EXPECT_EQ(GrowArray_Reserve(&wide, 0x40000000u), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(wide.Data, nullptr);
    // The element count itself fits in 32 bits; only its product with the element size does not,
    // so checking the count alone is not enough.
    EXPECT_EQ(GrowArray_Append(&wide, small, 0x40000000u, 1, nullptr), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(wide.Capacity, 0u);
    // An unchanged number means the failed calls kept no new block and did not release the one
    // array holds.
    EXPECT_EQ(inst.live(), live);
}

TEST_F(GrowArrayTest, FreeEmptiesTheArrayForReuse) {
    GrowArray_Init(&array, inst.rsrc(), 4, 4);
    uint32_t v = 1;
    ASSERT_EQ(GrowArray_Push(&array, &v, nullptr), LEXO_OK);
    GrowArray_Free(&array);
    EXPECT_EQ(array.Data, nullptr);
    EXPECT_EQ(array.Count, 0u);
    EXPECT_EQ(array.Capacity, 0u);
    EXPECT_EQ(inst.live(), 0u);
    GrowArray_Free(&array);  // harmless twice
    // There is no second Init, so Free must keep the element size, the growth step and the
    // allocator.
    ASSERT_EQ(GrowArray_Push(&array, &v, nullptr), LEXO_OK);
    EXPECT_EQ(At(0), 1u);
}

}  // namespace
