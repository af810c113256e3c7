// Writing through slot 21 and reading back through slot 20: exact texts,
// round trips in every encoding, and the reliability sweeps (allocation
// failures, callback failures at every call, damaged and truncated texts).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/dct_text.h"
#include "support/instance.h"
#include "support/text_stream.h"

namespace {

using namespace std::string_literals;

// Attributes that a group of entries has in common. A null string stands for an absent attribute,
// and the value bytes are kept apart so that one Kind can serve many entries through Make.
struct Kind {
    uint32_t content, repr;
    const char* language;
    const char* model;
    const char* engine;
};

// The entry borrows everything it refers to: the strings of s, the bytes of data and, if there is
// a model, the caller's 128-byte buffer. All of them must stay alive and unchanged while the entry
// is in use; a second call with the same buffer rewrites the model that the earlier entry points
// at.
DctEntry Make(const Kind& s, const std::string& data, unsigned char (&model)[128]) {
    const unsigned char* m = nullptr;
    if (s.model != nullptr) {
        // The form the reader builds: the text, a zero byte, spaces.
        std::memset(model, ' ', sizeof model);
        // The + 1 copies the terminating zero too, over one of the spaces: "mod" becomes three
        // letters, a zero and 124 spaces. A model name may have at most 127 characters, or the
        // copy would run past the buffer.
        std::memcpy(model, s.model, std::strlen(s.model) + 1);
        m = model;
    }
    // The size comes from the string object, so zero bytes inside the value count, and a
    // terminator counts only if the caller spelled it out in the data.
    return DctEntry{s.content, s.repr, -1, s.language, m, s.engine, data.data(), uint32_t(data.size())};
}
// The entry points at data: it must outlive the entry.
DctEntry Make(const Kind& s, std::string&& data, unsigned char (&model)[128]) = delete;

// A dictionary that uses every content type and representation, attributes
// present and absent, and key words and values that need quoting.
void Fill(TextDct& d) {
    d.SetInfo(u"Caf\xE9 words", u"made by \"tests\" = 1");
    const Kind szz{LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, "en-US", "model one", "eng"};
    const Kind users{LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, nullptr, nullptr, nullptr};
    const Kind sz{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, "fr", nullptr, "e\xC3\xA9"};
    const Kind wsz{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, nullptr, "m", nullptr};
    const Kind units{LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, "de", nullptr, nullptr};
    std::string bin35;
    // The sum passes 255 at i = 8, where 256 narrows to 0, so the value holds a zero byte as well
    // as bytes above 0x7F.
    for (int i = 0; i < 35; ++i) bin35 += static_cast<char>(i * 7 + 200);
    // The items own their keys and data, so the pointers that Make stores stay valid through the
    // call of Add. The key "hello" comes twice under one kind and once more under another, and the
    // lengths 17, 18 and 35 lie around the 17 bytes after which the writer breaks a binary line.
    // The s suffix on the literals keeps their embedded zeros.
    struct Item {
        Kind kind;
        std::u16string key;
        std::string data;
    } items[] = {
        {szz, u"hello", "h e l o\0h@l\0\0"s},
        {szz, u"hello", "second\0\0"s},
        {szz, u"a b", "\0\0"s},
        {szz, u"q\"uote", "x\0yz\0\0"s},
        {users, u"bin0", std::string()},
        {users, u"bin17", bin35.substr(0, 17)},
        {users, u"bin18", bin35.substr(0, 18)},
        {users, u"bin35", bin35},
        {sz, u"back\\slash", "a\tb\0"s},
        {sz, u"\x20AC uro", "two  spaces \"q\" \\ \xC3\xA9\0"s},
        {sz, u"empty", std::string(1, '\0')},
        {wsz, u"wide", HostWide(u"Z\xFCrich \xD83D\xDE00 \"x\"")},
        {wsz, u"wide", HostWide(u"")},
        {wsz, u"\x7F\x7FF", HostWide(u"\x7F\x7FF\x800")},
        {units, u"unit", "\x01\x02"s},
        {sz, u"hello", "ortho\0"s},
    };
    for (const Item& it : items) {
        unsigned char model[128];
        DctEntry e = Make(it.kind, it.data, model);
        // A fatal assertion in a helper leaves only the helper: after a failure here the calling
        // test goes on with a partly filled dictionary. The items and the model buffer are gone
        // when Fill returns, so the tests rely on Add having taken copies.
        ASSERT_EQ(d.Add(it.key, e), LEXO_OK);
    }
}

// The framework builds a new fixture for each test, so every test starts with its own instance and
// its own count of live allocations.
class TextRoundTrip : public ::testing::Test {
protected:
    TestInstance inst;
};

// ---- Exact texts -------------------------------------------------------------------

TEST_F(TextRoundTrip, EmptyDictionaryIsTheHeaderLineAlone) {
    TextDct d(inst);
    EXPECT_EQ(d.Write(LEXO_TEXT_UTF8), "[Header]\r\n");
    // The braces make a list with the single element 10, so this checks the number of calls as
    // well as the size: 8 characters plus CR and LF in one call. The 20 bytes of the 16-bit form
    // are the same 10 units, which leaves no room for a byte-order mark.
    EXPECT_EQ(d.out.sizes, std::vector<uint32_t>{10});
    std::string wide = d.Write(NativeSixteen());
    EXPECT_EQ(d.out.sizes, std::vector<uint32_t>{20});
    EXPECT_EQ(wide, Utf16Bytes(u"[Header]\r\n", !HostIsLittle()));
}

TEST_F(TextRoundTrip, ExactText) {
    TextDct d(inst);
    d.SetInfo(u"N", u"D e");
    unsigned char model[128];
    // Plain numbers pin the mapping to the names in the text: 0 and 0 must come out as
    // LEXO_CONTENT_BROAD_NARROWS and LEXO_REPR_SZZ_STRING, 1 and 1 as LEXO_CONTENT_USERWORDS and
    // LEXO_REPR_BINARY.
    const Kind szz{0, 0, "en", "mod", "eng"};
    const Kind bin{1, 1, nullptr, nullptr, nullptr};
    const std::string xyz = "x\0yz\0\0"s, w = "w\0\0"s, bytes = "\x0A\xFF"s;
    DctEntry e = Make(szz, xyz, model);
    ASSERT_EQ(d.Add(u"b", e), LEXO_OK);
    e = Make(szz, w, model);
    // This key is added after "b" but expected before it, so the order of the lines does not
    // follow the order of the calls. The same entry goes in three times and must give three lines,
    // since duplicates are kept.
    ASSERT_EQ(d.Add(u"a b", e), LEXO_OK);
    ASSERT_EQ(d.Add(u"a b", e), LEXO_OK);
    ASSERT_EQ(d.Add(u"a b", e), LEXO_OK);
    e = Make(bin, bytes, model);
    ASSERT_EQ(d.Add(u"k", e), LEXO_OK);
    // Entries of one kind share a sub-header and data section. The second block has no Language,
    // Model or Engine line because those attributes are null, and each binary byte is followed by
    // a space, the last one included.
    EXPECT_EQ(d.Write(), "[Header]\r\nName = N\r\nDescription = D e\r\n"
                         "\r\n[SubHeader]\r\nLanguage = en\r\nModel = mod\r\nEngine = eng\r\n"
                         "Content = LEXO_CONTENT_BROAD_NARROWS\r\nRepresentation = LEXO_REPR_SZZ_STRING\r\n"
                         "\r\n[Data]\r\n"
                         "\"a b\"\t//w\r\n\"a b\"\t//w\r\n\"a b\"\t//w\r\n"
                         "b\t//x//yz\r\n"
                         "\r\n[SubHeader]\r\nContent = LEXO_CONTENT_USERWORDS\r\nRepresentation = LEXO_REPR_BINARY\r\n"
                         "\r\n[Data]\r\nk\t0A FF \r\n");
}

// ---- Round trips -----------------------------------------------------------------------

TEST_F(TextRoundTrip, WriteReadWriteInEveryEncoding) {
    TextDct original(inst);
    Fill(original);
    const auto walk = original.Walk();
    // Without this check the comparisons below could pass on nothing, as two empty walks are equal
    // too.
    ASSERT_FALSE(walk.empty());
    const std::string utf8 = original.Write(LEXO_TEXT_UTF8);
    const std::string wide = original.Write(NativeSixteen());
    // One text as four streams: plain UTF-8, UTF-8 behind a byte-order mark, the host's 16-bit
    // order and the opposite one. The last has to be made by swapping bytes because the writer
    // refuses that format, while the reader must accept it.
    struct {
        std::string bytes;
        int32_t format;
    } streams[] = {
        {utf8, LEXO_TEXT_UTF8},
        {"\xEF\xBB\xBF" + utf8, LEXO_TEXT_UTF8},
        {wide, NativeSixteen()},
        {SwapPairs(wide), ForeignSixteen()},
    };
    for (auto& s : streams) {
        SCOPED_TRACE(s.format);
        TextDct copy(inst);
        // The list gives the sizes of the pieces in which the text is handed over. Odd sizes split
        // 16-bit units and multi-byte characters between two pieces, so the reader has to carry
        // the halves over.
        ASSERT_EQ(copy.Read(s.bytes, s.format, {1024, 7, 1}), LEXO_OK);
        EXPECT_EQ(copy.Walk(), walk) << "same keys, entries and attributes";
        auto a = original.Info(), b = copy.Info();
        EXPECT_EQ(b, a);
        // Writing the copy again must give the same bytes in both encodings, whichever stream it
        // was read from. A byte-order mark taken for text, or a changed order of entries, would
        // show here.
        EXPECT_EQ(copy.Write(LEXO_TEXT_UTF8), utf8);
        EXPECT_EQ(copy.Write(NativeSixteen()), wide);
    }
}

TEST_F(TextRoundTrip, LargeDictionaryInAnyPieceSizes) {
    TextDct original(inst, false);
    // The standard fixes the sequence of this generator for a given seed, so each run builds the
    // same dictionary and a failure can be repeated.
    std::mt19937 rng(42);
    unsigned char model[128];
    const Kind sz{2, 2, nullptr, nullptr, nullptr};
    for (int i = 0; i < 3000; ++i) {
        // Numbers below 5000 can repeat within 3000 draws, which brings in duplicate keys. Every
        // seventh key gets a space and so has to be quoted.
        std::u16string key = u"k" + Widen(std::to_string(rng() % 5000));
        if (i % 7 == 0) key += u" x";
        // Between 0 and 39 letters, then the zero byte that this representation needs; at length 0
        // the value is an empty string.
        const std::string value = std::string(rng() % 40, 'v') + '\0';
        DctEntry e = Make(sz, value, model);
        ASSERT_EQ(original.Add(key, e), LEXO_OK);
    }
    const std::string text = original.Write();
    // Every piece but the last must be full. Writing the bound as i + 1 keeps it right for an
    // empty list, where size() - 1 would wrap round to a huge number.
    for (size_t i = 0; i + 1 < original.out.sizes.size(); ++i) ASSERT_EQ(original.out.sizes[i], 1024u);
    TextDct copy(inst, false);
    ASSERT_EQ(copy.Read(text, LEXO_TEXT_UTF8, {999, 1, 2, 3, 1024, 500}), LEXO_OK);
    EXPECT_EQ(copy.Write(), text);
}

// A read-only dictionary over the binary image of an editable one writes
// the same text, and refuses to be read into.
TEST_F(TextRoundTrip, ReadOnlyDictionaryWritesTheSameText) {
    TextDct editable(inst, false);
    Fill(editable);
    uint32_t size = 0;
    // The first call passes no buffer and only asks for the size; the second fills an image of
    // exactly that size.
    ASSERT_EQ(Table()->DctWriteBinary(editable.h, nullptr, &size, 0), LEXO_OK);
    std::vector<unsigned char> image(size);
    ASSERT_EQ(Table()->DctWriteBinary(editable.h, image.data(), &size, 0), LEXO_OK);
    SafeHandle ro{};
    // The image vector stays in scope until after DctClose, so the test holds whether or not the
    // handle goes on pointing into it.
    ASSERT_EQ(Table()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK);
    for (int32_t format : {LEXO_TEXT_UTF8, NativeSixteen()}) {
        RecordingWriteStream out;
        EXPECT_EQ(Table()->DctWriteStream(ro, &RecordingWriteStream::Callback, format, &out), LEXO_OK);
        EXPECT_EQ(out.text, editable.Write(format));
    }
    // The text is a valid header, so the refusals below can come only from the kind of dictionary.
    // The call count of 0 then shows that the stream was not even asked for its first piece.
    FakeReadStream s("[Header]\n");
    EXPECT_EQ(Table()->DctReadStream(ro, &FakeReadStream::Callback, 0, &s), LEXO_E_READ_ONLY);
    EXPECT_EQ(Table()->DctReadStream(ro, nullptr, 0, &s), LEXO_E_READ_ONLY) << "the kind is checked first";
    EXPECT_EQ(s.calls, 0u);
    EXPECT_EQ(Table()->DctClose(ro), LEXO_OK);
}

// ---- The writer's slot ---------------------------------------------------------------

TEST_F(TextRoundTrip, WriteSlotChecks) {
    TextDct d(inst);
    RecordingWriteStream out;
    const LexoInterface* t = Table();
    EXPECT_EQ(t->DctWriteStream(d.h, nullptr, 0, &out), LEXO_E_NULL_POINTER);
    // The writer produces 16-bit text in the host's byte order only, so the other order is refused
    // in the same way as the numbers 3 and -1, and without any call to the host.
    for (int32_t format : {ForeignSixteen(), 3, -1}) {
        EXPECT_EQ(t->DctWriteStream(d.h, &RecordingWriteStream::Callback, format, &out), LEXO_E_NOT_SUPPORTED);
    }
    EXPECT_TRUE(out.sizes.empty());
    // The handle carries the right tag but points at a live object that is no dictionary, so the
    // tag alone must not be enough. The test asks for some failure and leaves the exact code open.
    SafeHandle bogus{&out, LEXO_TAG_DCT};
    EXPECT_TRUE(Failed(t->DctWriteStream(bogus, &RecordingWriteStream::Callback, 0, &out)));
    EXPECT_TRUE(out.sizes.empty());

    // Writing is allowed while an iterator is open.
    SafeHandle it{};
    ASSERT_EQ(t->DctIterOpen(inst, d.h, &it), LEXO_OK);
    EXPECT_EQ(d.Write(), "[Header]\r\n");
    EXPECT_EQ(t->DctIterClose(it), LEXO_OK);
}

TEST_F(TextRoundTrip, WriteCallbackResults) {
    TextDct d(inst);
    Fill(d);
    RecordingWriteStream out;
    out.failOnCall = 1;
    out.failValue = 5;
    EXPECT_EQ(Table()->DctWriteStream(d.h, &RecordingWriteStream::Callback, 0, &out), LEXO_E_WRITESTREAM);
    // The return code says only that the callback refused; the value it refused with is kept apart
    // and read through NotifyResult. The next successful write must set it back to 0.
    EXPECT_EQ(d.NotifyResult(), 5u);
    d.Write();
    EXPECT_EQ(d.NotifyResult(), 0u);
}

TEST_F(TextRoundTrip, InvalidLanguageInASixteenBitStream) {
    TextDct d(inst);
    unsigned char model[128];
    // The byte 0x80 with no lead byte before it is not valid UTF-8. A 16-bit stream has to decode
    // the string and fails on it, while a UTF-8 stream passes the bytes through as they are.
    const Kind bad{1, 1, "x\x80y", nullptr, nullptr};
    const std::string one = "\x01";
    DctEntry e = Make(bad, one, model);
    ASSERT_EQ(d.Add(u"k", e), LEXO_OK);
    ResultCode rc;
    std::string text = d.Write(NativeSixteen(), &rc);
    EXPECT_EQ(rc, LEXO_E_INVALID_CHAR);
    // Text produced before the error still reaches the host, so the output ends right after the
    // label, whose value could not be converted.
    EXPECT_EQ(text, Utf16Bytes(u"[Header]\r\n\r\n[SubHeader]\r\nLanguage = ", !HostIsLittle()));
    const std::string head = "[Header]\r\n\r\n[SubHeader]\r\nLanguage = x\x80y\r\n";
    EXPECT_EQ(d.Write(LEXO_TEXT_UTF8, &rc).substr(0, head.size()), head);
    EXPECT_EQ(rc, LEXO_OK);
}

TEST_F(TextRoundTrip, WriteFailureAtEveryCall) {
    TextDct d(inst);
    Fill(d);
    const std::string full = d.Write();
    const size_t calls = d.out.sizes.size();
    // With at least two calls, the loop also refuses a piece after an earlier one was accepted.
    ASSERT_GE(calls, 2u);
    for (uint32_t k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        uint32_t before = inst.live();
        RecordingWriteStream out;
        out.failOnCall = k;
        // The value differs in each round, so a result left over from the round before cannot pass
        // for the new one.
        out.failValue = 40 + k;
        EXPECT_EQ(Table()->DctWriteStream(d.h, &RecordingWriteStream::Callback, 0, &out), LEXO_E_WRITESTREAM);
        EXPECT_EQ(d.NotifyResult(), 40 + k);
        EXPECT_EQ(out.sizes.size(), k) << "no call after the refused one";
        // The recorder lists the size of the refused piece but does not keep its text. For k = 2
        // it has two sizes and the first 1024 bytes; for k = 1 it has one size and no text.
        EXPECT_EQ(out.text, full.substr(0, (k - 1) * 1024));
        EXPECT_EQ(inst.live(), before);
    }
}

// ---- Reliability: allocation failures ------------------------------------------------

TEST_F(TextRoundTrip, AllocationFailureSweepOverReading) {
    TextDct source(inst);
    Fill(source);
    const auto walk = source.Walk();
    for (int32_t format : {LEXO_TEXT_UTF8, NativeSixteen()}) {
        SCOPED_TRACE(format);
        const std::string text = source.Write(format);
        // A pointer, because each attempt needs a dictionary of its own. It is made in setup and
        // not in op, so that op is the reading alone, and the lambdas capture it by reference to
        // see the current one.
        TextDct* d = nullptr;
        FailureSweep sweep;
        sweep.setup = [&] { d = new TextDct(inst); };
        sweep.op = [&] { return d->Read(text, format); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                // Consistent: the walk and the counters agree, and what was
                // added is a part of the full dictionary.
                auto got = d->Walk();
                uint32_t entries = 0;
                for (auto& k : got) entries += static_cast<uint32_t>(k.entries.size());
                EXPECT_EQ(entries, d->Info().entries);
                // The text has a Name line near its top, yet a failed read must leave the name
                // unset: the header's information may take effect only when the whole read has
                // succeeded.
                EXPECT_FALSE(d->Info().hasName);
                EXPECT_LE(got.size(), walk.size());
            } else {
                EXPECT_EQ(d->Walk(), walk);
            }
        };
        sweep.teardown = [&] { delete d; };
        // A lower bound on what the sweep reports, so that a sweep that ended almost at once does
        // not count as a pass.
        EXPECT_GT(sweep.Run(inst), 10);
    }
}

TEST_F(TextRoundTrip, AllocationFailureSweepOverWriting) {
    TextDct d(inst);
    Fill(d);
    for (int32_t format : {LEXO_TEXT_UTF8, NativeSixteen()}) {
        SCOPED_TRACE(format);
        const std::string full = d.Write(format);
        RecordingWriteStream out;
        FailureSweep sweep;
        // The recorder is emptied by assignment and not replaced, so the address given to the
        // writer stays the same and no text of an earlier attempt remains.
        sweep.setup = [&] { out = RecordingWriteStream(); };
        sweep.op = [&] { return Table()->DctWriteStream(d.h, &RecordingWriteStream::Callback, format, &out); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                // This is a prefix test: compare clips its range to the length of full, so output
                // longer than the full text fails as well.
                EXPECT_EQ(full.compare(0, out.text.size(), out.text), 0) << "the host got a prefix of the text";
            } else {
                EXPECT_EQ(out.text, full);
            }
        };
        EXPECT_GT(sweep.Run(inst), 3);
        EXPECT_EQ(d.Write(format), full) << "the dictionary is unchanged and usable";
    }
}

// ---- Reliability: the read callback failing at every call ------------------------------

TEST_F(TextRoundTrip, ReadFailureAtEveryCall) {
    TextDct source(inst);
    Fill(source);
    const auto walk = source.Walk();
    for (int32_t format : {LEXO_TEXT_UTF8, NativeSixteen()}) {
        SCOPED_TRACE(format);
        const std::string text = source.Write(format);
        bool completed = false;
        // The number of callback calls is not known beforehand, so k rises until a read finishes
        // before its k-th call and succeeds. The limit of 10000 keeps a reader that never succeeds
        // from looping for ever.
        for (uint32_t k = 1; !completed && k < 10000; ++k) {
            SCOPED_TRACE(k);
            const uint32_t before = inst.live();
            {
                // The inner block destroys the dictionary and the stream before the live count is
                // compared, so only what the read left behind could make a difference. The odd
                // piece size of 97 also cuts 16-bit units in half.
                TextDct d(inst);
                FakeReadStream s(text, {97});
                s.failOnCall = k;
                s.failValue = 1000 + k;
                ResultCode rc = d.Read(s, format);
                if (rc == LEXO_OK) {
                    completed = true;
                    EXPECT_EQ(d.Walk(), walk);
                    continue;
                }
                EXPECT_EQ(rc, LEXO_E_READSTREAM);
                EXPECT_EQ(d.NotifyResult(), 1000 + k);
                auto got = d.Walk();
                uint32_t entries = 0;
                for (auto& key : got) entries += static_cast<uint32_t>(key.entries.size());
                EXPECT_EQ(entries, d.Info().entries);
                EXPECT_FALSE(d.Info().hasName);
            }
            EXPECT_EQ(inst.live(), before) << "every buffer released";
        }
        EXPECT_TRUE(completed);
    }
}

// ---- Reliability: damaged input ---------------------------------------------------------

bool Expected(ResultCode rc) {
    // The results a damaged text may give. LEXO_E_READSTREAM is not among them, because the
    // callback is not told to fail in the tests that use this list.
    return rc == LEXO_OK || rc == LEXO_E_FORMAT || rc == LEXO_E_INVALID_CHAR || rc == LEXO_E_FAILED ||
           rc == LEXO_E_OUT_OF_MEMORY /* Model too long */;
}

// Counts the entries by walking the dictionary and compares the sum with its own counter. The two
// must agree after a rejected text too, since lines read before the error may already have been
// added.
void CheckConsistent(TextDct& d) {
    auto got = d.Walk();
    uint32_t entries = 0;
    for (auto& key : got) entries += static_cast<uint32_t>(key.entries.size());
    EXPECT_EQ(entries, d.Info().entries);
}

TEST_F(TextRoundTrip, TruncatedTextsInEveryEncoding) {
    TextDct source(inst, false);
    Fill(source);
    const std::string utf8 = source.Write(LEXO_TEXT_UTF8);
    const std::string wide = source.Write(NativeSixteen());
    struct {
        std::string bytes;
        int32_t format;
    } streams[] = {{utf8, LEXO_TEXT_UTF8}, {wide, NativeSixteen()}, {SwapPairs(wide), ForeignSixteen()}};
    for (auto& s : streams) {
        // Every cut of the UTF-8 text; the 16-bit ones at every length near
        // their start and end and at a stride between, odd lengths included.
        for (size_t n = 0; n <= s.bytes.size(); n += (s.format == LEXO_TEXT_UTF8 || n < 64 || n + 64 > s.bytes.size()) ? 1 : 3) {
            SCOPED_TRACE(n);
            TextDct d(inst, false);
            ResultCode rc = d.Read(s.bytes.substr(0, n), s.format);
            ASSERT_TRUE(Expected(rc)) << std::hex << rc;
            // In the middle of a 16-bit text the stride of 3 changes between even and odd with
            // each step (64, 67, 70), so cuts through a unit are tried there too.
            if (s.format != LEXO_TEXT_UTF8 && n % 2 == 1) {
                EXPECT_EQ(rc, LEXO_E_FORMAT) << "half a unit at the end";
            }
            CheckConsistent(d);
        }
    }
}

TEST_F(TextRoundTrip, DamagedTextsNeverCrash) {
    TextDct source(inst, false);
    Fill(source);
    const std::string base = source.Write(LEXO_TEXT_UTF8);
    // Characters with a meaning in the format: quoting, line ends, separators, section brackets
    // and hex digits. With them come a zero byte, a lone UTF-8 continuation byte and two lead
    // bytes that want one and two more bytes.
    const char specials[] = {'"', '\\', '\n', '\r', '\t', ' ', '/', '=', '[', ']', '\0', '\x80', '\xC3', '\xE2',
                             '0', 'F'};
    std::mt19937 rng(7);
    for (int round = 0; round < 1500; ++round) {
        std::string text = base;
        const int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // The + 1 lets an insertion land at the very end and keeps the divisor above zero for
            // an empty text. The other two edits need an existing character, hence their own range
            // checks.
            size_t at = rng() % (text.size() + 1);
            char c = specials[rng() % sizeof specials];
            switch (rng() % 3) {
                case 0:
                    if (at < text.size()) text[at] = c;
                    break;
                case 1: text.insert(at, 1, c); break;
                default:
                    if (at < text.size()) text.erase(at, 1 + rng() % 20);
                    break;
            }
        }
        int32_t format = LEXO_TEXT_UTF8;
        std::string bytes = text;
        // Every third round uses the 16-bit form, and every second one of those gets an extra
        // byte: rounds 1, 7 and 13 have an odd length, rounds 4 and 10 an even one.
        if (round % 3 == 1) {
            format = NativeSixteen();
            bytes = Utf16Bytes(Widen(text), !HostIsLittle());
            if (round % 6 == 1) bytes += 'x';  // odd length
        }
        TextDct d(inst, false);
        ResultCode rc = d.Read(bytes, format, {static_cast<uint32_t>(1 + rng() % 1024)});
        ASSERT_TRUE(Expected(rc)) << "round " << round << " rc " << std::hex << rc;
        CheckConsistent(d);
    }
}

TEST_F(TextRoundTrip, HugeLines) {
    const std::string head = "[Header]\n[SubHeader]\nContent = LEXO_CONTENT_USERWORDS\n"
                             "Representation = LEXO_REPR_BINARY\n[Data]\n";
    // A binary value of 300000 bytes on one line, then one of 100000 over
    // continuation lines, then a key word of 500000 units.
    std::string oneLine = "big\t";
    // The digit pairs stand without spaces between them, unlike the writer's output; the reader
    // must accept both forms.
    for (int i = 0; i < 300000; ++i) oneLine += "A5";
    std::string continued = "\ncont\t";
    // A backslash and a line break follow every 17th byte, as in the writer's output. The last
    // index, 99999, leaves remainder 5, so the value does not end on a continuation mark.
    for (int i = 0; i < 100000; ++i) continued += (i % 17 == 16) ? "5A \\\n" : "5A ";
    std::string longKey(500000, 'k');
    TextDct d(inst, false);
    ASSERT_EQ(d.Read(head + oneLine + continued + "\n" + longKey + "\t01\n"), LEXO_OK);
    auto big = d.Lookup(u"big");
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].data, std::string(300000, '\xA5'));
    auto cont = d.Lookup(u"cont");
    ASSERT_EQ(cont.size(), 1u);
    EXPECT_EQ(cont[0].data, std::string(100000, '\x5A'));
    EXPECT_EQ(d.Lookup(Widen(longKey)).size(), 1u);

    // An unbalanced quote swallows the rest of a long text into one value.
    TextDct q(inst, false);
    std::string rest(1 << 20, 'r');
    // Content and Representation stand under the header itself here, with no sub-header, and must
    // still apply to the data.
    ASSERT_EQ(q.Read("[Header]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\nRepresentation = LEXO_REPR_SZ_STRING\n"
                     "[Data]\nk\t\"open " + rest + "\nnext\tline\n"),
              LEXO_OK);
    auto k = q.Lookup(u"k");
    ASSERT_EQ(k.size(), 1u);
    // The 5 characters of "open ", the long run, 10 for the line break and the following line with
    // its tab, and 1 for the terminating zero. The final line break is not part of the value.
    EXPECT_EQ(k[0].data.size(), 5 + rest.size() + 10 + 1);
    EXPECT_TRUE(q.Lookup(u"next").empty());
}

}  // namespace
