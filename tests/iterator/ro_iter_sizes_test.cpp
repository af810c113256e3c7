// The read-only iterator over an image whose stored UTF-8 key is 2^31 bytes
// and more: its decoded form would pass a heap block's 32-bit size, so the
// key is refused rather than decoded into a block too small for it, while
// the key's entries are still handed out.
#include <gtest/gtest.h>

#include <cstring>

#include "binary/image.h"
#include "binary/image_format.h"
#include "support/instance.h"
#include "support/sparse_memory.h"

namespace {

void Put32(unsigned char* p, uint32_t v) { memcpy(p, &v, 4); }

TEST(RoIterSizes, StoredKeyTooLongToDecodeIsRefused) {
#if LEXO_TEST_EMULATED
    GTEST_SKIP() << "gigabytes of key scanned under emulation";
#endif
    const uint64_t keyBytes = (uint64_t(1) << 31) + 8;  // units, not counting the terminator
    // Bare dictionary data: header, three empty strings, a table of one
    // block, the record, key offsets, the key, data offsets, filler, value.
    const uint64_t record = 36, keyTable = record + IMAGE_RECORD_SIZE, keys = keyTable + 8;
    const uint64_t dataTable = (keys + keyBytes + 1 + 3) / 4 * 4;
    const uint64_t dataArea = dataTable + 8;
    const uint64_t end = dataArea + 4;
    ASSERT_LT(end, uint64_t(1) << 32);
    SparseMemory m(end + 4096);
    ASSERT_TRUE(m.ok());
    unsigned char* d = m.data();
    const char letter = 'a';
    ASSERT_TRUE(m.Repeat(keys, keys + keyBytes, &letter, 1));
    Put32(d + HEADER_FORMAT, (NativeFormatByte() << 24) | 5u);
    Put32(d + HEADER_DATA_SIZE, uint32_t(end));
    Put32(d + HEADER_KEY_COUNT, 1);
    Put32(d + HEADER_ENTRY_COUNT, 1);
    Put32(d + HEADER_SUB_DCT_COUNT, 1);
    // Strings at 24..29 and the table entry at 32 are zero already.
    unsigned char* r = d + record;
    Put32(r + RECORD_BLOCK_SIZE, uint32_t(end - record));
    Put32(r + RECORD_KEY_ENCODING, KEYS_UTF8);
    Put32(r + RECORD_CONTENT, LEXO_CONTENT_ORTHOGRAPHIC);
    Put32(r + RECORD_REPRESENTATION, LEXO_REPR_SZ_STRING);
    Put32(r + RECORD_KEY_COUNT, 1);
    Put32(r + RECORD_ENTRY_COUNT, 1);
    Put32(r + RECORD_KEY_AREA_SIZE, uint32_t(keyBytes + 1));
    Put32(r + RECORD_DATA_AREA_SIZE, 4);
    Put32(d + keyTable + 4, uint32_t(keyBytes + 1));
    Put32(d + dataTable, 1);
    Put32(d + dataTable + 4, 4);
    d[dataArea] = 0xAA;
    d[dataArea + 2] = 'v';

    TestInstance inst;
    SafeHandle dct{}, iter{};
    ASSERT_EQ(Table()->DctOpen(inst, d, LEXO_OPEN_READONLY, nullptr, nullptr, &dct), LEXO_OK);
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &iter), LEXO_OK);
    const uint32_t live = inst.live();
    // The entries alone: nothing to decode.
    const DctEntry* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Table()->DctIterGet(iter, nullptr, &entries, &count, nullptr), LEXO_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(entries[0].DataSize, 2u);
    EXPECT_EQ(memcmp(entries[0].Data, "v", 2), 0);
    ASSERT_EQ(Table()->DctIterReset(iter), LEXO_OK);
    // Asked for the key: refused with a clean code, and nothing allocated.
    const LexoWChar* key = nullptr;
    EXPECT_EQ(Table()->DctIterGet(iter, &key, &entries, &count, nullptr), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(inst.live(), live);
    EXPECT_EQ(Table()->DctIterClose(iter), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
}

}  // namespace
