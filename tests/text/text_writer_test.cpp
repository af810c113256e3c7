// The writer's pieces on their own: output chunking, quoting, values and
// sub-header blocks, in each encoding the host can write.
#include "text/text_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/instance.h"
#include "support/text_stream.h"

namespace {

// The 16-bit format this host writes.

class TextWriterTest : public ::testing::Test {
protected:
    // Closes a writer that a test left open, for instance when an assertion ended it early. The
    // body runs before the members are destroyed, so the instance and the recorder still exist at
    // that point.
    ~TextWriterTest() override {
        if (open) TextWriter_Close(&writer);
    }

    // The writer gets the addresses of out and result, so what the host receives and the value of
    // a refusal appear in the fixture. If Init fails, the assertion leaves before open is set, and
    // the destructor then closes nothing. A test that opens again must close first.
    void Open(int32_t format) {
        ASSERT_EQ(TextWriter_Init(&writer, inst.rsrc(), &RecordingWriteStream::Callback, format, &out, &result),
                  LEXO_OK);
        open = true;
        this->format = format;
    }
    ResultCode Close() {
        // Cleared before the call, so that the destructor does not close a second time even when
        // closing reports an error.
        open = false;
        return TextWriter_Close(&writer);
    }
    // What the host received, as ASCII-or-UTF-8 text whatever the format
    // (16-bit output is narrowed unit by unit, so only compare ASCII there).
    std::string Text() const {
        if (format == LEXO_TEXT_UTF8) return out.text;
        std::string s;
        for (char16_t u : Utf16FromBytes(out.text, format == LEXO_TEXT_UTF16BE)) {
            s += u < 0x80 ? static_cast<char>(u) : '?';
        }
        return s;
    }
    // Writes one value, closes the writer and returns everything the host got. Closing comes first
    // because short output stays in the writer's buffer until then. The expected code applies to
    // the value only; the closing must succeed in any case.
    std::string Value(uint32_t content, uint32_t repr, const void* data, uint32_t size, ResultCode expect = LEXO_OK) {
        EXPECT_EQ(TextWriter_PutValue(&writer, content, repr, data, size), expect);
        EXPECT_EQ(Close(), LEXO_OK);
        return Text();
    }

    TestInstance inst;
    RecordingWriteStream out;
    TextWriter writer{};
    // A start value other than 0, so that a later 0 shows that the writer has set it.
    uint32_t result = 0xDEAD;
    bool open = false;
    int32_t format = 0;
};

// The formats the writer accepts on this host. The 16-bit one depends on the host's byte order,
// and its opposite is refused.
const int32_t kWritable[] = {LEXO_TEXT_UTF8, NativeSixteen()};

// ---- Pieces handed to the host -----------------------------------------------

TEST_F(TextWriterTest, PiecesOfExactly1024AndAClosingCall) {
    // No output at all still makes one call, with 0 bytes. An exact multiple of 1024 gets no empty
    // call after it: 2048 bytes make two calls, not three.
    struct {
        uint32_t total;
        std::vector<uint32_t> calls;
    } cases[] = {{0, {0}}, {10, {10}}, {1024, {1024}}, {1025, {1024, 1}}, {2048, {1024, 1024}},
                 {3000, {1024, 1024, 952}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.total);
        out = RecordingWriteStream();
        Open(LEXO_TEXT_UTF8);
        std::string bytes;
        for (uint32_t i = 0; i < c.total; ++i) bytes += static_cast<char>('a' + i % 26);
        // In writes of assorted sizes: the split must not depend on them.
        uint32_t done = 0;
        // The steps run 1, 4, 13, 40, 121, 364, 1093, 1080 and so on, so some writes stay far
        // below a piece and others exceed one. The + 1 keeps a step from becoming 0, which would
        // never end the loop.
        for (uint32_t step = 1; done < c.total; step = step * 3 % 1100 + 1) {
            uint32_t n = std::min(step, c.total - done);
            ASSERT_EQ(TextWriter_PutBytes(&writer, bytes.data() + done, n), LEXO_OK);
            done += n;
        }
        EXPECT_EQ(Close(), LEXO_OK);
        EXPECT_EQ(out.sizes, c.calls);
        EXPECT_EQ(out.text, bytes);
        EXPECT_EQ(result, 0u);
    }
}

TEST_F(TextWriterTest, RefusedPieceStopsAllFurtherCalls) {
    out.failOnCall = 2;
    // The callback would accept a third call, so the count of two calls below proves that the
    // writer itself stopped.
    out.failOnce = true;
    out.failValue = 5;
    Open(LEXO_TEXT_UTF8);
    std::string bytes(3000, 'x');
    // These 1500 bytes send one piece of 1024 and leave 476 in the buffer. The next 1500 bring
    // that to 1976, which forces out the second piece, the one refused.
    EXPECT_EQ(TextWriter_PutBytes(&writer, bytes.data(), 1500), LEXO_OK);
    EXPECT_EQ(TextWriter_PutBytes(&writer, bytes.data(), 1500), LEXO_E_WRITESTREAM);
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(Close(), LEXO_E_WRITESTREAM);
    EXPECT_EQ(out.sizes.size(), 2u) << "no closing call after a refused piece";
    EXPECT_EQ(result, 5u) << "the refusal's value stays for the host";
    EXPECT_EQ(out.text.size(), 1024u);
}

TEST_F(TextWriterTest, RefusedClosingCall) {
    out.failOnCall = 1;
    out.failValue = 3;
    Open(LEXO_TEXT_UTF8);
    // Eight bytes do not fill a piece, so the first callback call happens in Close, and its
    // refusal must come back from there.
    ASSERT_EQ(TextWriter_PutAscii(&writer, "[Header]"), LEXO_OK);
    EXPECT_EQ(Close(), LEXO_E_WRITESTREAM);
    EXPECT_EQ(result, 3u);
}

TEST_F(TextWriterTest, FormatsOfTheOtherByteOrderOrUnknownAreRefused) {
    for (int32_t format : {ForeignSixteen(), 3, -1}) {
        // Init is called directly and not through Open, so the open flag stays false and the
        // destructor does not close a writer that never started.
        EXPECT_EQ(TextWriter_Init(&writer, inst.rsrc(), &RecordingWriteStream::Callback, format, &out, &result),
                  LEXO_E_NOT_SUPPORTED);
        EXPECT_TRUE(out.sizes.empty());
    }
}

// ---- Quoting -------------------------------------------------------------------

TEST_F(TextWriterTest, QuotingRule) {
    // A space is what puts quotes round the text; quotes and backslashes get a backslash before
    // them with or without it. Tabs and line breaks change nothing, and an empty text stays empty.
    struct {
        std::u16string in;
        std::u16string out;
    } cases[] = {
        {u"plain", u"plain"},
        {u"a b", u"\"a b\""},
        {u"a\"b", u"a\\\"b"},
        {u"a\\b", u"a\\\\b"},
        {u"a\tb", u"a\tb"},
        {u"a\nb\r", u"a\nb\r"},
        {u"", u""},
        {u" ", u"\" \""},
        {u"\"x y\\", u"\"\\\"x y\\\\\""},
        {u"\xE9 \x20AC", u"\"\xE9 \x20AC\""},
    };
    Open(LEXO_TEXT_UTF8);
    for (auto& c : cases) {
        const LexoWChar* wide = nullptr;
        ASSERT_EQ(TextWriter_QuoteWide(&writer, c.in.c_str(), &wide), LEXO_OK);
        EXPECT_EQ(std::u16string(wide), c.out);
        if (c.in == c.out) {
            EXPECT_EQ(wide, c.in.c_str()) << "text that needs nothing is written where it lies";
        }
        // The conversion keeps the low byte of each unit, so 0x20AC becomes 0xAC and the result is
        // not valid UTF-8. Input and expected output are cut the same way, which shows that narrow
        // quoting does not check the encoding.
        std::string narrowIn(c.in.begin(), c.in.end()), narrowOut(c.out.begin(), c.out.end());
        const char* narrow = nullptr;
        ASSERT_EQ(TextWriter_QuoteNarrow(&writer, narrowIn.c_str(), &narrow), LEXO_OK);
        EXPECT_EQ(std::string(narrow), narrowOut);
    }
}

// ---- Values ----------------------------------------------------------------------

TEST_F(TextWriterTest, BinaryValuesBreakAfter17Bytes) {
    // Seventeen bytes fill a line and end it without a mark; the eighteenth forces the backslash
    // and a second line. With 35 bytes the lines hold 17, 17 and 1, and a value of no bytes is
    // just the line end.
    struct {
        uint32_t size;
        std::string text;
    } cases[] = {
        {0, "\r\n"},
        {1, "00 \r\n"},
        {17, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \r\n"},
        {18, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \\\r\n11 \r\n"},
        {35, "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 \\\r\n"
             "11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 \\\r\n22 \r\n"},
    };
    for (int32_t format : kWritable) {
        for (auto& c : cases) {
            SCOPED_TRACE(c.size);
            out = RecordingWriteStream();
            Open(format);
            unsigned char bytes[64];
            for (int i = 0; i < 64; ++i) bytes[i] = static_cast<unsigned char>(i);
            EXPECT_EQ(Value(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, bytes, c.size), c.text);
        }
    }
    out = RecordingWriteStream();
    Open(LEXO_TEXT_UTF8);
    const unsigned char high[] = {0xAB, 0xFF, 0x7F};
    EXPECT_EQ(Value(LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, high, 3), "AB FF 7F \r\n");
}

TEST_F(TextWriterTest, StringValues) {
    // The lengths are given because a plain literal would stop at its first zero. In a list of
    // strings the first empty one ends the value, so "tail" is not written. A space there needs no
    // quotes, while under the other string representations it does.
    struct {
        uint32_t content, repr;
        std::string data;  // bytes, or UTF-16 host-order bytes for WSZ
        std::string text;
    } cases[] = {
        {0, 0, std::string("x\0yz\0\0", 6), "//x//yz\r\n"},
        {0, 0, std::string("\0\0", 2), "\r\n"},
        {0, 0, std::string("a b\0\0", 5), "//a b\r\n"},
        {0, 0, std::string("x\0\0tail\0\0", 9), "//x\r\n"},
        {2, 2, std::string("a\tb\0", 4), "a\tb\r\n"},
        {2, 2, std::string("a  b\0", 5), "\"a  b\"\r\n"},
        {2, 2, std::string("\0", 1), "\r\n"},
        {2, 3, Utf16Bytes(u"w \"q\"", !HostIsLittle()) + std::string(2, '\0'), "\"w \\\"q\\\"\"\r\n"},
    };
    for (int32_t format : kWritable) {
        for (auto& c : cases) {
            SCOPED_TRACE(c.text);
            out = RecordingWriteStream();
            Open(format);
            // An odd start for the 16-bit data shows that it is read unaligned.
            std::string storage = "#" + c.data;
            EXPECT_EQ(Value(c.content, c.repr, storage.data() + 1, static_cast<uint32_t>(c.data.size())), c.text);
        }
    }
}

TEST_F(TextWriterTest, ValueErrors) {
    const char unterminated[] = {'a', 'b'};
    // In the first three cases the content and the representation do not go together. The later
    // ones have a valid pair, and there the bytes lack the required terminator within their size;
    // one byte under WSZ is not even a whole unit.
    struct {
        const char* name;
        uint32_t content, repr;
        const void* data;
        uint32_t size;
        ResultCode rc;
    } cases[] = {
        {"SZZ under another representation", 0, 1, "x\0", 3, LEXO_E_FORMAT},
        {"binary under SZ", 1, 2, "x", 2, LEXO_E_FORMAT},
        {"orthographic as binary", 2, 1, "x", 2, LEXO_E_FORMAT},
        {"unknown content", 4, 1, "x", 2, LEXO_E_NOT_SUPPORTED},
        {"SZ not terminated within its size", 2, 2, unterminated, 2, LEXO_E_INVALID_ENTRY},
        {"SZ of no bytes", 2, 2, nullptr, 0, LEXO_E_INVALID_ENTRY},
        {"SZZ string not terminated", 0, 0, unterminated, 2, LEXO_E_INVALID_ENTRY},
        {"SZZ of no bytes", 0, 0, nullptr, 0, LEXO_E_INVALID_ENTRY},
        {"WSZ of one byte", 2, 3, "\0", 1, LEXO_E_INVALID_ENTRY},
        {"WSZ not terminated", 2, 3, unterminated, 2, LEXO_E_INVALID_ENTRY},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        out = RecordingWriteStream();
        Open(LEXO_TEXT_UTF8);
        EXPECT_EQ(TextWriter_PutValue(&writer, c.content, c.repr, c.data, c.size), c.rc);
        // A value that was rejected does not spoil the writer: closing still succeeds, unlike
        // after a piece refused by the host.
        EXPECT_EQ(Close(), LEXO_OK);
    }
}

TEST_F(TextWriterTest, ByteStringsMustBeValidUtf8OnlyInSixteenBitStreams) {
    const char bad[] = "ab\x80";
    Open(NativeSixteen());
    // sizeof counts the literal's terminating zero, which the value needs; without it the result
    // would be a termination error and not the one for a bad character.
    EXPECT_EQ(TextWriter_PutValue(&writer, 2, 2, bad, sizeof bad), LEXO_E_INVALID_CHAR);
    Close();
    out = RecordingWriteStream();
    Open(LEXO_TEXT_UTF8);
    EXPECT_EQ(Value(2, 2, bad, sizeof bad), "ab\x80\r\n");
}

TEST_F(TextWriterTest, ByteStringsInSixteenBitStreamsUseTheCodec) {
    Open(NativeSixteen());
    // U+007F is C1 BF with this codec: it must come out as the unit 0x007F.
    const char s[] = "\xC1\xBF\xC3\xA9\xE2\x82\xAC";
    EXPECT_EQ(TextWriter_PutNarrow(&writer, s), LEXO_OK);
    ASSERT_EQ(Close(), LEXO_OK);
    // The other two characters decode in the usual way: C3 A9 gives 0xE9 and E2 82 AC gives
    // 0x20AC, so seven bytes become three units.
    EXPECT_EQ(Utf16FromBytes(out.text, !HostIsLittle()), u"\x7F\xE9\x20AC");
}

// ---- Sub-header blocks -----------------------------------------------------------

TEST_F(TextWriterTest, SubHeaderBlock) {
    unsigned char model[128];
    std::memset(model, 'm', sizeof model);  // no zero byte: all 128 bytes, no more
    // A sub-header describes only the attributes, so the entry can do without a value: its data is
    // null and its size 0.
    DctEntry e{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, 7, "en-US", model, "eng", nullptr, 0};
    for (int32_t format : kWritable) {
        out = RecordingWriteStream();
        Open(format);
        EXPECT_EQ(TextWriter_PutSubHeader(&writer, &e), LEXO_OK);
        EXPECT_EQ(Close(), LEXO_OK);
        EXPECT_EQ(Text(), "\r\n[SubHeader]\r\nLanguage = en-US\r\nModel = " + std::string(128, 'm') +
                              "\r\nEngine = eng\r\nContent = LEXO_CONTENT_ORTHOGRAPHIC\r\n"
                              "Representation = LEXO_REPR_WSZ_STRING\r\n\r\n[Data]\r\n");
    }
    out = RecordingWriteStream();
    Open(LEXO_TEXT_UTF8);
    // The zero byte ends the model, so the "c" behind it must not appear. The null language and
    // engine leave out their lines altogether.
    unsigned char shortModel[128] = {'a', 'b', 0, 'c'};
    DctEntry bare{LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, -1, nullptr, shortModel, nullptr, nullptr, 0};
    EXPECT_EQ(TextWriter_PutSubHeader(&writer, &bare), LEXO_OK);
    EXPECT_EQ(Close(), LEXO_OK);
    EXPECT_EQ(Text(), "\r\n[SubHeader]\r\nModel = ab\r\nContent = LEXO_CONTENT_BROAD_NARROWS\r\n"
                      "Representation = LEXO_REPR_SZZ_STRING\r\n\r\n[Data]\r\n");
}

TEST_F(TextWriterTest, SubHeaderErrorsStopInsideTheBlock) {
    struct {
        uint32_t content, repr;
        const char* language;
        int32_t format;
        ResultCode rc;
        // The text expected up to the error. A label is written before its value is checked, so
        // the output ends with the label of the attribute at fault. The last two cases use the
        // same bad language and differ only in the format.
        std::string text;
    } cases[] = {
        {9, 1, nullptr, LEXO_TEXT_UTF8, LEXO_E_NOT_SUPPORTED, "\r\n[SubHeader]\r\nContent = "},
        {1, 9, nullptr, LEXO_TEXT_UTF8, LEXO_E_FORMAT,
         "\r\n[SubHeader]\r\nContent = LEXO_CONTENT_USERWORDS\r\nRepresentation = "},
        {1, 1, "x\xFFy", NativeSixteen(), LEXO_E_INVALID_CHAR, "\r\n[SubHeader]\r\nLanguage = "},
        {1, 1, "x\xFFy", LEXO_TEXT_UTF8, LEXO_OK,
         "\r\n[SubHeader]\r\nLanguage = x\xFFy\r\nContent = LEXO_CONTENT_USERWORDS\r\n"
         "Representation = LEXO_REPR_BINARY\r\n\r\n[Data]\r\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        out = RecordingWriteStream();
        Open(c.format);
        DctEntry e{c.content, c.repr, -1, c.language, nullptr, nullptr, nullptr, 0};
        EXPECT_EQ(TextWriter_PutSubHeader(&writer, &e), c.rc);
        EXPECT_EQ(Close(), LEXO_OK);
        if (c.format == LEXO_TEXT_UTF8) {
            EXPECT_EQ(out.text, c.text);
        } else {
            EXPECT_EQ(Text(), c.text);
        }
    }
}

TEST_F(TextWriterTest, AllocationFailuresLeakNothing) {
    // The spaces and quotes make sure that the quoted key cannot be the input itself, so the
    // quoting step has to build a new text.
    const std::u16string key = u"key with \"quotes\" and \xE9";
    const char sz[] = "value with spaces \xC3\xA9";
    for (int32_t format : kWritable) {
        FailureSweep sweep;
        sweep.setup = [&] { out = RecordingWriteStream(); };
        sweep.op = [&]() -> ResultCode {
            // Init is part of the operation so that its own allocations can fail as well. Going
            // through Open would turn such an expected failure into a failed test.
            ResultCode rc = TextWriter_Init(&writer, inst.rsrc(), &RecordingWriteStream::Callback, format, &out,
                                            &result);
            if (Failed(rc)) return rc;
            const LexoWChar* quoted;
            rc = TextWriter_QuoteWide(&writer, key.c_str(), &quoted);
            if (Succeeded(rc)) rc = TextWriter_PutWide(&writer, quoted);
            if (Succeeded(rc)) rc = TextWriter_PutValue(&writer, 2, 2, sz, sizeof sz);
            // Close runs after a failed step too, since the writer is open from a successful Init
            // on. The first error is the one returned; the result of Close counts only when all
            // steps before it succeeded.
            ResultCode closed = TextWriter_Close(&writer);
            return Failed(rc) ? rc : closed;
        };
        sweep.check = [](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            }
        };
        EXPECT_GT(sweep.Run(inst), 2);
    }
}

}  // namespace
