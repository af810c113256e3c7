/*
 * Exercises the conversion between zero-terminated 16-bit strings and a form of UTF-8 in which one
 * byte holds values up to 0x7E, two up to 0x7FE, and each surrogate is converted on its own. Two
 * wrappers size a buffer with the length function, convert into it and compare the returned count
 * with that size, so the tests built on them check both functions of a pair together. Other tests
 * cover validity, the one-pass checked decode, a damaged string and the comparison of wide
 * strings.
 */
#include "foundation/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Encode(const std::u16string& s) {
    // The length includes the terminator, so it is at least 1 and back() is defined even for an
    // empty string. The 0xFF fill makes a terminator that was not written show up below.
    std::string out(Utf8_EncodedLength(reinterpret_cast<const LexoWChar*>(s.c_str())), '\xFF');
    const uint32_t n = Utf8_Encode(reinterpret_cast<const LexoWChar*>(s.c_str()), out.data());
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(out.back(), '\0');
    out.pop_back();
    return out;
}

std::u16string Decode(const std::string& s) {
    std::u16string out(Utf8_DecodedLength(s.c_str()), u'\xFFFF');
    const uint32_t n = Utf8_Decode(s.c_str(), reinterpret_cast<LexoWChar*>(out.data()));
    EXPECT_EQ(n, out.size());
    EXPECT_EQ(out.back(), u'\0');
    out.pop_back();
    return out;
}

// 0x7F is the first unit to need two bytes: 0xC0 | (0x7F >> 6) is C1 and 0x80 | 0x3F is BF. In the
// same way 0x7FF already takes three.
TEST(Utf8, ByteFormsFollowTheLoweredThresholds) {
    struct Case {
        char16_t unit;
        std::string bytes;
    } cases[] = {
        {0x0041, "\x41"},
        {0x007E, "\x7E"},
        {0x007F, "\xC1\xBF"},
        {0x0080, "\xC2\x80"},
        {0x07FE, "\xDF\xBE"},
        {0x07FF, "\xE0\x9F\xBF"},
        {0x0800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Encode(std::u16string(1, c.unit)), c.bytes) << std::hex << int(c.unit);
        EXPECT_EQ(Decode(c.bytes), std::u16string(1, c.unit)) << std::hex << int(c.unit);
    }
}

TEST(Utf8, EmptyStrings) {
    char out[4] = {'x', 'x', 'x', 'x'};
    const LexoWChar empty[] = {0};
    EXPECT_EQ(Utf8_Encode(empty, out), 1u);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(Utf8_EncodedLength(empty), 1u);
    LexoWChar wout[2] = {7, 7};
    EXPECT_EQ(Utf8_Decode("", wout), 1u);
    EXPECT_EQ(wout[0], 0);
    EXPECT_EQ(Utf8_DecodedLength(""), 1u);
}

// No four-byte form is produced: 0xD83D becomes ED A0 BD and 0xDE00 becomes ED B8 80, six bytes
// for the pair.
TEST(Utf8, SurrogatesAreConvertedUnitByUnit) {
    const std::u16string pair = u"\xD83D\xDE00";
    EXPECT_EQ(Encode(pair), "\xED\xA0\xBD\xED\xB8\x80");
    EXPECT_EQ(Decode("\xED\xA0\xBD\xED\xB8\x80"), pair);
}

TEST(Utf8, EveryUnitRoundTrips) {
    std::u16string all;
    // Zero is left out because it would end the string. The counter is wider than 16 bits, since a
    // 16-bit one would wrap at 0xFFFF and loop forever.
    for (uint32_t u = 1; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
    const std::string bytes = Encode(all);
    EXPECT_EQ(Utf8_IsValid(bytes.c_str()), 1u);
    EXPECT_EQ(Decode(bytes), all);
    for (uint32_t u = 1; u <= 0xFFFF; ++u) {
        const std::u16string one(1, static_cast<char16_t>(u));
        ASSERT_EQ(Decode(Encode(one)), one) << u;
    }
}

// A sequence must be complete, but its later bytes may lie outside 80 to BF: C3 FF passes, while
// C3 before the terminator fails.
TEST(Utf8, Validity) {
    struct Case {
        std::string bytes;
        uint32_t valid;
    } cases[] = {
        {"plain", 1},     {"\x7F", 0},      {"\xC1\xBF", 1}, {"\xE0", 0},      {"\xE0\x9F", 0},
        {"\x80", 0},      {"\xBF" "a", 0},  {"\xC3\xFF", 1}, {"a\xC3", 0},     {"\xEF\xBF\xBF", 1},
        {"\xFF\x80\x80", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Utf8_IsValid(c.bytes.c_str()), c.valid) << testing::PrintToString(c.bytes);
}

// The one-pass decode accepts exactly what Utf8_IsValid does, decodes as
// Utf8_Decode does, and refuses the forms that decode to U+0000.
TEST(Utf8, CheckedDecodeAgreesWithValidateThenDecode) {
    const std::string cases[] = {
        "plain", "\x7F", "\xC1\xBF", "\xE0", "\xE0\x9F", "\x80", "\xBF" "a", "\xC3\xFF", "a\xC3",
        "\xEF\xBF\xBF", "\xFF\x80\x80", "\x41\xC3\xA9\xE2\x82\xAC", "", "a\xC0\x80", "\xE0\x80\x80z",
    };
    for (const std::string& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        // A byte gives at most one unit, so size + 1 leaves room for the terminator.
        std::vector<LexoWChar> out(c.size() + 1, 0xFFFF);
        uint32_t units = 0xFFFF;
        const uint32_t ok = Utf8_DecodeChecked(c.c_str(), uint32_t(c.size()), out.data(), &units);
        const bool valid = Utf8_IsValid(c.c_str()) != 0;
        const std::u16string decoded = valid ? Decode(c) : std::u16string();
        // C0 80 carries only zero bits, so its plain decode contains U+0000 and the checked decode
        // has to refuse it.
        EXPECT_EQ(ok != 0, valid && decoded.find(u'\0') == std::u16string::npos);
        if (ok) {
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data()), units), decoded);
            EXPECT_EQ(out[units], 0);
        }
    }
}

TEST(Utf8, DecodedLengthCountsSequences) {
    EXPECT_EQ(Utf8_DecodedLength("\x41\xC3\xA9\xE2\x82\xAC"), 4u);
}

TEST(Utf8, CutSequencesStopAtTheTerminator) {
    // A damaged string: the decoder must not read past the zero byte.
    std::vector<char> buf = {'a', '\xE0', '\x9F', '\0', 'X', 'X'};
    LexoWChar out[8];
    const uint32_t n = Utf8_Decode(buf.data(), out);
    EXPECT_EQ(n, Utf8_DecodedLength(buf.data()));
    EXPECT_EQ(out[n - 1], 0);
    EXPECT_EQ(out[0], u'a');
    // At most the a, one unit for the cut sequence and the terminator; reading on would add units
    // for the X bytes.
    EXPECT_LE(n, 3u);
}

// 0x8000 has to sort above the letter a; as a signed 16-bit value it would be negative and sort
// below.
TEST(Wide, CompareIsUnsignedUnitByUnit) {
    const LexoWChar a[] = {u'a', 0}, ab[] = {u'a', u'b', 0}, high[] = {0x8000, 0}, empty[] = {0};
    EXPECT_LT(Wide_Compare(a, ab), 0);
    EXPECT_GT(Wide_Compare(high, ab), 0);
    EXPECT_LT(Wide_Compare(empty, a), 0);
    EXPECT_EQ(Wide_Compare(ab, ab), 0);
    EXPECT_EQ(Wide_Length(ab), 2u);
}

}  // namespace
