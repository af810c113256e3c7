// What the writer emits reads back as it was written, or is refused before
// any of it reaches the host; whatever one entry loses stays with it. And a
// NUL anywhere in a text is an error on reading, never a silent cut.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "support/dct_text.h"
#include "support/instance.h"
#include "support/text_stream.h"

namespace {

// A parameterised case's name for the test list: its own name with every
// character that is not a letter or digit as '_'.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p) n += (std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return n;
}

using namespace std::string_literals;

// Where the shaped text stands in the dictionary.
enum class Place { KeyWord, Sz, Wsz, Szz, Language, Name };

// What the writer and a read of its text must make of it.
enum class Outcome {
    Exact,     // reads back as it was
    Refused,   // LEXO_E_FORMAT, nothing of the entry written
    Stripped,  // blanks at its ends are lost, nothing else
};

struct Shape {
    const char* name;
    Place place;
    std::u16string text;
    Outcome outcome;
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

std::u16string Strip(const std::u16string& s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; };
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a])) ++a;
    while (b > a && blank(s[b - 1])) --b;
    return s.substr(a, b - a);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }  // ASCII only

const Shape kShapes[] = {
    {"empty key", Place::KeyWord, u"", Outcome::Refused},
    {"key of blanks only", Place::KeyWord, u" \t\n", Outcome::Refused},
    {"key with a line feed", Place::KeyWord, u"two\nlines", Outcome::Exact},
    {"key with a tab", Place::KeyWord, u"a\tb", Outcome::Exact},
    {"key with a tab and a space", Place::KeyWord, u"a\tb c", Outcome::Exact},
    {"key with a CR", Place::KeyWord, u"a\rb", Outcome::Refused},
    {"key that reads as a section line", Place::KeyWord, u"[SubHeader]", Outcome::Refused},
    {"key that reads as a section line once stripped", Place::KeyWord, u" [SubHeader]\t", Outcome::Refused},
    {"key with a leading space", Place::KeyWord, u" lead", Outcome::Stripped},
    {"key with a trailing tab", Place::KeyWord, u"trail\t", Outcome::Stripped},
    {"key with a trailing line feed", Place::KeyWord, u"trail\n", Outcome::Stripped},
    {"key with quotes and backslashes", Place::KeyWord, u"q\"u \\o", Outcome::Exact},
    {"SZ value two lines", Place::Sz, u"two\nlines", Outcome::Exact},
    {"SZ value with a tab", Place::Sz, u"a\tb", Outcome::Exact},
    {"SZ value with a CR", Place::Sz, u"a\rb", Outcome::Refused},
    {"SZ value with a leading space", Place::Sz, u" lead", Outcome::Stripped},
    {"SZ value with a trailing line feed", Place::Sz, u"trail\n", Outcome::Stripped},
    {"SZ value of a line feed", Place::Sz, u"\n", Outcome::Stripped},
    {"WSZ value two lines", Place::Wsz, u"two\nlines", Outcome::Exact},
    {"WSZ value with a tab", Place::Wsz, u"a\tb", Outcome::Exact},
    {"WSZ value with a CR", Place::Wsz, u"a\rb", Outcome::Refused},
    {"WSZ value with a trailing space", Place::Wsz, u"x ", Outcome::Stripped},
    {"pronunciation with a line feed", Place::Szz, u"a\nb", Outcome::Refused},
    {"pronunciation with a CR", Place::Szz, u"a\rb", Outcome::Refused},
    {"pronunciation with a tab", Place::Szz, u"a\tb", Outcome::Exact},
    {"language with a line feed", Place::Language, u"en\nUS", Outcome::Refused},
    {"language with a CR", Place::Language, u"en\r", Outcome::Refused},
    {"name with a line feed", Place::Name, u"N\nContent = x", Outcome::Refused},
    {"name with a CR", Place::Name, u"N\r", Outcome::Refused},
};

// The neighbours of the shaped entry, sorting before and after any key of
// the table, in the same sub-dictionary: they must always come back.
const std::u16string kBefore = u"\x01" u"first";
const std::u16string kAfter = u"\x4E00last";

struct Built {
    uint32_t content, repr;
    std::string language;
    std::u16string key;
    std::string data;
};

// The dictionary of one shape, as it is and as the shaped entry should come
// back (Stripped), or without it (Refused: the text the host receives must
// be a line-ended start of this one's text, without the shaped entry).
void Fill(TextDct& d, const Shape& s, bool expected) {
    uint32_t content = LEXO_CONTENT_ORTHOGRAPHIC, repr = LEXO_REPR_SZ_STRING;
    if (s.place == Place::Wsz) repr = LEXO_REPR_WSZ_STRING;
    if (s.place == Place::Szz) content = LEXO_CONTENT_BROAD_NARROWS, repr = LEXO_REPR_SZZ_STRING;
    const bool strip = expected && s.outcome == Outcome::Stripped;
    const std::u16string text = strip ? Strip(s.text) : s.text;
    std::string language = "en";
    if (s.place == Place::Language) language = Narrow(text);
    if (s.place == Place::Name) d.SetInfo(text.c_str(), nullptr);
    auto value = [&](const std::u16string& v) -> std::string {
        switch (repr) {
            case LEXO_REPR_WSZ_STRING: return HostWide(v);
            case LEXO_REPR_SZZ_STRING: return Narrow(v) + "\0\0"s;
            default: return Narrow(v) + '\0';
        }
    };
    std::vector<Built> entries = {{content, repr, language, kBefore, value(u"v1")}};
    const bool shaped = !(expected && s.outcome == Outcome::Refused) || s.place == Place::Name ||
                        s.place == Place::Language;
    if (shaped) {
        if (s.place == Place::KeyWord) entries.push_back({content, repr, language, text, value(u"v")});
        if (s.place == Place::Sz || s.place == Place::Wsz || s.place == Place::Szz)
            entries.push_back({content, repr, language, u"k", value(text)});
    }
    entries.push_back({content, repr, language, kAfter, value(u"v2")});
    for (const Built& b : entries) {
        DctEntry e{b.content, b.repr, -1, b.language.c_str(), nullptr, nullptr, b.data.data(),
                   uint32_t(b.data.size())};
        ASSERT_EQ(d.Add(b.key, e), LEXO_OK) << s.name;
    }
}

class TextFidelity : public ::testing::TestWithParam<Shape> {
protected:
    TestInstance inst;
};

TEST_P(TextFidelity, ReadsBackAsWrittenOrIsRefused) {
    const Shape& s = GetParam();
    for (int32_t format : {LEXO_TEXT_UTF8, NativeSixteen()}) {
        SCOPED_TRACE(format);
        TextDct d(inst, false);
        Fill(d, s, false);
        ResultCode rc = LEXO_OK;
        const std::string text = d.Write(format, &rc);
        if (s.outcome == Outcome::Refused) {
            EXPECT_EQ(rc, LEXO_E_FORMAT) << s.name;
            if (s.place == Place::Name || s.place == Place::Language) continue;
            // Nothing of the entry: the text handed over is whole lines of
            // the text without it.
            TextDct without(inst, false);
            Fill(without, s, true);
            const std::string full = without.Write(format);
            const std::string lineEnd = format == LEXO_TEXT_UTF8 ? "\r\n" : Encode("\r\n", format);
            EXPECT_EQ(full.compare(0, text.size(), text), 0) << s.name << ": the text is not a start of the rest";
            ASSERT_GE(text.size(), lineEnd.size());
            EXPECT_EQ(text.substr(text.size() - lineEnd.size()), lineEnd) << s.name << ": ends inside a line";
            continue;
        }
        ASSERT_EQ(rc, LEXO_OK) << s.name;
        TextDct want(inst, false);
        Fill(want, s, true);
        const auto expected = want.Walk();
        // The text in its own encoding, and a 16-bit text also in the other
        // byte order, read the same.
        std::vector<std::pair<int32_t, std::string>> reads = {{format, text}};
        if (format != LEXO_TEXT_UTF8) reads.push_back({ForeignSixteen(), SwapPairs(text)});
        for (const auto& [readFormat, bytes] : reads) {
            TextDct back(inst, false);
            ASSERT_EQ(back.Read(bytes, readFormat), LEXO_OK) << s.name;
            EXPECT_TRUE(back.Walk() == expected) << s.name << ", read as format " << readFormat;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TextFidelity, ::testing::ValuesIn(kShapes),
                         CaseName<Shape>);

// Texts that already read back keep their bytes: a tab in a value stays
// bare, and a key word with a space is quoted as it always was.
TEST(TextFidelityBytes, TextsThatReadBackKeepTheirForm) {
    TestInstance inst;
    TextDct d(inst, false);
    const std::string tab = "a\tb\0"s, spaced = "x y\0"s;
    DctEntry e{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, -1, nullptr, nullptr, nullptr, tab.data(), 4};
    ASSERT_EQ(d.Add(u"k", e), LEXO_OK);
    e.Data = spaced.data();
    ASSERT_EQ(d.Add(u"a b", e), LEXO_OK);
    EXPECT_EQ(d.Write(), "[Header]\r\n\r\n[SubHeader]\r\nContent = LEXO_CONTENT_ORTHOGRAPHIC\r\n"
                         "Representation = LEXO_REPR_SZ_STRING\r\n\r\n[Data]\r\n\"a b\"\t\"x y\"\r\nk\ta\tb\r\n");
}

// A line feed in a key word or value is carried by quotes, and the reader
// gives the text back as it was.
TEST(TextFidelityBytes, LineFeedsAndTabsAreQuoted) {
    TestInstance inst;
    TextDct d(inst, false);
    const std::string two = "two\nlines\0"s, red = "red\0"s;
    DctEntry e{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, -1, nullptr, nullptr, nullptr, two.data(),
               uint32_t(two.size())};
    ASSERT_EQ(d.Add(u"k\tw", e), LEXO_OK);
    e.Data = red.data();
    e.DataSize = uint32_t(red.size());
    ASSERT_EQ(d.Add(u"apple", e), LEXO_OK);
    EXPECT_EQ(d.Write(), "[Header]\r\n\r\n[SubHeader]\r\nContent = LEXO_CONTENT_ORTHOGRAPHIC\r\n"
                         "Representation = LEXO_REPR_SZ_STRING\r\n\r\n[Data]\r\napple\tred\r\n"
                         "\"k\tw\"\t\"two\nlines\"\r\n");
}

// ---- NUL in a text --------------------------------------------------------------

struct NulCase {
    const char* name;
    std::string text;  // ASCII; '\0' is the NUL under test
};

void PrintTo(const NulCase& c, std::ostream* os) { *os << c.name; }

const std::string kOrtho = "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
                           "Representation = LEXO_REPR_SZ_STRING\n[Data]\n";
const std::string kWide = "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
                          "Representation = LEXO_REPR_WSZ_STRING\n[Data]\n";
const std::string kPron = "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\n"
                          "Representation = LEXO_REPR_SZZ_STRING\n[Data]\n";
const std::string kBinary = "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_USERWORDS\n"
                            "Representation = LEXO_REPR_BINARY\n[Data]\n";

const NulCase kNulCases[] = {
    {"first line", "[Hea\0der]\n"s},
    {"after the first line", "[Header]\0\n"s},
    {"key of a key line", "[Header]\nNa\0me = x\n"s},
    {"name", "[Header]\nName = ab\0cd\n"s},
    {"description", "[Header]\nDescription = \0\n"s},
    {"language", "[Header]\n[SubHeader]\nLanguage = e\0n\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
                 "Representation = LEXO_REPR_SZ_STRING\n[Data]\nk\tv\n"s},
    {"model", "[Header]\n[SubHeader]\nModel = m\0\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
              "Representation = LEXO_REPR_SZ_STRING\n[Data]\nk\tv\n"s},
    {"content name", "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\0\n"
                     "Representation = LEXO_REPR_SZ_STRING\n[Data]\n"s},
    {"key word", kOrtho + "ke\0y\tvalue\n"s},
    {"quoted key word", kOrtho + "\"k \0y\"\tvalue\n"s},
    {"escaped in a key word", kOrtho + "k\\\0y\tvalue\n"s},
    {"SZ value", kOrtho + "key\tval\0ue\nnext\tv\n"s},
    {"SZ value alone", kOrtho + "key\t\0\n"s},
    {"WSZ value", kWide + "key\tval\0ue\n"s},
    {"pronunciation", kPron + "key\t//a\0b//c\n"s},
    {"binary line", kBinary + "key\t0A\0 0B\n"s},
    {"binary continuation", kBinary + "key\t0A \\\n0\0B\n"s},
};

class TextNul : public ::testing::TestWithParam<NulCase> {
protected:
    TestInstance inst;
};

TEST_P(TextNul, IsAnErrorInEveryEncoding) {
    const NulCase& c = GetParam();
    for (int32_t format : {LEXO_TEXT_UTF8, LEXO_TEXT_UTF16LE, LEXO_TEXT_UTF16BE}) {
        SCOPED_TRACE(format);
        TextDct d(inst, false);
        const ResultCode rc = d.Read(Encode(c.text, format), format);
        EXPECT_TRUE(rc == LEXO_E_FORMAT || rc == LEXO_E_INVALID_CHAR) << c.name << ": " << std::hex << rc;
        // Without the NUL the same text reads.
        std::string clean = c.text;
        clean.erase(clean.find('\0'), 1);
        TextDct ok(inst, false);
        EXPECT_EQ(ok.Read(Encode(clean, format), format), LEXO_OK) << c.name << " without the NUL";
    }
}

INSTANTIATE_TEST_SUITE_P(Places, TextNul, ::testing::ValuesIn(kNulCases),
                         CaseName<NulCase>);

// The codec's two-byte form of U+0000 in a UTF-8 key word would end it as
// surely as a NUL byte.
TEST(TextNulForms, TwoByteZeroInAKeyWordIsRefused) {
    TestInstance inst;
    TextDct d(inst, false);
    EXPECT_EQ(d.Read(kOrtho + "ke\xC0\x80y\tvalue\n"), LEXO_E_INVALID_CHAR);
    EXPECT_EQ(d.Walk().size(), 0u);
}

// A byte string that would not come back as the same bytes through the
// 16-bit form is refused there, and written as it is in UTF-8.
TEST(TextNulForms, SixteenBitStreamsRefuseBytesThatWouldComeBackChanged) {
    TestInstance inst;
    const std::string forms[] = {"a\xC0\x80"s + '\0', "\xC1\x81"s + '\0', "\xC3\xE9"s + '\0'};
    for (const std::string& v : forms) {
        TextDct d(inst, false);
        DctEntry e{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, -1, nullptr, nullptr, nullptr, v.data(),
                   uint32_t(v.size())};
        ASSERT_EQ(d.Add(u"k", e), LEXO_OK);
        ResultCode rc = LEXO_OK;
        d.Write(NativeSixteen(), &rc);
        EXPECT_EQ(rc, LEXO_E_INVALID_CHAR);
        const std::string text = d.Write(LEXO_TEXT_UTF8, &rc);
        EXPECT_EQ(rc, LEXO_OK);
        EXPECT_NE(text.find("k\t" + v.substr(0, v.size() - 1) + "\r\n"), std::string::npos);
    }
}

}  // namespace
