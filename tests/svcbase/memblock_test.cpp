// Memory-block cursors: counting cursors measure, buffered cursors hand out
// addresses and refuse to pass their capacity without moving.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <cstdint>

namespace {

// Walks a cursor through allocations, alignments and reads, and checks its offset after the steps
// that matter. Without a buffer the cursor only counts; with one it also yields addresses and is
// bound by its capacity. Each test carries one cursor from step to step, so the expected offsets
// are running totals, and a step added in the middle shifts all that follow.
bool Ok(ResultCode rc) { return (rc & 0x80000000u) == 0; }

uint32_t Used(Memblock* b) {
    // Preset to a value no test expects, so a getter that reports success without writing cannot
    // pass for an offset of 0.
    uint32_t used = 0xDEADu;
    EXPECT_TRUE(Ok(srvspi_MemblockGetUsed(b, &used)));
    return used;
}

TEST(Memblock, CountingCursorMeasuresAndHandsOutNull) {
    Memblock b;
    ASSERT_TRUE(Ok(srvspi_MemblockInit(&b, 0, nullptr)));
    EXPECT_EQ(Used(&b), 0u);
    // Starts non-null, so the null seen afterwards must have been written by the call.
    void* address = &b;
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 5, &address)));
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(Used(&b), 5u);
    ASSERT_TRUE(Ok(srvspi_MemblockAlign(&b, 4)));
    EXPECT_EQ(Used(&b), 8u);
    ASSERT_TRUE(Ok(srvspi_MemblockAlign(&b, 4)));
    EXPECT_EQ(Used(&b), 8u) << "already aligned: no move";
    // 3 is not a power of two: rounding 8 up with a bit mask, (8 + 2) & ~2, would stay at 8
    // instead of reaching 9.
    ASSERT_TRUE(Ok(srvspi_MemblockAlign(&b, 3)));
    EXPECT_EQ(Used(&b), 9u) << "any non-zero n";
    // The capacity does not limit a counting cursor.
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 100000, &address)));
    EXPECT_EQ(Used(&b), 100009u);
    EXPECT_FALSE(Ok(srvspi_MemblockRead(&b, 0, &address))) << "nothing to read";
    // The count itself cannot wrap.
    EXPECT_EQ(srvspi_MemblockAlloc(&b, UINT32_MAX, &address), SVCBASE_E_MEMBLOCK_FULL);
    // Added in 32 bits, 100009 + UINT32_MAX would come out as 100008, so the overflow has to be
    // noticed before the count is stored.
    EXPECT_EQ(Used(&b), 100009u);
}

TEST(Memblock, BufferedCursorStaysWithinCapacity) {
    alignas(16) unsigned char buffer[32] = {};
    Memblock b;
    // The capacity is 20 although the array has 32 bytes: the limit comes from the number given
    // here.
    ASSERT_TRUE(Ok(srvspi_MemblockInit(&b, 20, buffer)));
    void* address = nullptr;
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 3, &address)));
    EXPECT_EQ(address, buffer);
    ASSERT_TRUE(Ok(srvspi_MemblockAlign(&b, 8)));
    EXPECT_EQ(Used(&b), 8u);
    ASSERT_TRUE(Ok(srvspi_MemblockRead(&b, 0, &address)));
    EXPECT_EQ(address, buffer + 8) << "n 0 gives the current address";
    EXPECT_EQ(Used(&b), 8u);
    ASSERT_TRUE(Ok(srvspi_MemblockRead(&b, 4, &address)));
    EXPECT_EQ(address, buffer + 8);
    // A null address skips only the output; the cursor still advances, from 12 to 14.
    ASSERT_TRUE(Ok(srvspi_MemblockRead(&b, 2, nullptr))) << "address may be null";
    EXPECT_EQ(Used(&b), 14u);

    struct Refusal {
        const char* what;
        ResultCode (*step)(Memblock*);
    };
    // All start from offset 14. Seven more bytes make 21, one too many. The huge sizes target
    // wrapping sums: 14 + (UINT32_MAX - 10) becomes 3 in 32 bits, which would seem to fit into 20.
    const Refusal refusals[] = {
        {"alloc past the end", [](Memblock* m) { void* a; return srvspi_MemblockAlloc(m, 7, &a); }},
        {"read past the end", [](Memblock* m) { void* a; return srvspi_MemblockRead(m, 7, &a); }},
        {"align past the end", [](Memblock* m) { return srvspi_MemblockAlign(m, 32); }},
        {"huge alloc", [](Memblock* m) { void* a; return srvspi_MemblockAlloc(m, UINT32_MAX, &a); }},
        {"huge read", [](Memblock* m) { void* a; return srvspi_MemblockRead(m, UINT32_MAX - 10, &a); }},
        {"huge align", [](Memblock* m) { return srvspi_MemblockAlign(m, UINT32_MAX); }},
    };
    for (const Refusal& r : refusals) {
        EXPECT_EQ(r.step(&b), SVCBASE_E_MEMBLOCK_FULL) << r.what;
        EXPECT_EQ(Used(&b), 14u) << r.what << " moved the cursor";
    }
    // Exactly up to the capacity is fine.
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 6, &address)));
    EXPECT_EQ(address, buffer + 14);
    EXPECT_EQ(Used(&b), 20u);
    // A zero-length read still works on a full cursor and gives the end address, which must not be
    // dereferenced as part of the block.
    ASSERT_TRUE(Ok(srvspi_MemblockRead(&b, 0, &address)));
    EXPECT_EQ(address, buffer + 20);
    EXPECT_EQ(srvspi_MemblockAlloc(&b, 1, &address), SVCBASE_E_MEMBLOCK_FULL);
}

TEST(Memblock, AlignmentCountsFromTheStartAndSkipsWithoutWriting) {
    unsigned char buffer[24];
    for (unsigned char& c : buffer) c = 0x77;
    Memblock b;
    // Start one byte into the array, so the buffer itself is misaligned.
    ASSERT_TRUE(Ok(srvspi_MemblockInit(&b, 23, buffer + 1)));
    void* address = nullptr;
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 1, &address)));
    ASSERT_TRUE(Ok(srvspi_MemblockAlign(&b, 16)));
    EXPECT_EQ(Used(&b), 16u);
    ASSERT_TRUE(Ok(srvspi_MemblockAlloc(&b, 1, &address)));
    // Offset 16 counted from buffer + 1, hence 17 in the array; rounding the address itself could
    // have landed elsewhere.
    EXPECT_EQ(address, buffer + 17);
    for (unsigned char c : buffer) EXPECT_EQ(c, 0x77);
}

TEST(Memblock, ArgumentErrors) {
    Memblock b;
    ASSERT_TRUE(Ok(srvspi_MemblockInit(&b, 0, nullptr)));
    EXPECT_EQ(srvspi_MemblockAlign(&b, 0), SVCBASE_E_INVALID_ARG);
    EXPECT_EQ(srvspi_MemblockInit(nullptr, 0, nullptr), SVCBASE_E_NULL_POINTER);
    EXPECT_EQ(srvspi_MemblockAlloc(&b, 1, nullptr), SVCBASE_E_NULL_POINTER);
    EXPECT_EQ(srvspi_MemblockGetUsed(&b, nullptr), SVCBASE_E_NULL_POINTER);
    // None of the refused calls above may have moved the cursor.
    EXPECT_EQ(Used(&b), 0u);
}

}  // namespace
