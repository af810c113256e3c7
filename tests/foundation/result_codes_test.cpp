/*
 * Checks how a result code is taken apart: bit 31 tells failure, the bits from 20 up to it pick
 * the module, and the low bits pick the text. Bit 13 hands the text over to the host.
 */
#include "foundation/result_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Success belongs to the whole code being 0; a zero status inside a known module has a text of its
// own. An unknown module replaces the text too, whatever the status.
TEST(ResultCodes, TextsFollowTheTableAndTheHost) {
    struct Case {
        ResultCode code;
        std::string text;
        std::string module;
    } cases[] = {
        {0, "Success", "Success"},
        {0x81E00410, "The iterator has ended already", "ZADUDUD"},
        {0x81E00411, "Iterator on dictionary is open. No changes allowed.", "ZADUDUD"},
        {0x81E00413, "The registercount-value is wrong.", "ZADUDUD"},
        {0x01E00413, "The registercount-value is wrong.", "ZADUDUD"},  // success code, same row
        {0x81E00414, "Unknown Error", "ZADUDUD"},
        {0x81E00000, "No Explanation available for this error", "ZADUDUD"},
        {0x01E00000, "No Explanation available for this error", "ZADUDUD"},
        {0x81E00404, "Entry is not found in the dictionary or in the list of dictionaries.", "ZADUDUD"},
        {0x81E0010B, "Unknown format specified in the lexo_DctWriteStream or lexo_DctReadStream functions.", "ZADUDUD"},
        {0x81E00008, "The resource-handle is invalid.", "ZADUDUD"},
        {0x81E00777, "Unknown Error", "ZADUDUD"},
        {0x80700404, "Unknown Module", "Unknown Module"},
        {0x81E40410, "The iterator has ended already", "ZADUDUD"},  // bits 14-19 are not looked at
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lexo_ErrorGetString(c.code, 0), c.text) << std::hex << c.code;
        EXPECT_EQ(lexo_ErrorGetModule(c.code), c.module) << std::hex << c.code;
    }
}

TEST(ResultCodes, CodesWithBit13AreExplainedByTheHost) {
    const ResultCode codes[] = {LEXO_E_NOT_FOUND, LEXO_E_OUT_OF_MEMORY, 0x80702123u, SVCBASE_E_INVALID_HANDLE};
    for (ResultCode code : codes) {
        EXPECT_EQ(lexo_ErrorGetString(code, 42), qv_ErrorGetString(code, 42)) << std::hex << code;
    }
    EXPECT_STREQ(lexo_ErrorGetModule(LEXO_E_NOT_FOUND), "ZADUDUD");
    EXPECT_STREQ(lexo_ErrorGetModule(0x80702123u), "Unknown Module");
}

TEST(ResultCodes, SuccessIsBit31Clear) {
    EXPECT_TRUE(Lexo_Succeeded(0x7FFFFFFFu));
    EXPECT_TRUE(Lexo_Failed(0x80000000u));
    // The low part is 0x200B; without bit 13 (0x2000) it leaves 0x0B, which is 11.
    EXPECT_EQ(Lexo_Status(0x01E0200Bu), 11u);
}

}  // namespace
