/*
 * Runs tables of content kind, representation and raw bytes through DctEntry_Validate, which
 * accepts or refuses an entry as it stands, and DctEntry_Terminate, which adds missing closing
 * zeros on the instance's heap. The two are tied together: whatever Terminate accepts must then
 * pass Validate. A last test makes the allocation fail and checks that the entry still holds its
 * old block.
 */
#include "dictionary/dct_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/instance.h"

namespace {

// The entry only borrows data, which must outlive it. Position is 0 and language, model and engine
// are null.
DctEntry Entry(uint32_t content, uint32_t repr, const void* data, uint32_t size) {
    return DctEntry{content, repr, 0, nullptr, nullptr, nullptr, data, size};
}

TEST(DctEntry, Validation) {
    // Lengths are given explicitly because a plain literal would end at its first zero byte. A
    // list needs two closing zeros, so "\0\0" passes as an empty list and "ab\0" doesn't. User
    // words, speech units and the unknown pair 7/9 pass without any terminator.
    struct Case {
        uint32_t content, repr;
        std::string data;
        bool valid;
    } cases[] = {
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("ab\0\0", 4), true},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("\0\0", 2), true},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("ab\0", 3), false},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("\0", 1), false},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZ_STRING, std::string("a\0\0", 3), false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, std::string("abc\0", 4), true},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, std::string("abc", 3), false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, std::string(), false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, std::string("a\0\0\0", 4), true},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, std::string("\0", 1), false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_BINARY, std::string("\0\0", 2), false},
        {LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, std::string(), true},
        {LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_SZ_STRING, std::string("xyz", 3), true},
        {7, 9, std::string("q", 1), true},
    };
    for (const Case& c : cases) {
        DctEntry e = Entry(c.content, c.repr, c.data.data(), uint32_t(c.data.size()));
        EXPECT_EQ(DctEntry_Validate(&e), c.valid ? LEXO_OK : LEXO_E_INVALID_ENTRY)
            << c.content << "/" << c.repr << " " << testing::PrintToString(c.data);
    }
}

TEST(DctEntry, TerminationAppendsWhatIsMissing) {
    // Only what is missing is added: "ab" as a list grows from 2 to 4 bytes, "a\0" from 2 to 3.
    // For wide text a lone "a" is refused, yet the 3 bytes "a\0\0" stay as they are because the
    // last two are zero. A refused entry keeps its data.
    struct Case {
        uint32_t content, repr;
        std::string data;
        ResultCode rc;
        std::string result;
    } cases[] = {
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, "abc", LEXO_OK, std::string("abc\0", 4)},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, "ab", LEXO_OK, std::string("ab\0\0", 4)},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("a\0", 2), LEXO_OK, std::string("a\0\0", 3)},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, std::string("\0", 1), LEXO_OK, std::string("\0\0", 2)},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, "", LEXO_E_INVALID_ENTRY, ""},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_BINARY, "ab", LEXO_E_INVALID_ENTRY, "ab"},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, "ab", LEXO_OK, std::string("ab\0\0", 4)},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, std::string("a\0\0", 3), LEXO_OK, std::string("a\0\0", 3)},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, "a", LEXO_E_INVALID_ENTRY, "a"},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZZ_STRING, "a", LEXO_E_INVALID_ENTRY, "a"},
        {LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, "zz", LEXO_OK, "zz"},
    };
    TestInstance inst;
    for (const Case& c : cases) {
        // The data must be a block of the instance's heap, since termination may put another block
        // in its place.
        void* block = heap_Alloc(inst.heap(), uint32_t(c.data.size()));
        if (!c.data.empty()) std::memcpy(block, c.data.data(), c.data.size());
        DctEntry e = Entry(c.content, c.repr, block, uint32_t(c.data.size()));
        EXPECT_EQ(DctEntry_Terminate(inst.heap(), &e), c.rc) << testing::PrintToString(c.data);
        EXPECT_EQ(std::string(static_cast<const char*>(e.Data), e.DataSize), c.result);
        if (c.rc == LEXO_OK) {
            EXPECT_EQ(DctEntry_Validate(&e), LEXO_OK);
        }
        // Frees whatever the entry holds now; block may be out of date after a successful
        // termination.
        heap_Free(inst.heap(), const_cast<void*>(e.Data));
    }
}

TEST(DctEntry, TerminationFailureKeepsTheBlock) {
    TestInstance inst;
    void* block = heap_Alloc(inst.heap(), 3);
    std::memcpy(block, "abc", 3);
    DctEntry e = Entry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, block, 3);
    // Makes the allocation for the terminator fail. The old block must still be the entry's, so
    // that the caller can free it exactly once.
    svcbase_HeapFailAfter(inst, 0, 0);
    EXPECT_EQ(DctEntry_Terminate(inst.heap(), &e), LEXO_E_OUT_OF_MEMORY);
    EXPECT_EQ(e.Data, block);
    EXPECT_EQ(e.DataSize, 3u);
    heap_Free(inst.heap(), block);
}

}  // namespace
