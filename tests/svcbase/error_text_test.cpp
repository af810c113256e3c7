// Texts for result codes: every code gets a constant, non-empty text; known
// codes get their own.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each case looks up a code and searches its text for a fragment, so wording may change as long as
// the fragment stays, in the same letter case.
TEST(ErrorText, KnownCodesHaveTheirOwnTexts) {
    struct Case {
        ResultCode code;
        const char* contains;
    };
    const Case cases[] = {
        {0x81E0200Au, "out of memory"},
        {0x81E02006u, "null pointer"},
        {0x81E02404u, "not found"},
        {0x81E02403u, "read-only"},
        {0x81E0240Eu, "corrupt"},
        {SVCBASE_E_INVALID_INSTANCE, "instance"},
        {SVCBASE_E_INVALID_HANDLE, "handle"},
        {SVCBASE_E_INVALID_LOCK, "lock"},
        {SVCBASE_E_MEMBLOCK_FULL, "memory block"},
    };
    for (const Case& c : cases) {
        // A null text ends the whole test here, because strstr below must not be given one.
        const char* text = qv_ErrorGetString(c.code, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_NE(std::strstr(text, c.contains), nullptr) << std::hex << c.code << ": " << text;
        // Both sides are const char*, so this compares addresses: a second lookup must return the
        // same pointer, not merely equal characters.
        EXPECT_EQ(qv_ErrorGetString(c.code, 12345), text) << "the extra word changes nothing";
    }
}

// Collects the texts in a set, where equal strings collapse, so its size shows whether two codes
// share one.
TEST(ErrorText, EveryCodeOfBothModulesIsDistinctAndUnknownOnesAreGeneric) {
    const ResultCode component[] = {0x81E02001u, 0x81E02006u, 0x81E02007u, 0x81E02008u, 0x81E02009u,
                                    0x81E0200Au, 0x81E02100u, 0x81E02105u, 0x81E0210Bu, 0x81E02402u,
                                    0x81E02403u, 0x81E02404u, 0x81E02409u, 0x81E0240Au, 0x81E0240Bu,
                                    0x81E0240Cu, 0x81E0240Du, 0x81E0240Eu, 0x81E02412u};
    const ResultCode own[] = {SVCBASE_E_INVALID_INSTANCE, SVCBASE_E_NULL_POINTER,  SVCBASE_E_INVALID_HANDLE,
                              SVCBASE_E_INVALID_LOCK,     SVCBASE_E_OUT_OF_MEMORY, SVCBASE_E_MEMBLOCK_FULL,
                              SVCBASE_E_INVALID_ARG};
    // The fallback text, taken from a code in neither list, is the reference for the checks below.
    const std::string generic = qv_ErrorGetString(0x81E02FFFu, 0);
    EXPECT_FALSE(generic.empty());
    std::set<std::string> texts;
    for (ResultCode code : component) texts.insert(qv_ErrorGetString(code, 0));
    for (ResultCode code : own) texts.insert(qv_ErrorGetString(code, 0));
    // 19 component codes and 7 own codes must give 26 entries; one shared text would leave 25.
    EXPECT_EQ(texts.size(), std::size(component) + std::size(own));
    EXPECT_EQ(texts.count(generic), 0u);

    // 0x00002001 has the low half of the listed 0x81E02001, so a lookup that ignored the upper
    // bits would fail here.
    for (ResultCode code : {0x80000000u, 0xFFFFFFFFu, 0x81E00410u, 0x82002000u, 0x00002001u}) {
        const char* text = qv_ErrorGetString(code, 0);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(generic, text) << std::hex << code;
    }
}

}  // namespace
