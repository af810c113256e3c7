/*
 * Pins down the section names, keys, separators, sizes and enumeration names of the dictionary
 * text format, so that a change to one of these spellings fails here. Names are checked from
 * number to name and back, and a refused content name must leave the caller's output alone. The
 * allowed pairs of content and representation are compared with a rule written as one expression.
 * The tests share no state and can run in any order.
 */
#include "text/text_format.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

// The names are part of the exchanged format: each must be exact.
static_assert(TextFormat_ContentName(LEXO_CONTENT_BROAD_NARROWS) != nullptr);
// Numbers past the last name must give null, and both calls must stay usable in constant
// expressions for this to compile.
static_assert(TextFormat_ContentName(4) == nullptr && TextFormat_RepresentationName(0xFFFFFFFFu) == nullptr);

TEST(TextFormat, LiteralsAreExact) {
    EXPECT_STREQ(TEXT_SECTION_HEADER, "[Header]");
    EXPECT_STREQ(TEXT_SECTION_SUBHEADER, "[SubHeader]");
    EXPECT_STREQ(TEXT_SECTION_DATA, "[Data]");
    EXPECT_STREQ(TEXT_KEY_NAME, "Name");
    EXPECT_STREQ(TEXT_KEY_DESCRIPTION, "Description");
    EXPECT_STREQ(TEXT_KEY_LANGUAGE, "Language");
    EXPECT_STREQ(TEXT_KEY_MODEL, "Model");
    EXPECT_STREQ(TEXT_KEY_ENGINE, "Engine");
    EXPECT_STREQ(TEXT_KEY_CONTENT, "Content");
    EXPECT_STREQ(TEXT_KEY_REPRESENTATION, "Representation");
    EXPECT_STREQ(TEXT_KEY_POS, "POS");
    EXPECT_STREQ(TEXT_KEY_NBR_SUBDCT, "NbrSubDct");
    EXPECT_STREQ(TEXT_KEY_SEPARATOR, " = ");
    EXPECT_STREQ(TEXT_TAB, "\x09");
    EXPECT_STREQ(TEXT_LINE_END, "\x0D\x0A");
    EXPECT_STREQ(TEXT_SZZ_MARK, "//");
    EXPECT_STREQ(TEXT_CONTINUATION, "\x5C");
    EXPECT_STREQ(TEXT_HEX_PAIR_FORMAT, "%02X ");
    EXPECT_EQ(TEXT_CHUNK_SIZE, 1024u);
    EXPECT_EQ(TEXT_MODEL_SIZE, 128u);
    // The writer's hex digits give what "%02X " gives for every byte.
    for (unsigned v = 0; v < 256; ++v) {
        char expect[8];
        std::snprintf(expect, sizeof expect, TEXT_HEX_PAIR_FORMAT, v);
        // High digit first: v = 0x2F indexes digits 2 and 15 and gives "2F ". The trailing blank
        // is part of the format.
        std::string got{TEXT_HEX_DIGITS[v >> 4], TEXT_HEX_DIGITS[v & 15], ' '};
        ASSERT_EQ(got, expect) << v;
    }
}

TEST(TextFormat, NamesInTheOrderOfTheirNumbers) {
    const char* contents[] = {"LEXO_CONTENT_BROAD_NARROWS", "LEXO_CONTENT_USERWORDS", "LEXO_CONTENT_ORTHOGRAPHIC",
                              "LEXO_CONTENT_SPEECHUNITS"};
    const char* reprs[] = {"LEXO_REPR_SZZ_STRING", "LEXO_REPR_BINARY", "LEXO_REPR_SZ_STRING",
                           "LEXO_REPR_WSZ_STRING"};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(TextFormat_ContentName(i), contents[i]);
        EXPECT_STREQ(TextFormat_RepresentationName(i), reprs[i]);
        std::u16string wc(contents[i], contents[i] + std::strlen(contents[i]));
        std::u16string wr(reprs[i], reprs[i] + std::strlen(reprs[i]));
        // 99 is none of the four numbers, so a lookup that returns LEXO_OK without storing
        // anything is caught, for i = 0 as well.
        uint32_t n = 99;
        EXPECT_EQ(TextFormat_ContentFromName(wc.c_str(), &n), LEXO_OK);
        EXPECT_EQ(n, i);
        n = 99;
        EXPECT_EQ(TextFormat_RepresentationFromName(wr.c_str(), &n), LEXO_OK);
        EXPECT_EQ(n, i);
    }
}

TEST(TextFormat, NameLookupIsExactAndWhole) {
    const char16_t* refused[] = {u"", u"LEXO_CONTENT_USERWORD", u"LEXO_CONTENT_USERWORDSX", u"lexo_content_userwords",
                                 u" LEXO_CONTENT_USERWORDS", u"LEXO_REPR_BINARY",
                                 // a unit whose low byte is 'S' must not match
                                 u"LEXO_CONTENT_USERWORD\u0153"};
    for (const char16_t* name : refused) {
        uint32_t n = 42;
        EXPECT_EQ(TextFormat_ContentFromName(name, &n), LEXO_E_FORMAT);
        // A refused name must leave the caller's number as it was.
        EXPECT_EQ(n, 42u);
    }
    uint32_t n = 42;
    EXPECT_EQ(TextFormat_RepresentationFromName(u"LEXO_CONTENT_USERWORDS", &n), LEXO_E_FORMAT);
}

TEST(TextFormat, RepresentationsAllowedPerContent) {
    for (uint32_t c = 0; c < 6; ++c) {
        for (uint32_t r = 0; r < 6; ++r) {
            // SZZ strings go with content 0, binary with 1 and 3, SZ and WSZ strings with 2.
            // Running both numbers up to 5 also requires that the unknown values 4 and 5 are
            // refused on either side.
            bool expect = (c == 0 && r == 0) || ((c == 1 || c == 3) && r == 1) || (c == 2 && (r == 2 || r == 3));
            EXPECT_EQ(TextFormat_Allows(c, r), expect) << c << "/" << r;
        }
    }
}
