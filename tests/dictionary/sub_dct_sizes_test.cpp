// A copied entry's attribute block: the sizes of its language and engine
// are summed in 64 bits, so attributes that together pass 4 GiB are refused
// with a clean code instead of being copied into a block of the wrapped
// size.
#include <gtest/gtest.h>

#include <cstring>

#include "dictionary/sub_dct.h"
#include "support/instance.h"
#include "support/sparse_memory.h"

namespace {

TEST(SubDctSizes, AttributesTogetherPassingFourGigabytesAreRefused) {
#if LEXO_TEST_EMULATED
    GTEST_SKIP() << "gigabytes of strings scanned under emulation";
#endif
    // One string of 2^31 + 2^27 bytes serves as language and engine: the
    // two copies with their terminators come to 2^32 + 2^28 + 2 bytes.
    const uint64_t length = (uint64_t(1) << 31) + (uint64_t(1) << 27);
    SparseMemory m(length + 4096);
    ASSERT_TRUE(m.ok());
    const char letter = 'x';
    ASSERT_TRUE(m.Repeat(0, length, &letter, 1));
    char* huge = reinterpret_cast<char*>(m.data());

    TestInstance inst;
    SubDct s{};
    s.Content = LEXO_CONTENT_USERWORDS;
    s.Representation = LEXO_REPR_BINARY;
    const char value[] = "v";
    RecordRef record{};
    record.Data = value;
    record.DataSize = sizeof value;

    struct Case {
        const char* what;
        char* language;
        char* engine;
        ResultCode rc;
    } cases[] = {
        {"language and engine together", huge, huge, LEXO_E_OUT_OF_MEMORY},
        {"a small language alone", const_cast<char*>("en"), nullptr, LEXO_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s.Language = c.language;
        s.Engine = c.engine;
        const uint32_t live = inst.live();
        DctEntry e{};
        EXPECT_EQ(SubDct_CopyEntry(inst.rsrc(), &e, &s, &record), c.rc);
        if (c.rc == LEXO_OK) {
            ASSERT_NE(e.Language, nullptr);
            EXPECT_STREQ(e.Language, "en");
            EXPECT_EQ(e.DataSize, sizeof value);
            heap_Free(inst.heap(), const_cast<char*>(e.Language));
            heap_Free(inst.heap(), const_cast<void*>(e.Data));
        } else {
            EXPECT_EQ(e.Data, nullptr);
            EXPECT_EQ(e.Language, nullptr);
        }
        EXPECT_EQ(inst.live(), live);
    }
}

}  // namespace
