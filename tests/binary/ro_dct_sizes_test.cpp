// A read-only lookup with a host key whose UTF-8 form passes 32 bits: the
// key is refused with a clean code before anything is encoded, instead of
// being written into a buffer sized by a wrapped count.
#include <gtest/gtest.h>

#include "support/binary_image.h"
#include "support/instance.h"
#include "support/sparse_memory.h"

namespace {

TEST(RoDctSizes, HostKeyWhoseUtfEightFormPasses32BitsIsRefused) {
#if LEXO_TEST_EMULATED
    GTEST_SKIP() << "gigabytes of key scanned under emulation";
#endif
    TestInstance inst;
    SafeHandle source = OpenEmpty(inst);
    Add(source, u"apple", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("red")));
    Bytes image = WriteImage(source);
    Table()->DctClose(source);
    SafeHandle dct{};
    ASSERT_EQ(Table()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct), LEXO_OK);
    ASSERT_EQ(LookupData(dct, u"apple"), std::vector<Bytes>{Str("red")});

    // U+4E2D takes three bytes in UTF-8: 3 * units + 1 passes 2^32 by 3,
    // which a 32-bit count would take for a key of 3 bytes.
    const uint64_t units = (uint64_t(1) << 32) / 3 + 1;
    SparseMemory m((units + 1) * 2 + 4096);
    ASSERT_TRUE(m.ok());
    const char16_t cjk = u'\u4e2d';
    ASSERT_TRUE(m.Repeat(0, units * 2, &cjk, sizeof cjk));  // the terminator is the zero page after it
    const auto* key = reinterpret_cast<const LexoWChar*>(m.data());

    const uint32_t live = inst.live();
    DctEntry* entries = nullptr;
    uint32_t count = 7;
    EXPECT_EQ(Table()->DctLookup(dct, key, nullptr, &entries, &count), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(inst.live(), live);
    // A key of the same units that fits is looked up as usual.
    const std::u16string shorter(100, u'\u4e2d');
    EXPECT_TRUE(LookupData(dct, shorter).empty());
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
}

}  // namespace
