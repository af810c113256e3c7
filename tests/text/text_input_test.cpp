/*
 * Exercises the layer that pulls bytes from a read callback and cuts them into wide or narrow
 * tokens. A fixture holds one reader and one fake stream: a test opens the stream in a chosen
 * format, which probes for a byte-order mark, then reads tokens until one is flagged as the last.
 * The same inputs are run as UTF-8 and as both 16-bit orders, often in awkward piece sizes, and
 * must give equal tokens. Tests that open more than once release the reader between two opens,
 * because initialising it again would lose what it holds.
 */
#include "text/text_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/instance.h"
#include "support/text_stream.h"
#include "text/text_format.h"

namespace {

// One token and whether the stream ended with it. A token closed by a separator has ended ==
// false, even when nothing follows that separator; the end then shows up as a further, empty
// token.
struct Tok {
    std::u16string text;
    bool ended;
    bool operator==(const Tok& o) const { return text == o.text && ended == o.ended; }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
    os << "{\"";
    for (char16_t c : t.text) {
        if (c >= 0x20 && c < 0x7F) {
            os << static_cast<char>(c);
        } else {
            os << "\\u" << std::hex << static_cast<unsigned>(c) << std::dec;
        }
    }
    return os << "\"" << (t.ended ? ", ended}" : "}");
}

class TextInputTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the stream and the result the reader points to are
    // still alive. It also runs for tests that never open the reader, which is why the reader
    // starts zeroed.
    ~TextInputTest() override { TextInput_Release(&reader); }

    // Replaces the whole fake stream, so its call counter restarts and settings such as failOnCall
    // have to be made after this call. The reader is handed the addresses of the members, not of
    // locals, since later token reads call back into the stream.
    ResultCode Open(const std::string& bytes, int32_t format, std::vector<uint32_t> pieces = {}) {
        stream = FakeReadStream(bytes, std::move(pieces));
        return TextInput_Init(&reader, inst.rsrc(), &FakeReadStream::Callback, format, &stream, &result);
    }

    // The same behind a byte-order mark, so that short texts pass the probe.
    ResultCode OpenMarked(const std::u16string& text, int32_t format) {
        if (format == LEXO_TEXT_UTF8) {
            std::string bytes = "\xEF\xBB\xBF";
            // Each unit becomes one byte, so this branch fits ASCII text only; UTF-8 bytes beyond
            // ASCII go through the overload for byte strings.
            for (char16_t c : text) bytes += static_cast<char>(c);
            return Open(bytes, format);
        }
        return Open(Utf16Bytes(u"\xFEFF" + text, format == LEXO_TEXT_UTF16BE), format);
    }
    ResultCode OpenMarked(const std::string& bytes, int32_t format) {
        // The bytes are passed on unchanged, which lets a test feed malformed UTF-8 behind a mark.
        if (format == LEXO_TEXT_UTF8) return Open("\xEF\xBB\xBF" + bytes, format);
        return OpenMarked(Widen(bytes), format);
    }

    // Every wide token up to the end of the stream (at most `limit`).
    std::vector<Tok> WideTokens(const std::u16string& seps, bool quoting, TextBlanks blanks = TEXT_SKIP_EMPTY,
                                size_t limit = 100) {
        std::vector<Tok> out;
        // The limit turns a reader that never reports the end into a failed comparison instead of
        // an endless loop.
        for (size_t i = 0; i < limit; ++i) {
            LexoWChar* token = nullptr;
            uint32_t length = 0;
            bool ended = false;
            ResultCode rc = TextInput_ReadWideToken(&reader, seps.data(), static_cast<uint32_t>(seps.size()), quoting,
                                                    blanks, &token, &length, &ended);
            EXPECT_EQ(rc, LEXO_OK);
            if (rc != LEXO_OK) break;
            std::u16string text(token);
            // The text was measured up to its terminator, so this also shows that the reported
            // length counts no terminator and that no zero unit sits inside the token.
            EXPECT_EQ(length, text.size());
            out.push_back({text, ended});
            if (ended) break;
        }
        return out;
    }

    std::vector<std::string> NarrowTokens(const std::string& seps, bool quoting, TextBlanks blanks = TEXT_SKIP_EMPTY) {
        std::vector<std::string> out;
        for (int i = 0; i < 100; ++i) {
            char* token = nullptr;
            uint32_t length = 0;
            bool ended = false;
            ResultCode rc = TextInput_ReadNarrowToken(&reader, seps.data(), static_cast<uint32_t>(seps.size()), quoting,
                                                      blanks, &token, &length, &ended);
            EXPECT_EQ(rc, LEXO_OK);
            if (rc != LEXO_OK) break;
            EXPECT_EQ(length, std::string(token).size());
            out.emplace_back(token);
            if (ended) break;
        }
        return out;
    }

    TestInstance inst;
    FakeReadStream stream;
    TextReader reader{};
    // Starts with a value the callback does not return, so that a stored 0 can be told from
    // nothing stored.
    uint32_t result = 0xDEAD;
};

const int32_t kFormats[] = {LEXO_TEXT_UTF8, LEXO_TEXT_UTF16LE, LEXO_TEXT_UTF16BE};

// ---- TextInput_ReadBytes and TextInput_UnreadBytes ---------------------------------------------

TEST_F(TextInputTest, ReadBytesJoinsPiecesAndRefillsAnExactlyUsedPieceAtOnce) {
    // The 10 bytes arrive as "abcd", "efgh", "ij" and then an empty piece. Opening takes the first
    // one, reads three bytes to look for a mark and gives them back, so the first real read still
    // starts at "a".
    ASSERT_EQ(Open("abcdefghij", LEXO_TEXT_UTF8, {4}), LEXO_OK);
    EXPECT_EQ(stream.calls, 1u);  // the probe was given back into the first piece
    EXPECT_EQ(result, 0u);        // the callback's 0 is stored too

    char buf[16] = {};
    uint32_t n = 4;
    ASSERT_EQ(TextInput_ReadBytes(&reader, buf, &n), LEXO_OK);
    EXPECT_EQ(std::string(buf, n), "abcd");
    EXPECT_EQ(stream.calls, 2u) << "a piece used up exactly is refilled at once";

    n = 6;
    // The request spans two pieces. "efgh" is used up and fetches "ij" (call 3); "ij" is used up
    // exactly too and fetches the empty piece (call 4).
    ASSERT_EQ(TextInput_ReadBytes(&reader, buf, &n), LEXO_OK);
    EXPECT_EQ(std::string(buf, n), "efghij");
    EXPECT_EQ(stream.calls, 4u);  // "efgh", "ij", then the end reported

    n = 5;
    // Reaching the end is not an error: the call succeeds and reports 0 bytes through the count.
    ASSERT_EQ(TextInput_ReadBytes(&reader, buf, &n), LEXO_OK);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(stream.calls, 5u) << "after the end every request asks again";
    for (uint32_t size : stream.sizesSeen) EXPECT_EQ(size, 1024u);
}

TEST_F(TextInputTest, UnreadBytesOnlyWithinThePieceHeld) {
    ASSERT_EQ(Open("abcdef", LEXO_TEXT_UTF8), LEXO_OK);
    char buf[4];
    uint32_t n = 2;
    ASSERT_EQ(TextInput_ReadBytes(&reader, buf, &n), LEXO_OK);
    // Two bytes have been taken from the piece, so three cannot go back. The refusal must not move
    // the position, or the next call, which gives back exactly two, would fail or land elsewhere.
    EXPECT_EQ(TextInput_UnreadBytes(&reader, 3), LEXO_E_FAILED);
    EXPECT_EQ(TextInput_UnreadBytes(&reader, 2), LEXO_OK);
    n = 3;
    ASSERT_EQ(TextInput_ReadBytes(&reader, buf, &n), LEXO_OK);
    EXPECT_EQ(std::string(buf, 3), "abc");
}

TEST_F(TextInputTest, CallbackFailureIsReportedAndItsValueKept) {
    ASSERT_EQ(Open(std::string(3000, 'a'), LEXO_TEXT_UTF8), LEXO_OK);
    // Set after opening, which used call 1. The 3000 bytes hold no line feed, so the token needs
    // calls 2 and 3, and the third one fails in the middle of the token.
    stream.failOnCall = 3;
    stream.failValue = 9;
    LexoWChar* token;
    bool ended;
    EXPECT_EQ(TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended),
              LEXO_E_READSTREAM);
    EXPECT_EQ(result, 9u);
    EXPECT_EQ(stream.calls, 3u);
}

TEST_F(TextInputTest, CallbackClaimingMoreThanItsRoomIsRefused) {
    stream = FakeReadStream(std::string(2000, 'a'));
    // One more than the 1024 bytes offered. The reader is initialised directly here because Open
    // would replace the stream and drop the claim.
    stream.claim = 1025;
    EXPECT_EQ(TextInput_Init(&reader, inst.rsrc(), &FakeReadStream::Callback, LEXO_TEXT_UTF8, &stream, &result),
              LEXO_E_READSTREAM);
}

TEST_F(TextInputTest, UnknownFormatIsRefusedBeforeAnyCallback) {
    for (int32_t format : {3, -1, 0x7FFFFFFF}) {
        EXPECT_EQ(Open("[Header]\n", format), LEXO_E_NOT_SUPPORTED);
        EXPECT_EQ(stream.calls, 0u);
        TextInput_Release(&reader);
    }
}

// ---- The byte-order-mark probe ---------------------------------------------

struct ProbeCase {
    const char* name;
    std::string bytes;
    int32_t format;
    std::vector<uint32_t> pieces;
    ResultCode rc;
    // Left empty where a failure is expected, since it is compared only after a successful read.
    std::u16string first;  // first LF-separated token when rc is LEXO_OK
};

TEST_F(TextInputTest, ByteOrderMarkProbe) {
    const std::string bom8 = "\xEF\xBB\xBF";
    const std::string le = Utf16Bytes(u"[Header]\n", false);
    const std::string be = Utf16Bytes(u"[Header]\n", true);
    // The probe reads 3 bytes for UTF-8 and 2 for the 16-bit formats, and gives them back when
    // they are no mark. Giving back works only within the piece held: a first piece of exactly 3
    // bytes is used up and replaced at once, so plain UTF-8 then fails with LEXO_E_FAILED, while 4
    // bytes leave it in place. A mark is consumed, so it may arrive one byte per call. The mark of
    // the other byte order is not recognised and stays in the text as U+FFFE. An empty stream is
    // refused as UTF-8 but accepted as 16-bit.
    const std::vector<ProbeCase> cases = {
        {"utf8 plain", "[Header]\n", 0, {}, LEXO_OK, u"[Header]"},
        {"utf8 with mark", bom8 + "[Header]\n", 0, {}, LEXO_OK, u"[Header]"},
        {"utf8 one byte per call", "[Header]\n", 0, {1}, LEXO_E_FAILED, u""},
        {"utf8 mark, one byte per call", bom8 + "[Header]\n", 0, {1}, LEXO_OK, u"[Header]"},
        {"utf8 first piece of 3", "[Header]\n", 0, {3, 1024}, LEXO_E_FAILED, u""},
        {"utf8 first piece of 4", "[Header]\n", 0, {4, 1}, LEXO_OK, u"[Header]"},
        {"utf8 of 2 bytes", "ab", 0, {}, LEXO_E_FORMAT, u""},
        {"utf8 empty", "", 0, {}, LEXO_E_FORMAT, u""},
        {"utf8 mark only", bom8, 0, {}, LEXO_OK, u""},
        {"utf8 half a mark", "\xEF\xBB" "x[Header]\n", 0, {}, LEXO_E_INVALID_CHAR, u""},
        {"le plain", le, 1, {}, LEXO_OK, u"[Header]"},
        {"le with mark", "\xFF\xFE" + le, 1, {}, LEXO_OK, u"[Header]"},
        {"le mark, one byte per call", "\xFF\xFE" + le, 1, {1}, LEXO_OK, u"[Header]"},
        {"le first piece of 2", le, 1, {2, 1024}, LEXO_E_FAILED, u""},
        {"le first piece of 3", le, 1, {3, 1}, LEXO_OK, u"[Header]"},
        {"le read with the big-endian mark", "\xFE\xFF" + le, 1, {}, LEXO_OK, u"\xFFFE[Header]"},
        {"be plain", be, 2, {}, LEXO_OK, u"[Header]"},
        {"be with mark", "\xFE\xFF" + be, 2, {}, LEXO_OK, u"[Header]"},
        {"16-bit of one byte", "a", 1, {}, LEXO_E_FORMAT, u""},
        {"16-bit empty", "", 2, {}, LEXO_OK, u""},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResultCode rc = Open(c.bytes, c.format, c.pieces);
        // The expected code is that of the opening or, if it succeeds, of the first token. Half a
        // UTF-8 mark, for instance, is given back by the probe and then found invalid when the
        // token is decoded.
        if (rc == LEXO_OK) {
            LexoWChar* token = nullptr;
            bool ended = false;
            rc = TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended);
            if (rc == LEXO_OK) {
                EXPECT_EQ(std::u16string(token), c.first);
            }
        }
        EXPECT_EQ(rc, c.rc);
        TextInput_Release(&reader);
    }
}

// ---- Token rules -------------------------------------------------------------

struct TokenCase {
    const char* name;
    // Kept to ASCII because it is widened unit by unit for the 16-bit formats.
    std::string input;  // ASCII, encoded per format
    std::u16string seps;
    bool quoting;
    TextBlanks blanks;
    std::vector<Tok> expect;
};

TEST_F(TextInputTest, TokenRulesInEveryEncoding) {
    const std::u16string keyWord = u" \t\n";
    const std::vector<TokenCase> cases = {
        {"quoted space, then tab", "\"a b\"\tx", keyWord, true, TEXT_SKIP_EMPTY, {{u"a b", false}, {u"x", true}}},
        {"two quotes keep the second", "\"\"x", keyWord, true, TEXT_SKIP_EMPTY, {{u"\"x", true}}},
        {"escaped separator still ends", "a\\ b", keyWord, true, TEXT_SKIP_EMPTY, {{u"a", false}, {u"b", true}}},
        {"escaped quote is literal", "a\\\"b c", keyWord, true, TEXT_SKIP_EMPTY, {{u"a\"b", false}, {u"c", true}}},
        {"escaped backslash", "a\\\\b", keyWord, true, TEXT_SKIP_EMPTY, {{u"a\\b", true}}},
        {"quote then escaped quote", "\"\\\"x\"", keyWord, true, TEXT_SKIP_EMPTY, {{u"\"x", true}}},
        {"CR dropped inside quotes, LF kept", "\"a\r\nb\" c", keyWord, true, TEXT_SKIP_EMPTY,
         {{u"a\nb", false}, {u"c", true}}},
        {"LF at the ends of a quoted token is stripped", "\"\na b\n\"", keyWord, true, TEXT_SKIP_EMPTY,
         {{u"a b", true}}},
        {"blanks inside quotes are stripped", "\"  a  \"", u"\n", true, TEXT_SKIP_EMPTY, {{u"a", true}}},
        {"escaped CR is dropped", "a\\\rb", keyWord, true, TEXT_SKIP_EMPTY, {{u"ab", true}}},
        {"unbalanced quote runs to the end", "\"abc def\nghi", keyWord, true, TEXT_SKIP_EMPTY,
         {{u"abc def\nghi", true}}},
        {"lone backslash at the end", "abc\\", keyWord, true, TEXT_SKIP_EMPTY, {{u"abc", true}}},
        {"quote as the last unit", "abc\"", keyWord, true, TEXT_SKIP_EMPTY, {{u"abc", true}}},
        {"no quoting: quotes and backslashes are characters", "\"a b\\\" c", u" ", false, TEXT_SKIP_EMPTY,
         {{u"\"a", false}, {u"b\\\"", false}, {u"c", true}}},
        {"blank lines before a token", "\n\n  \n\t x \r\n", u"\n", false, TEXT_SKIP_EMPTY,
         {{u"x", false}, {u"", true}}},
        {"blank lines and the end", "\n\n\n", u"\n", false, TEXT_SKIP_EMPTY, {{u"", true}}},
        {"runs of separators", "a  \t b", keyWord, true, TEXT_SKIP_EMPTY, {{u"a", false}, {u"b", true}}},
        {"empty values kept", " \nx\n\n", u"\n", false, TEXT_KEEP_EMPTY,
         {{u"", false}, {u"x", false}, {u"", false}, {u"", true}}},
        {"key separators", "Name = a=b\n", u"=\n", false, TEXT_SKIP_EMPTY,
         {{u"Name", false}, {u"a", false}, {u"b", false}, {u"", true}}},
    };
    for (int32_t format : kFormats) {
        for (const TokenCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", format " + std::to_string(format));
            ASSERT_EQ(OpenMarked(c.input, format), LEXO_OK);
            EXPECT_EQ(WideTokens(c.seps, c.quoting, c.blanks), c.expect);
            TextInput_Release(&reader);
        }
    }
}

TEST_F(TextInputTest, NarrowTokensFollowTheSameRules) {
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        // The empty line and the leading blanks before y are skipped, the escaped quote is kept,
        // and the lone backslash at the end of the stream disappears.
        ASSERT_EQ(Open(Encode("\"a b\"\tx\n\n  y\\\"z\\", format), format), LEXO_OK);
        std::vector<std::string> expect = {"a b", "x", "y\"z"};
        EXPECT_EQ(NarrowTokens(" \t\n", true), expect);
        TextInput_Release(&reader);
    }
}

// Stripping works in place: the remaining text moves to the front of the buffer and the new length
// is returned. Blank, tab and LF go from both ends; CR is not stripped here, and a run inside the
// text stays.
TEST_F(TextInputTest, TextInput_StripToken) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"", ""}, {" ", ""}, {" \t\n", ""}, {"a", "a"}, {"  a b \t\n", "a b"}, {"\na\n", "a"},
                 {"\ra\r", "\ra\r"}, {"x\n\ny", "x\n\ny"}};
    for (auto& c : cases) {
        std::string s = c.in;
        EXPECT_EQ(TextInput_StripToken(s.data()), std::string(c.out).size());
        EXPECT_STREQ(s.c_str(), c.out);
        std::u16string w = Widen(c.in);
        EXPECT_EQ(TextInput_StripToken(w.data()), std::string(c.out).size());
        EXPECT_EQ(std::u16string(w.c_str()), Widen(c.out));
    }
}

// ---- Encodings and conversion -----------------------------------------------

TEST_F(TextInputTest, SixteenBitOrdersGiveTheSameTokens) {
    // Covers units that a byte-wise reader would get wrong: a surrogate pair, which must pass as
    // two units, and U+0100, which has a zero byte but is no terminator. The last token has no
    // line feed after it, so the end is reported together with it.
    const std::u16string text = u"\xFEFF" u"Zürich \x20AC\xD83D\xDE00 \"q \x7F\"\r\n\x0100";
    ASSERT_EQ(Open(Utf16Bytes(text, false), LEXO_TEXT_UTF16LE), LEXO_OK);
    std::vector<Tok> little = WideTokens(u" \n", true);
    TextInput_Release(&reader);
    ASSERT_EQ(Open(Utf16Bytes(text, true), LEXO_TEXT_UTF16BE), LEXO_OK);
    std::vector<Tok> big = WideTokens(u" \n", true);
    std::vector<Tok> expect = {{u"Zürich", false}, {u"\x20AC\xD83D\xDE00", false}, {u"q \x7F", false},
                               {u"\x0100", true}};
    EXPECT_EQ(little, expect);
    EXPECT_EQ(big, expect);
}

TEST_F(TextInputTest, WideTokensOfUtf8StreamsAreValidatedAndDecoded) {
    // U+007F is written C1 BF by this codec; the lone byte 7F is invalid.
    ASSERT_EQ(Open("\xC3\xA9\xC1\xBF x\n", LEXO_TEXT_UTF8), LEXO_OK);
    // C1 BF decodes as (1 << 6) | 0x3F = 0x7F. The text ends in a line feed, so an empty token
    // carries the end.
    EXPECT_EQ(WideTokens(u"\n", false), (std::vector<Tok>{{u"\xE9\x7F x", false}, {u"", true}}));
    TextInput_Release(&reader);

    // Forms that decode to U+0000 are refused too, in a first token and in
    // one that follows another.
    for (std::string bad : {std::string("ab\x80\n"), std::string("\x7F\n"), std::string("\xE2\x82\n"),
                            std::string("ok\nx\xC3"), std::string("\xC0\x80\n"),
                            std::string("ok\nab\xE0\x80\x80\n")}) {
        SCOPED_TRACE(bad);
        ASSERT_EQ(OpenMarked(bad, LEXO_TEXT_UTF8), LEXO_OK);
        ResultCode rc = LEXO_OK;
        // Some inputs start with a good token "ok", so the error may come on the second read. If
        // the bad bytes were accepted, the loop would stop at the end with LEXO_OK and the check
        // below would fail.
        for (int i = 0; i < 4 && rc == LEXO_OK; ++i) {
            LexoWChar* token;
            bool ended = false;
            rc = TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended);
            if (ended) break;
        }
        EXPECT_EQ(rc, LEXO_E_INVALID_CHAR);
        TextInput_Release(&reader);
        // Byte tokens of a UTF-8 stream are taken as they are.
        ASSERT_EQ(OpenMarked(bad, LEXO_TEXT_UTF8), LEXO_OK);
        // For the inputs that begin with "ok" this compares just that token, but the helper also
        // expects LEXO_OK for the tokens after it.
        EXPECT_EQ(NarrowTokens("\n", false).at(0), bad.substr(0, bad.find('\n')));
        TextInput_Release(&reader);
    }
}

TEST_F(TextInputTest, ByteTokensOfSixteenBitStreamsUseTheCodec) {
    // The closing 0 ends the array when it is converted to a string. 0x7E and 0x7FE are the last
    // values below the one-byte and two-byte thresholds, 0x7F and 0x7FF the first ones above.
    const char16_t units[] = {0x7F, 0x7E, 0xE9, 0x7FE, 0x7FF, 0x800, 0x0A, 0};
    ASSERT_EQ(Open(Utf16Bytes(units, false), LEXO_TEXT_UTF16LE), LEXO_OK);
    // The codec's thresholds: U+007F takes two bytes, U+07FF three.
    std::vector<std::string> expect = {"\xC1\xBF\x7E\xC3\xA9\xDF\xBE\xE0\x9F\xBF\xE0\xA0\x80", ""};
    EXPECT_EQ(NarrowTokens("\n", false), expect);
}

// UTF-8 runs are scanned several bytes at a time, 16-bit ones unit by
// unit: a special unit at any place of a long run, in pieces of any size,
// must cut the same tokens from both.
TEST_F(TextInputTest, LongRunsGiveTheSameTokensInEveryEncoding) {
    // Six units that take 1, 2, 3, 1, 1 and 1 bytes in UTF-8, so moving the special unit along
    // also shifts its byte offset unevenly.
    const std::u16string filler = u"a\xE9\x65E5xyz";
    const std::u16string specials = u" \t\n\r\"\\=\x01";
    for (const std::vector<uint32_t>& pieces : {std::vector<uint32_t>{}, std::vector<uint32_t>{5, 11}}) {
        for (char16_t special : specials) {
            for (size_t at = 0; at < 24; ++at) {
                std::u16string text;
                // The 30-unit run repeats the filler and has the special unit in place of one of
                // them. The second line, "last", shows whether reading picks up correctly after
                // the run.
                for (size_t i = 0; i < 30; ++i) text += i == at ? special : filler[i % filler.size()];
                text += u"\nlast";
                for (bool quoting : {false, true}) {
                    SCOPED_TRACE("unit " + std::to_string(special) + " at " + std::to_string(at) +
                                 (quoting ? ", quoting" : "") + ", pieces " + std::to_string(pieces.size()));
                    ASSERT_EQ(Open(Utf16Bytes(u"\xFEFF" + text, false), LEXO_TEXT_UTF16LE, pieces), LEXO_OK);
                    // The 16-bit result serves as the reference and is not checked against literal
                    // tokens here. The stream is opened again for each kind of token because
                    // reading uses it up.
                    const std::vector<Tok> wide16 = WideTokens(u" \t\n=", quoting);
                    TextInput_Release(&reader);
                    ASSERT_EQ(Open(Utf16Bytes(u"\xFEFF" + text, false), LEXO_TEXT_UTF16LE, pieces), LEXO_OK);
                    const std::vector<std::string> narrow16 = NarrowTokens("\n", quoting);
                    TextInput_Release(&reader);
                    ASSERT_EQ(Open("\xEF\xBB\xBF" + CodecUtf8Bytes(text), LEXO_TEXT_UTF8, pieces), LEXO_OK);
                    EXPECT_EQ(WideTokens(u" \t\n=", quoting), wide16);
                    TextInput_Release(&reader);
                    ASSERT_EQ(Open("\xEF\xBB\xBF" + CodecUtf8Bytes(text), LEXO_TEXT_UTF8, pieces), LEXO_OK);
                    EXPECT_EQ(NarrowTokens("\n", quoting), narrow16);
                    TextInput_Release(&reader);
                }
            }
        }
    }
}

// The byte 7F is no lead byte, wherever it stands in a run of plain ASCII.
TEST_F(TextInputTest, ByteSevenFIsRefusedAnywhereInALongWideToken) {
    for (size_t at = 0; at < 24; ++at) {
        SCOPED_TRACE(at);
        std::string line(30, 'k');
        // The first and the last place tried are 0 and 23 of 30, so plain ASCII follows the bad
        // byte in each case.
        line[at] = '\x7F';
        ASSERT_EQ(OpenMarked(line + "\nx", LEXO_TEXT_UTF8), LEXO_OK);
        LexoWChar* token;
        bool ended = false;
        EXPECT_EQ(TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended),
                  LEXO_E_INVALID_CHAR);
        TextInput_Release(&reader);
    }
}

TEST_F(TextInputTest, OddLengthSixteenBitStreamIsAFormatError) {
    for (int32_t format : {LEXO_TEXT_UTF16LE, LEXO_TEXT_UTF16BE}) {
        // Three whole units and one stray byte. The first token is complete and must still be
        // delivered; the second one runs into the half unit and fails instead of being returned as
        // "y".
        ASSERT_EQ(Open(Encode("x\ny", format) + "z", format), LEXO_OK);
        LexoWChar* token;
        bool ended;
        ASSERT_EQ(TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended), LEXO_OK);
        EXPECT_EQ(std::u16string(token), u"x");
        EXPECT_EQ(TextInput_ReadWideToken(&reader, u"\n", 1, false, TEXT_SKIP_EMPTY, &token, nullptr, &ended),
                  LEXO_E_FORMAT);
        TextInput_Release(&reader);
    }
}

TEST_F(TextInputTest, HugeTokenInOddPieces) {
    // The single Z makes a piece that is lost, repeated or put in the wrong place visible, which a
    // uniform line would hide as long as the length was right.
    std::string line(1000 * 1000 + 7, 'q');
    line[12345] = 'Z';
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        // Pieces of 1001, 3 and 777 bytes split 16-bit units across two callbacks, so a half unit
        // has to be carried over to the next piece.
        ASSERT_EQ(Open(Encode(line + "\nend", format), format, {1001, 3, 1024, 777}), LEXO_OK);
        char* token = nullptr;
        uint32_t length = 0;
        // Starts as true so that the check below proves the reader stored false.
        bool ended = true;
        ASSERT_EQ(TextInput_ReadNarrowToken(&reader, "\n", 1, false, TEXT_SKIP_EMPTY, &token, &length, &ended),
                  LEXO_OK);
        EXPECT_FALSE(ended);
        ASSERT_EQ(length, line.size());
        // Compared as a plain bool, so that a mismatch does not print two strings of a million
        // characters.
        EXPECT_TRUE(std::string(token, length) == line);
        ASSERT_EQ(TextInput_ReadNarrowToken(&reader, "\n", 1, false, TEXT_SKIP_EMPTY, &token, &length, &ended),
                  LEXO_OK);
        EXPECT_STREQ(token, "end");
        EXPECT_TRUE(ended);
        TextInput_Release(&reader);
    }
}

TEST_F(TextInputTest, AllocationFailuresLeakNothing) {
    const std::string text = "\n\n\"a long quoted key word, longer than a hundred units: "
                             "0123456789012345678901234567890123456789012345678901234567890123456789\"\tv\xC3\xA9\n"
                             "x\ty\n";
    for (int32_t format : kFormats) {
        SCOPED_TRACE(format);
        // The 16-bit text has the same shape with a key word of 150 units, so both variants have a
        // token longer than a hundred units.
        std::string bytes = format == 0 ? text : Utf16Bytes(u"\n\n\"" + std::u16string(150, u'k') + u"\"\tv\xE9\nx\ty\n",
                                                            format == LEXO_TEXT_UTF16BE);
        FailureSweep sweep;
        sweep.op = [&]() -> ResultCode {
            // The stream is opened inside the operation, so each run starts from the first byte
            // with a fresh reader.
            ResultCode rc = Open(bytes, format);
            for (int i = 0; i < 6 && Succeeded(rc); ++i) {
                LexoWChar* wide;
                char* narrow;
                bool ended = false;
                rc = (i % 2 == 0)
                         ? TextInput_ReadWideToken(&reader, u" \t\n", 3, true, TEXT_SKIP_EMPTY, &wide, nullptr, &ended)
                         : TextInput_ReadNarrowToken(&reader, "\n", 1, true, TEXT_KEEP_EMPTY, &narrow, nullptr, &ended);
                if (ended) break;
            }
            return rc;
        };
        sweep.check = [](ResultCode rc) {
            if (Failed(rc)) {
                // Running out of memory must be reported as such and not turn into a format or
                // stream error on the way up.
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            }
        };
        // The reader is released whether or not the operation failed, so a partly initialised
        // reader has to be releasable as well.
        sweep.teardown = [&] { TextInput_Release(&reader); };
        EXPECT_GT(sweep.Run(inst), 2);
    }
}

}  // namespace
