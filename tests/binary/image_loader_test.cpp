// The binary loader: round trips in every flag combination this host can
// open, the content that comes back, older format versions, foreign images,
// and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <lexo/lexo_check.h>

#include "binary/byte_order.h"
#include "binary/image.h"
#include "support/binary_image.h"
#include "support/instance.h"

namespace {

class LoaderTest : public ::testing::Test {
protected:
    TestInstance inst;
    const LexoInterface* lx = Table();

    SafeHandle Open(Bytes& image, uint32_t mode, ResultCode expect = LEXO_OK) {
        SafeHandle h{};
        ResultCode rc = lx->DctOpen(inst, image.data(), mode, nullptr, nullptr, &h);
        EXPECT_EQ(rc, expect) << std::hex << rc;
        return h;
    }
    void Close(SafeHandle h) { EXPECT_TRUE(Succeeded(lx->DctClose(h))); }
};

std::vector<std::u16string> Strings(const LexoInterface* lx, SafeHandle h, DctInfo* out) {
    DctInfo info{};
    EXPECT_TRUE(Succeeded(lx->DctGetInfo(h, &info)));
    auto s = [](const LexoWChar* p) { return p ? std::u16string(p) : std::u16string(u"<null>"); };
    std::vector<std::u16string> r = {s(info.Name), s(info.Description), s(info.ExtraInfo)};
    *out = info;
    EXPECT_TRUE(Succeeded(lx->DctFreeInfo(h, &info)));
    return r;
}

struct SubList {
    std::vector<uint32_t> content;
    std::vector<int32_t> pos;
    std::vector<std::string> attrs;
    bool operator==(const SubList&) const = default;
};

SubList SubDcts(const LexoInterface* lx, SafeHandle h) {
    SubDctDesc* d = nullptr;
    uint32_t n = 0;
    EXPECT_TRUE(Succeeded(lx->DctGetSubDcts(h, &d, &n)));
    SubList l;
    for (uint32_t i = 0; i < n; ++i) {
        l.content.push_back(d[i].Content);
        l.pos.push_back(d[i].Pos);
        std::string a = d[i].Language ? d[i].Language : "-";
        a += "/";
        a += d[i].Engine ? d[i].Engine : "-";
        a += d[i].Model ? "/" + std::to_string(d[i].Model[5]) : "/-";
        l.attrs.push_back(a);
    }
    EXPECT_TRUE(Succeeded(lx->DctFreeSubDcts(h, d, n)));
    return l;
}

// Write, load editable, write again: the two images are identical, and
// both kinds of dictionary opened from the image answer like the original.
TEST_F(LoaderTest, RoundTripsInEveryFlagCombinationThisHostOpens) {
    const uint32_t own = HostIsLittleEndian() ? LEXO_WRITE_LITTLE_ENDIAN : LEXO_WRITE_BIG_ENDIAN;
    SafeHandle original = OpenEmpty(inst);
    RichDictionary rich;
    rich.Fill(original);
    DctInfo info0{};
    const auto strings0 = Strings(lx, original, &info0);
    const SubList subs0 = SubDcts(lx, original);
    ASSERT_EQ(subs0.content.size(), 5u);

    for (uint32_t flags : {0u, own, LEXO_WRITE_CHAR2, own | LEXO_WRITE_CHAR2, LEXO_WRITE_SCRAMBLE,
                           LEXO_WRITE_SCRAMBLE | own | LEXO_WRITE_CHAR2}) {
        SCOPED_TRACE(flags);
        const Bytes image = WriteImage(original, flags);
        Bytes buffer = image;  // opening unscrambles in place
        SafeHandle loaded = Open(buffer, 0);
        Bytes again = WriteImage(loaded, flags);
        EXPECT_EQ(again, image);

        Bytes roBuffer = image;
        SafeHandle ro = Open(roBuffer, LEXO_OPEN_READONLY);
        for (SafeHandle h : {loaded, ro}) {
            DctInfo info{};
            EXPECT_EQ(Strings(lx, h, &info), strings0);
            EXPECT_EQ(info.KeyCount, info0.KeyCount);
            EXPECT_EQ(info.EntryCount, info0.EntryCount);
            EXPECT_EQ(info.Enveloped, (flags & LEXO_WRITE_SCRAMBLE) ? 1u : 0u);
            EXPECT_EQ(SubDcts(lx, h), subs0);
            for (const std::u16string& key : RichDictionary::Keys()) {
                std::vector<Bytes> want = LookupData(original, key);
                std::vector<Bytes> got = LookupData(h, key);
                EXPECT_EQ(got, want) << "key of " << key.size() << " units";
            }
        }
        Close(ro);
        Close(loaded);
    }
    Close(original);
}

TEST_F(LoaderTest, EmptyAndMissingStringsReadBackAbsent) {
    SafeHandle d = OpenEmpty(inst);
    Bytes image = WriteImage(d);
    SafeHandle loaded = Open(image, 0);
    DctInfo info{};
    EXPECT_EQ(Strings(lx, loaded, &info), (std::vector<std::u16string>{u"<null>", u"<null>", u"<null>"}));
    EXPECT_EQ(SubDcts(lx, loaded), SubList{});
    Close(loaded);
    Close(d);
}

// A version 3 image: no ExtraInfo, values read without alignment (the value
// of key a starts at the odd offset right behind the filler).
Bytes Version3Image() {
    ByteWriter w;
    w.u32((NativeFormatByte() << 24) | 3).u32(107).u32(0).u32(1).u32(1).u32(1);
    w.u16('N').u16(0).u16(0).align(4);
    w.u32(0);
    for (uint32_t v : {71u, 0u, 2u, 2u, 0u, 0u, 0u, 0u, 1u, 1u, 2u, 3u}) w.u32(v);
    w.u32(0).u32(2).bytes({'a', 0}).align(4);
    w.u32(1).u32(3).fill(1).bytes(Str("x"));
    return w.b;
}

TEST_F(LoaderTest, Version3ImageHasNoExtraInfoAndUnalignedValues) {
    for (uint32_t mode : {0u, LEXO_OPEN_READONLY}) {
        SCOPED_TRACE(mode);
        Bytes image = Version3Image();
        ASSERT_EQ(image.size(), 107u);
        SafeHandle h = Open(image, mode);
        DctInfo info{};
        EXPECT_EQ(Strings(lx, h, &info), (std::vector<std::u16string>{u"N", u"<null>", u"<null>"}));
        EXPECT_EQ(LookupData(h, u"a"), std::vector<Bytes>{Str("x")});
        Close(h);
    }
}

TEST_F(LoaderTest, LoadedEntriesWithoutTerminatorAreHandedOutTerminated) {
    SafeHandle d = OpenEmpty(inst);
    Add(d, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
    Bytes image = WriteImage(d);
    // The value's terminator becomes 'y'.
    size_t at = 0;
    for (size_t i = 32; i + 1 < image.size(); ++i)
        if (image[i] == 'x' && image[i + 1] == 0) at = i + 1;
    ASSERT_NE(at, 0u);
    image[at] = 'y';
    Bytes ro = image;
    SafeHandle loaded = Open(image, 0);
    EXPECT_EQ(LookupData(loaded, u"a"), std::vector<Bytes>{Str("xy")});
    SafeHandle readOnly = Open(ro, LEXO_OPEN_READONLY);
    EXPECT_EQ(LookupData(readOnly, u"a"), std::vector<Bytes>{Str("xy", false)});
    Close(readOnly);
    Close(loaded);
    Close(d);
}

// UTF-8 keys whose bytes ascend can still decode out of order, or to the
// same key: "\xC1\x80" decodes to '@', below "A", and "\xC1\x81" to "A"
// itself. The loader enters them as any insertion would: '@' before "A",
// and the two values of "A" chained in image order.
// Stored UTF-8 keys that are not valid, or that decode to a key not above
// the one before, are refused by the loader and by the deep check alike;
// the read-only open, which does not read keys, still opens them. Keys
// "A", "BB", "CC" (UTF-8 in the image) are patched in place.
TEST_F(LoaderTest, DamagedUtfEightKeysAreRefused) {
    SafeHandle d = OpenEmpty(inst);
    const uint32_t O = LEXO_CONTENT_ORTHOGRAPHIC;
    Add(d, u"A", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("a")));
    Add(d, u"BB", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("b")));
    Add(d, u"CC", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("c")));
    const Bytes image = WriteImage(d);
    Close(d);
    const Bytes keys = {'A', 0, 'B', 'B', 0, 'C', 'C', 0};
    const auto at = std::search(image.begin(), image.end(), keys.begin(), keys.end());
    ASSERT_NE(at, image.end());
    struct Case {
        const char* what;
        Bytes keys;
        bool sound;
        std::u16string second = u"", third = u"";  // what the two patched keys decode to
    } cases[] = {
        {"as written", keys, true, u"BB", u"CC"},
        // The component's two-byte form of U+0042 and U+0043: above "A", in order.
        {"long forms in order", {'A', 0, 0xC1, 0x82, 0, 0xC1, 0x83, 0}, true, u"B", u"C"},
        {"decodes below the key before", {'A', 0, 0xC1, 0x80, 0, 0xC1, 0x81, 0}, false},
        {"decodes equal to the key before", {'A', 0, 0xC1, 0x81, 0, 'C', 'C', 0}, false},
        {"two keys decoding alike", {'A', 0, 0xC1, 0x82, 0, 0xC1, 0x82, 0}, false},
        {"bytes in order, decoded not", {'A', 0, 'B', 'B', 0, 0xC0, 0x81, 0}, false},
        {"continuation byte missing", {'A', 0, 0xC1, 'B', 0, 'C', 'C', 0}, false},
        {"lead byte that cannot lead", {'A', 0, 0x80, 'B', 0, 'C', 'C', 0}, false},
        {"DEL byte", {'A', 0, 0x7F, 'B', 0, 'C', 'C', 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.keys.size(), keys.size());
        Bytes patched = image;
        std::copy(c.keys.begin(), c.keys.end(), patched.begin() + (at - image.begin()));
        EXPECT_EQ(lexo_CheckImage(patched.data(), patched.size(), LEXO_CHECK_DEEP, nullptr, nullptr, nullptr),
                  c.sound ? LEXO_OK : LEXO_E_CORRUPT_BUFFER);
        EXPECT_EQ(lexo_CheckImage(patched.data(), patched.size(), LEXO_CHECK_LAYOUT, nullptr, nullptr, nullptr), LEXO_OK);
        Bytes copy = patched;
        SafeHandle loaded = Open(copy, 0, c.sound ? LEXO_OK : LEXO_E_CORRUPT_BUFFER);
        if (c.sound) {
            DctInfo info{};
            Strings(lx, loaded, &info);
            EXPECT_EQ(info.KeyCount, 3u);
            EXPECT_EQ(LookupData(loaded, u"A"), std::vector<Bytes>{Str("a")});
            EXPECT_EQ(LookupData(loaded, c.second), std::vector<Bytes>{Str("b")});
            EXPECT_EQ(LookupData(loaded, c.third), std::vector<Bytes>{Str("c")});
            Close(loaded);
        } else {
            EXPECT_EQ(loaded.Pointer, nullptr);
        }
        Bytes inPlace = patched;
        SafeHandle ro = Open(inPlace, LEXO_OPEN_READONLY);
        Close(ro);
    }
}

// Content and representation values no entry of this library can have are
// refused by the loader and the deep check; the kinds it knows load.
TEST_F(LoaderTest, EntryKindsNoEntryCanHaveAreRefused) {
    SafeHandle d = OpenEmpty(inst);
    Add(d, u"k", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, Str("v")));
    const Bytes image = WriteImage(d);
    Close(d);
    // The record of the only sub-dictionary: container, header, three
    // one-unit strings ("", "", ""), table of one offset.
    const size_t record = 32 + IMAGE_HEADER_SIZE + 3 * 2 + 2 + 4;
    ASSERT_EQ(GetU32(image, record + RECORD_CONTENT), LEXO_CONTENT_USERWORDS);
    ASSERT_EQ(GetU32(image, record + RECORD_REPRESENTATION), LEXO_REPR_BINARY);
    struct Case {
        uint32_t content, representation;
        bool known;
    } cases[] = {
        {LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, true},
        {LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_SZ_STRING, true},
        {LEXO_CONTENT_USERWORDS, LEXO_REPR_WSZ_STRING, true},
        {LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_BINARY, false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZZ_STRING, false},
        {LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_BINARY, false},
        // Contents and representations beyond the four: the dictionary
        // accepts such entries without looking at their data.
        {4, LEXO_REPR_BINARY, true},
        {0xFFFFFFFFu, LEXO_REPR_BINARY, true},
        {LEXO_CONTENT_USERWORDS, 4, true},
        {LEXO_CONTENT_SPEECHUNITS, 0x80000000u, true},
        {LEXO_CONTENT_BROAD_NARROWS, 4, false},
        {LEXO_CONTENT_ORTHOGRAPHIC, 0x80000000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.content << "/" << c.representation);
        Bytes patched = image;
        SetU32(patched, record + RECORD_CONTENT, c.content);
        SetU32(patched, record + RECORD_REPRESENTATION, c.representation);
        EXPECT_EQ(lexo_CheckImage(patched.data(), patched.size(), LEXO_CHECK_DEEP, nullptr, nullptr, nullptr),
                  c.known ? LEXO_OK : LEXO_E_CORRUPT_BUFFER);
        Bytes copy = patched;
        SafeHandle loaded = Open(copy, 0, c.known ? LEXO_OK : LEXO_E_CORRUPT_BUFFER);
        if (c.known) {
            SubDctDesc* descs = nullptr;
            uint32_t count = 0;
            ASSERT_EQ(lx->DctGetSubDcts(loaded, &descs, &count), LEXO_OK);
            ASSERT_EQ(count, 1u);
            EXPECT_EQ(descs[0].Content, c.content);
            lx->DctFreeSubDcts(loaded, descs, count);
            EXPECT_EQ(LookupData(loaded, u"k"), std::vector<Bytes>{Str("v")});
            Close(loaded);
        } else {
            EXPECT_EQ(loaded.Pointer, nullptr);
        }
    }
}

TEST_F(LoaderTest, ForeignAndTooSmallImagesAreRefused) {
    SafeHandle d = OpenEmpty(inst);
    Add(d, u"k", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("v")));
    const uint32_t other = HostIsLittleEndian() ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN;
    for (uint32_t flags : {other, uint32_t(LEXO_WRITE_CHAR4), other | LEXO_WRITE_SCRAMBLE}) {
        for (uint32_t mode : {0u, LEXO_OPEN_READONLY}) {
            Bytes image = WriteImage(d, flags);
            const Bytes before = image;
            SafeHandle h = Open(image, mode, LEXO_E_CORRUPT_BUFFER);
            EXPECT_EQ(h.Pointer, nullptr);
            EXPECT_EQ(image, before) << "a refused envelope is left scrambled";
        }
    }
    Close(d);

    // Dictionary data whose header states a data size below the header.
    SafeHandle empty = OpenEmpty(inst);
    Bytes data = DictionaryData(WriteImage(empty));
    Close(empty);
    data.resize(24);
    SetU32(data, 4, 16);
    Bytes copy = data;
    Open(data, 0, SVCBASE_E_MEMBLOCK_FULL);
    Open(copy, LEXO_OPEN_READONLY, LEXO_E_CORRUPT_BUFFER);
}

TEST_F(LoaderTest, AllocationFailuresLeakNothing) {
    SafeHandle original = OpenEmpty(inst);
    RichDictionary rich;
    rich.Fill(original);
    // UTF-8 keys go through the scratch buffer, wide ones do not.
    const Bytes image = WriteImage(original, LEXO_WRITE_SCRAMBLE);
    Close(original);
    for (uint32_t mode : {0u, LEXO_OPEN_READONLY}) {
        Bytes buffer;
        SafeHandle h{};
        FailureSweep sweep;
        sweep.setup = [&] {
            buffer = image;
            h = SafeHandle{};
        };
        sweep.op = [&] { return lx->DctOpen(inst, buffer.data(), mode, nullptr, nullptr, &h); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY) << std::hex << rc;
                EXPECT_EQ(h.Pointer, nullptr);
            }
        };
        sweep.teardown = [&] {
            if (h.Pointer) {
                EXPECT_EQ(LookupData(h, u"beta").size(), 3u);
                Close(h);
            }
        };
        EXPECT_GT(sweep.Run(inst), 0);
    }
}

}  // namespace

namespace {

// Entries the dictionary accepts outside the four contents and the four
// representations (their data is never examined) are written like any
// other, so an image that holds them loads again and reads the same in
// place; only kinds that no entry could have are refused.
TEST_F(LoaderTest, KindsBeyondTheFourThatAddAcceptsLoadAgain) {
    struct Kind {
        uint32_t content, representation;
    };
    for (Kind k : {Kind{7, 9}, Kind{LEXO_CONTENT_USERWORDS, 9}, Kind{LEXO_CONTENT_SPEECHUNITS, 4}, Kind{12, 1}}) {
        SafeHandle src = OpenEmpty(inst);
        Add(src, u"word", MakeEntry(k.content, k.representation, Str("abc", false)));
        Bytes image = WriteImage(src);
        Close(src);
        ASSERT_FALSE(image.empty()) << k.content << "/" << k.representation;

        LexoImageFacts facts{};
        EXPECT_EQ(lexo_CheckImage(image.data(), image.size(), LEXO_CHECK_DEEP, &facts, nullptr, nullptr), LEXO_OK)
            << k.content << "/" << k.representation;
        for (uint32_t mode : {0u, uint32_t(LEXO_OPEN_READONLY)}) {
            SafeHandle h = Open(image, mode);
            if (h.Pointer == nullptr) continue;
            std::vector<Bytes> data = LookupData(h, u"word");
            ASSERT_EQ(data.size(), 1u) << k.content << "/" << k.representation << " mode " << mode;
            EXPECT_EQ(data[0], Str("abc", false));
            Close(h);
        }
    }
}

}  // namespace
