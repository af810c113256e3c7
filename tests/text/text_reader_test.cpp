// Reading texts into an editable dictionary through slot 20: sections and
// layouts, key lines, values of every content type, the slot's checks, and
// what a failure leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dct_text.h"
#include "support/instance.h"
#include "support/text_stream.h"
#include "text/text_reader.h"

namespace {

using namespace std::string_literals;

// Each of these four strings is a complete sub-header with an allowed pair of content and
// representation. They end in a line feed, so a test can append more key lines or "[Data]\n"
// directly.
const std::string kSz = "[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n";
const std::string kWsz = "[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_WSZ_STRING\n";
const std::string kSzz = "[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_SZZ_STRING\n";
const std::string kBin = "[SubHeader]\nContent = LEXO_CONTENT_USERWORDS\nRepresentation = LEXO_REPR_BINARY\n";

// Builds the entry a lookup should return. A null language or engine means that the entry has
// none, which differs from an empty string. The part-of-speech number stays -1, also for texts
// with a POS line, because that key is read and ignored.
EntryCopy Expect(uint32_t content, uint32_t repr, const std::string& data, const char* language = nullptr,
                 const char* engine = nullptr) {
    EntryCopy e;
    e.content = content;
    e.repr = repr;
    e.pos = -1;
    e.data = data;
    if (language) {
        e.hasLanguage = true;
        e.language = language;
    }
    if (engine) {
        e.hasEngine = true;
        e.engine = engine;
    }
    return e;
}
// The stored value includes its terminator. It is appended as a counted string because the literal
// "\0" would convert to an empty one.
EntryCopy Sz(const std::string& s) { return Expect(2, 2, s + std::string(1, '\0')); }
// Takes a counted string: data with a zero byte must be written with the s suffix, or it would be
// cut at that byte.
EntryCopy Bin(const std::string& bytes) { return Expect(1, 1, bytes); }
// The caller writes the zeros, one after each string and one more to close the list.
EntryCopy Szz(const std::string& data) { return Expect(0, 0, data); }

class TextReadTest : public ::testing::Test {
protected:
    TestInstance inst;
};

// ---- Whole texts: accepted, refused ---------------------------------------------

TEST_F(TextReadTest, WhichTextsRead) {
    // Line ends decide many of these cases. A section name or a key's value must be closed by a
    // line feed, so "[Header]" alone fails. A key with no = is closed by its line feed and takes
    // the next line as its value: "Name\nA\n" reads, "Name\n" runs into the end and fails, and a
    // bare "Name" at the end is dropped. Content and representation are checked against each other
    // at the first data line, so a mismatched pair with no data passes.
    struct {
        const char* name;
        std::string text;
        ResultCode rc;
    } cases[] = {
        {"smallest text", "[Header]\n", LEXO_OK},
        {"blank lines and blanks around", "\n \t\n  [Header] \r\n\n", LEXO_OK},
        {"no line feed after [Header]", "[Header]", LEXO_E_FORMAT},
        {"empty stream", "", LEXO_E_FORMAT},
        {"only blanks", "    \n\n", LEXO_E_FORMAT},
        {"case matters", "[header]\n", LEXO_E_FORMAT},
        {"section name alone on its line", "[Header] x\n", LEXO_E_FORMAT},
        {"key line without line feed", "[Header]\nName = A", LEXO_E_FORMAT},
        {"key without = and line feed is ignored", "[Header]\nName", LEXO_OK},
        {"key without = takes the next line", "[Header]\nName\nA\n", LEXO_OK},
        {"key at the end of the stream", "[Header]\nName\n", LEXO_E_FORMAT},
        {"unknown key", "[Header]\nColour = red\n", LEXO_E_FORMAT},
        {"keys compared exactly", "[Header]\nname = a\n", LEXO_E_FORMAT},
        {"ignored keys", "[Header]\nPOS = 3\nNbrSubDct = 12\n", LEXO_OK},
        {"sub-header then sub-header", "[Header]\n[SubHeader]\n[SubHeader]\n", LEXO_E_FORMAT},
        {"sub-header as the last line", "[Header]\n[SubHeader]\n", LEXO_E_FORMAT},
        {"sub-header without data", "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_USERWORDS\n", LEXO_E_FORMAT},
        {"unknown content name", "[Header]\nContent = LEXO_CONTENT_NONE\n", LEXO_E_FORMAT},
        {"unknown representation name", "[Header]\nRepresentation = BINARY\n", LEXO_E_FORMAT},
        {"mismatch with no data lines",
         "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_BINARY\n[Data]\n",
         LEXO_OK},
        {"mismatch at the first data line",
         "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_BROAD_NARROWS\nRepresentation = LEXO_REPR_BINARY\n[Data]\n"
         "k\t//x\n",
         LEXO_E_FORMAT},
        {"content unset", "[Header]\n[Data]\nk\tv\n", LEXO_E_FORMAT},
        {"szz without //", "[Header]\n" + kSzz + "[Data]\nk\tx//y\n", LEXO_E_FORMAT},
        {"binary with a tab between pairs", "[Header]\n" + kBin + "[Data]\nk\t0A\t0B\n", LEXO_E_FORMAT},
        {"binary with a stray letter", "[Header]\n" + kBin + "[Data]\nk\t0A 0G\n", LEXO_E_FORMAT},
        {"binary digit before a continuation", "[Header]\n" + kBin + "[Data]\nk\t0A 1\\\n", LEXO_E_FORMAT},
        {"key word at the end is ignored", "[Header]\n" + kSz + "[Data]\nlonely", LEXO_OK},
        {"invalid UTF-8 in a key", "[Header]\nNa\x80me = x\n", LEXO_E_INVALID_CHAR},
        {"invalid UTF-8 in a key word", "[Header]\n" + kSz + "[Data]\nk\xC3\tv\n", LEXO_E_INVALID_CHAR},
        {"invalid UTF-8 in an SZ value is taken as it is", "[Header]\n" + kSz + "[Data]\nk\tv\xC3\n", LEXO_OK},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new dictionary per case, because a failed read keeps the entries it had already added.
        TextDct d(inst);
        EXPECT_EQ(d.Read(c.text), c.rc);
    }
}

// ---- Header keys -------------------------------------------------------------------

TEST_F(TextReadTest, NameAndDescription) {
    {
        TextDct d(inst);
        // The first of two Name lines wins. A value runs to the end of its line and is stripped,
        // so the inner = stays and "some = thing" comes out.
        ASSERT_EQ(d.Read("[Header]\nName = A\nName = Z\nDescription =  some = thing  \n"), LEXO_OK);
        auto info = d.Info();
        EXPECT_EQ(info.name, u"A");
        EXPECT_EQ(info.description, u"some = thing");
    }
    {
        TextDct d(inst);
        // The dictionary has a name but no description, so the text may fill in just the second.
        d.SetInfo(u"B", nullptr, u"extra");
        ASSERT_EQ(d.Read("[Header]\nName = A\nDescription = D\n"), LEXO_OK);
        auto info = d.Info();
        EXPECT_EQ(info.name, u"B") << "a name the dictionary has wins";
        EXPECT_EQ(info.description, u"D");
        EXPECT_EQ(info.extra, u"extra") << "ExtraInfo is kept";
    }
    {
        // Header keys take effect only after a complete read.
        TextDct e(inst);
        // The first Name line is complete, but the second has no line feed and makes the read
        // fail, so the name already collected must not be applied.
        EXPECT_EQ(e.Read("[Header]\nName = A\nName = B"), LEXO_E_FORMAT);
        EXPECT_FALSE(e.Info().hasName);
    }
    {
        // An empty value is an empty value, not the next line.
        TextDct d(inst);
        // If empty values were skipped here, the name would become the following line,
        // "Description = D".
        ASSERT_EQ(d.Read("[Header]\nName =  \nDescription = D\n"), LEXO_OK);
        auto info = d.Info();
        EXPECT_TRUE(info.hasName);
        EXPECT_EQ(info.name, u"");
        EXPECT_EQ(info.description, u"D");
    }
    {
        // Header keys may stand in any key section.
        TextDct d(inst);
        ASSERT_EQ(d.Read("[Header]\n" + kSz + "Name = late\n[Data]\nk\tv\n"), LEXO_OK);
        EXPECT_EQ(d.Info().name, u"late");
    }
}

TEST_F(TextReadTest, ModelBlock) {
    // The lengths sit around the 128-byte block: empty, short, the last one with room for a
    // terminator, exactly full, and one too many.
    for (uint32_t length : {0u, 1u, 127u, 128u, 129u}) {
        SCOPED_TRACE(length);
        TextDct d(inst);
        std::string model(length, 'm');
        ResultCode rc = d.Read("[Header]\n" + kSz + "Model = " + model + "\n[Data]\nk\tv\n");
        if (length > 128) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            // The failure comes at the key line, before the data section, so no entry exists yet.
            EXPECT_TRUE(d.Lookup(u"k").empty());
            continue;
        }
        ASSERT_EQ(rc, LEXO_OK);
        auto found = d.Lookup(u"k");
        ASSERT_EQ(found.size(), 1u);
        ASSERT_TRUE(found[0].hasModel);
        // The block holds the text, a zero and blanks up to 128 bytes. Length 1 gives 1 + 1 + 126;
        // length 127 leaves room for the zero but no blanks; length 128 builds 129 bytes here and
        // loses the zero in the cut below.
        std::string expect = model + std::string(1, '\0') + std::string(127 - std::min(length, 127u), ' ');
        EXPECT_EQ(found[0].model, expect.substr(0, 128));
    }
    // Multi-byte: 64 two-byte characters are 128 bytes; one more is too many.
    TextDct d(inst);
    std::string wide;
    for (int i = 0; i < 64; ++i) wide += "\xC3\xA9";
    EXPECT_EQ(d.Read("[Header]\nModel = " + wide + "\n"), LEXO_OK);
    TextDct e(inst);
    // 65 characters but 129 bytes: the limit counts bytes of the UTF-8 form.
    EXPECT_EQ(e.Read("[Header]\nModel = " + wide + "x\n"), LEXO_E_OUT_OF_MEMORY);
}

// ---- Layouts and the template ----------------------------------------------------

TEST_F(TextReadTest, SubHeaderSectionsAndTheTemplate) {
    TextDct d(inst);
    ASSERT_EQ(d.Read("[Header]\n"
                     "[SubHeader]\nLanguage = en\nEngine = e1\n"
                     "Content = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n"
                     "[Data]\nk1\tone\n"
                     "\n[SubHeader]\nEngine = e2\n[Data]\nk2\ttwo\n"
                     "[SubHeader]\nContent = LEXO_CONTENT_SPEECHUNITS\nRepresentation = LEXO_REPR_BINARY\n"
                     "POS = 5\n[Data]\nk3\t01\n"),
              LEXO_OK);
    // The first section sets both strings, and the entry takes them from the layout in force when
    // its line is read.
    EXPECT_EQ(d.Lookup(u"k1"), (std::vector<EntryCopy>{Expect(2, 2, "one\0"s, "en", "e1")}));
    // Language is cleared by the next sub-header; Content and Representation carry over.
    EXPECT_EQ(d.Lookup(u"k2"), (std::vector<EntryCopy>{Expect(2, 2, "two\0"s, nullptr, "e2")}));
    // No language or engine again, and POS = 5 leaves the number at -1, as in the expected entry.
    EXPECT_EQ(d.Lookup(u"k3"), (std::vector<EntryCopy>{Expect(3, 1, "\x01")}));
    EXPECT_EQ(d.Info().entries, 3u);
}

TEST_F(TextReadTest, LoneDataSectionAfterTheHeader) {
    TextDct d(inst);
    // A data section directly under the header uses the header's own keys as its layout. The next
    // section name ends the data and the rest is left unparsed: the line below it has an unknown
    // key, which would otherwise make the read fail.
    ASSERT_EQ(d.Read("[Header]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nLanguage = fr\n"
                     "Representation = LEXO_REPR_SZ_STRING\n[Data]\na\tx\nb\ty\n"
                     "[SubHeader]\nthis is not read = at all\n[Data]\nc\tz\n"),
              LEXO_OK);
    EXPECT_EQ(d.Lookup(u"a"), (std::vector<EntryCopy>{Expect(2, 2, "x\0"s, "fr")}));
    EXPECT_EQ(d.Lookup(u"b").size(), 1u);
    EXPECT_TRUE(d.Lookup(u"c").empty());
}

TEST_F(TextReadTest, NotifyIsCalledForEveryEntry) {
    TextDct d(inst);
    // The event depends on whether the key word already exists, not on the section: "k" is new
    // once, then gains a second entry, and gains a third in the WSZ section, which again counts as
    // an added entry.
    ASSERT_EQ(d.Read("[Header]\n" + kSz + "[Data]\nk\tone\nk\ttwo\nj\tthree\n" + kWsz + "[Data]\nk\tfour\n"), LEXO_OK);
    ASSERT_EQ(d.notified.size(), 4u);
    EXPECT_EQ(d.notified[0].event, LEXO_EVENT_KEY_ADDED);
    EXPECT_EQ(d.notified[1].event, LEXO_EVENT_ENTRY_ADDED);
    EXPECT_EQ(d.notified[2].event, LEXO_EVENT_KEY_ADDED);
    EXPECT_EQ(d.notified[3].event, LEXO_EVENT_ENTRY_ADDED);
    EXPECT_EQ(d.notified[3].key, u"k");
    EXPECT_EQ(d.Lookup(u"k").size(), 3u);
}

TEST_F(TextReadTest, ReadingAddsToWhatIsThere) {
    TextDct d(inst);
    ASSERT_EQ(d.Read("[Header]\n" + kSz + "[Data]\nk\tone\n"), LEXO_OK);
    ASSERT_EQ(d.Read("[Header]\n" + kSz + "[Data]\nk\ttwo\n"), LEXO_OK);
    // A second read appends behind the entries already there, in the order of reading, and
    // replaces nothing.
    EXPECT_EQ(d.Lookup(u"k"), (std::vector<EntryCopy>{Sz("one"), Sz("two")}));
}

// ---- Values ------------------------------------------------------------------------

struct ValueCase {
    const char* name;
    std::string section;
    std::string lines;  // data lines
    // The key word as stored, after unquoting and stripping.
    std::u16string key;
    std::vector<EntryCopy> expect;
};

TEST_F(TextReadTest, Values) {
    // A backslash at the end of a binary line continues the value on the next line that is not
    // blank, so "00 01 \", "02\" and "03" join into four bytes. In SZZ values each // starts a
    // string: "//x//yz" becomes x, 0, y, z, 0, 0, and an empty value or a lone // gives two zeros.
    // Quotes and backslashes have a meaning in key words and SZ values but are plain characters in
    // SZZ values. WSZ values are stored as 16-bit units in the host's byte order, with a two-byte
    // terminator.
    const std::vector<ValueCase> cases = {
        {"binary pairs and case", kBin, "k\t0a1B ff\n", u"k", {Bin("\x0A\x1B\xFF")}},
        {"binary single digit at the end is ignored", kBin, "k\t0A 1\n", u"k", {Bin("\x0A")}},
        {"binary continuation skips blank lines", kBin, "k\t00 01 \\\n\n  \n  02\\\n03\n", u"k",
         {Bin("\x00\x01\x02\x03"s)}},
        {"binary empty value", kBin, "k\t\nj\t01\n", u"k", {Bin("")}},
        {"binary continuation at the end of the stream", kBin, "k\t01 \\", u"k", {Bin("\x01")}},
        {"szz strings", kSzz, "k\t//x//yz\n", u"k", {Szz("x\0yz\0\0"s)}},
        {"szz blanks at both ends only", kSzz, "k\t  // a b //c  \n", u"k", {Szz(" a b \0c\0\0"s)}},
        {"szz marker only", kSzz, "k\t//\n", u"k", {Szz("\0\0"s)}},
        {"szz empty value", kSzz, "k\t\n", u"k", {Szz("\0\0"s)}},
        {"szz no quoting", kSzz, "k\t//\"a b\"\\\n", u"k", {Szz("\"a b\"\\\0\0"s)}},
        {"sz quoted spaces kept", kSz, "k\t\"a  b\"\n", u"k", {Sz("a  b")}},
        {"sz blanks inside quotes stripped", kSz, "k\t\"  a\"\n", u"k", {Sz("a")}},
        {"sz escapes", kSz, "k\ta\\\"b\\\\c\n", u"k", {Sz("a\"b\\c")}},
        {"sz quoted line feed", kSz, "k\t\"a\nb\"\n", u"k", {Sz("a\nb")}},
        {"sz empty value", kSz, "k\t   \nj\tx\n", u"k", {Sz("")}},
        {"sz unbalanced quote runs to the end", kSz, "k\t\"a\nj\tb\n", u"k", {Sz("a\nj\tb")}},
        {"sz lone backslash at the end", kSz, "k\tab\\", u"k", {Sz("ab")}},
        {"wsz", kWsz, "k\tZ\xC3\xBCrich \xE2\x82\xAC\n", u"k",
         {Expect(2, 3, Utf16Bytes(u"Zürich \x20AC", !HostIsLittle()) + std::string(2, '\0'))}},
        {"wsz empty", kWsz, "k\t\n", u"k", {Expect(2, 3, std::string(2, '\0'))}},
        {"quoted key word with a tab", kSz, "\"a\tb\"\tv\n", u"a\tb", {Sz("v")}},
        {"key word with several blanks", kSz, "  key   \t  v  \n", u"key", {Sz("v")}},
        {"escaped quote in a key word", kSz, "a\\\"b\tv\n", u"a\"b", {Sz("v")}},
        {"quoted key word with a space", kSz, "\"a b\"\tv\n", u"a b", {Sz("v")}},
        {"[Data] is an ordinary key word", kSz, "[Data]\tv\n", u"[Data]", {Sz("v")}},
        {"key word without a value on its line takes the next line", kSz, "k\nvalue here\n", u"k",
         {Sz("value here")}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.name);
        TextDct d(inst);
        ASSERT_EQ(d.Read("[Header]\n" + c.section + "[Data]\n" + c.lines), LEXO_OK);
        EXPECT_EQ(d.Lookup(c.key), c.expect);
    }
}

// Returns 1 and stores the byte when the first two characters are hex digits of either case,
// otherwise 0. The one-character string checks that the terminator is not taken for a digit, and
// the two-byte character that bytes above 0x7F are refused.
TEST_F(TextReadTest, TextReader_ParseHexPair) {
    unsigned char v = 0;
    EXPECT_EQ(TextReader_ParseHexPair("0a", &v), 1u);
    EXPECT_EQ(v, 0x0A);
    EXPECT_EQ(TextReader_ParseHexPair("Ff", &v), 1u);
    EXPECT_EQ(v, 0xFF);
    for (const char* bad : {"", "0", "g0", "0g", " 0", "0 ", "\xC3\xA9"})
        EXPECT_EQ(TextReader_ParseHexPair(bad, &v), 0u) << bad;
}

// ---- Encodings -----------------------------------------------------------------------

TEST_F(TextReadTest, EveryEncodingReadsTheSameDictionary) {
    // One text with a name, an SZ, a binary and a WSZ section, a quoted key word, characters
    // outside ASCII and CR LF line ends, so the conversions of all these values are compared
    // across the encodings.
    const std::u16string text = u"[Header]\r\nName = N\xE9\r\n" + Widen(kSz) +
                                u"[Data]\r\n\"k \x20AC\"\t\"v \xE9\"\r\n" + Widen(kBin) + u"[Data]\r\nb\t0A FF\r\n" +
                                Widen(kWsz) + u"[Data]\r\nw\t\xD83D\xDE00\r\n";
    const std::string utf8 = CodecUtf8Bytes(text);  // the same text in this codec's UTF-8
    struct {
        std::string bytes;
        int32_t format;
    } streams[] = {
        {utf8, LEXO_TEXT_UTF8},
        {"\xEF\xBB\xBF" + utf8, LEXO_TEXT_UTF8},
        {Utf16Bytes(text, false), LEXO_TEXT_UTF16LE},
        {Utf16Bytes(u"\xFEFF" + text, false), LEXO_TEXT_UTF16LE},
        {Utf16Bytes(text, true), LEXO_TEXT_UTF16BE},
        {Utf16Bytes(u"\xFEFF" + text, true), LEXO_TEXT_UTF16BE},
    };
    for (auto& s : streams) {
        SCOPED_TRACE(s.format);
        TextDct d(inst);
        // The first piece has to be longer than the bytes probed, or the streams without a mark
        // could not give them back. The small pieces after it split characters and 16-bit units
        // between callbacks.
        ASSERT_EQ(d.Read(s.bytes, s.format, {5, 1, 3, 1024}), LEXO_OK);
        EXPECT_EQ(d.Info().name, u"N\xE9");
        // An SZ value is stored as UTF-8 whatever the stream's encoding was.
        EXPECT_EQ(d.Lookup(u"k \x20AC"), (std::vector<EntryCopy>{Sz("v \xC3\xA9")}));
        EXPECT_EQ(d.Lookup(u"b"), (std::vector<EntryCopy>{Bin("\x0A\xFF")}));
        // A WSZ value has the host's byte order even when the stream had the other one.
        EXPECT_EQ(d.Lookup(u"w"), (std::vector<EntryCopy>{Expect(
                                      2, 3, Utf16Bytes(u"\xD83D\xDE00", !HostIsLittle()) + std::string(2, '\0'))}));
    }
}

TEST_F(TextReadTest, OddLengthSixteenBitStream) {
    TextDct d(inst);
    // The last line has no line feed, which is allowed for an SZ value: the second half of this
    // test reads the same bytes without the extra one and gets both entries.
    const std::string text = Utf16Bytes(Widen("[Header]\n" + kSz + "[Data]\na\tx\nb\ty"), false);
    EXPECT_EQ(d.Read(text + "\x01", LEXO_TEXT_UTF16LE), LEXO_E_FORMAT);
    EXPECT_EQ(d.Lookup(u"a").size(), 1u) << "entries before the failure stay";
    EXPECT_TRUE(d.Lookup(u"b").empty());
    TextDct e(inst);
    EXPECT_EQ(e.Read(text, LEXO_TEXT_UTF16LE), LEXO_OK);
    EXPECT_EQ(e.Lookup(u"b").size(), 1u);
}

// ---- The slot's checks -------------------------------------------------------------------

TEST_F(TextReadTest, SlotChecks) {
    TextDct d(inst);
    const LexoInterface* t = Table();
    FakeReadStream s("[Header]\n");
    // The null callback, the unknown formats and the bad handles are refused before the stream is
    // asked for anything, as the call counts below confirm. That is also why one stream can serve
    // all the checks.
    EXPECT_EQ(t->DctReadStream(d.h, nullptr, 0, &s), LEXO_E_NULL_POINTER);
    for (int32_t format : {3, -1, 100}) {
        EXPECT_EQ(t->DctReadStream(d.h, &FakeReadStream::Callback, format, &s), LEXO_E_NOT_SUPPORTED);
    }
    EXPECT_EQ(s.calls, 0u);
    // The pointer leads to a real object that is no dictionary, and the next handle has the right
    // pointer with the wrong tag. Just the failure is tested, not which code is returned.
    SafeHandle bogus{&s, LEXO_TAG_DCT};
    EXPECT_TRUE(Failed(t->DctReadStream(bogus, &FakeReadStream::Callback, 0, &s)));
    SafeHandle wrongTag{d.h.Pointer, LEXO_TAG_ITER};
    EXPECT_TRUE(Failed(t->DctReadStream(wrongTag, &FakeReadStream::Callback, 0, &s)));
    EXPECT_EQ(s.calls, 0u);
}

TEST_F(TextReadTest, RefusedWhileAnIteratorIsOpen) {
    TextDct d(inst);
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, d.h, &it), LEXO_OK);
    // An open iterator blocks the read before the first callback; once it is closed, the same call
    // succeeds, so the refusal leaves no lasting mark.
    EXPECT_EQ(d.Read("[Header]\n"), LEXO_E_ITER_OPEN);
    EXPECT_EQ(d.stream.calls, 0u);
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
    EXPECT_EQ(d.Read("[Header]\n"), LEXO_OK);
}

// ---- Failures: what stays, what is released --------------------------------------------

TEST_F(TextReadTest, CallbackFailingOnItsThirdCall) {
    TextDct d(inst);
    std::string text = "[Header]\nName = N\n" + kSz + "[Data]\n";
    // The text comes to 2600 bytes. Two pieces of 500 deliver the header, the sub-header and the
    // first several dozen entries before the third call fails, so there is something to keep.
    for (int i = 0; i < 200; ++i) text += "key" + std::to_string(i) + "\tvalue\n";
    FakeReadStream s(text, {500});
    s.failOnCall = 3;
    s.failValue = 7;
    EXPECT_EQ(d.Read(s, LEXO_TEXT_UTF8), LEXO_E_READSTREAM);
    // The callback's own code is kept in the dictionary and is read through the same call as a
    // Notify result.
    EXPECT_EQ(d.NotifyResult(), 7u);
    EXPECT_EQ(s.calls, 3u);
    auto info = d.Info();
    EXPECT_FALSE(info.hasName) << "header strings change only after a complete read";
    EXPECT_GT(info.entries, 0u);
    EXPECT_EQ(d.Lookup(u"key0").size(), 1u);
}

TEST_F(TextReadTest, NotifyRefusalStopsTheRead) {
    struct Refuser {
        static uint32_t Cb(SafeHandle, uint32_t, const LexoWChar*, const DctEntry*, void* data) {
            // Counts its calls through the user pointer and refuses the second one with 4, a value
            // the test can recognise later.
            return ++*static_cast<int*>(data) == 2 ? 4 : 0;
        }
    };
    int calls = 0;
    SafeHandle h{};
    // Opened through the table because this test needs its own Notify callback, so the handle has
    // to be closed by hand at the end.
    ASSERT_EQ(Table()->DctOpen(inst, nullptr, 0, &Refuser::Cb, &calls, &h), LEXO_OK);
    FakeReadStream s("[Header]\nName = N\n" + kSz + "[Data]\na\t1\nb\t2\nc\t3\n");
    EXPECT_EQ(Table()->DctReadStream(h, &FakeReadStream::Callback, 0, &s), LEXO_E_NOTIFY_FAILED);
    uint32_t nr = 0;
    Table()->DctGetNotifyResult(h, &nr);
    EXPECT_EQ(nr, 4u);
    // The read stops at the refusal, so the line for "c" is not reported.
    EXPECT_EQ(calls, 2);
    DctInfo info{};
    ASSERT_EQ(Table()->DctGetInfo(h, &info), LEXO_OK);
    // The entry for "b" is added before Notify is asked about it and is not taken back, giving "a"
    // and "b".
    EXPECT_EQ(info.EntryCount, 2u) << "the entry whose Notify failed stays";
    // The name is missing because header strings are applied after a complete read, and this one
    // was cut short.
    EXPECT_EQ(info.Name, nullptr);
    // The info filled in above is given back before the dictionary it came from is closed.
    Table()->DctFreeInfo(h, &info);
    EXPECT_EQ(Table()->DctClose(h), LEXO_OK);
}

}  // namespace
