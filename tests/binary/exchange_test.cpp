// Images and texts exchanged between hosts of either byte order. The files
// in tests/data/exchange were written on a little-endian host ("le-host")
// and on a big-endian one ("be-host", the s390x build under emulation), each
// in its own order and, with a write flag, in the other. This suite runs on
// both kinds of host: every image whose dictionary data is in the host's
// order opens here with the same contents wherever it was written, the
// others are refused; every text reads on both; and the writer here
// reproduces the bytes either host wrote.
//
// To write the fixtures anew (after a deliberate format change), on each
// kind of host: binary_tests --gtest_also_run_disabled_tests
//     --gtest_filter=Exchange.DISABLED_WriteFixtures
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "binary/byte_order.h"
#include "support/binary_image.h"
#include "support/dct_text.h"
#include "support/instance.h"

namespace {

const std::string kDir = std::string(LEXO_TEST_DATA) + "/exchange/";

bool HostBig() { return HostIsLittleEndian() == 0; }
const char* HostName(bool big) { return big ? "be-host" : "le-host"; }

std::string ReadFile(const std::string& name) {
    std::ifstream in(kDir + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(kDir + name, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
}

std::string AsString(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Image fixtures: written on a host of one order, with its dictionary data
// in one order, plain or enveloped.
struct ImageFile {
    bool writtenOnBig;
    bool dataBig;
    bool scrambled;
    std::string Name() const {
        std::string n = HostName(writtenOnBig);
        n += dataBig == writtenOnBig ? "-native" : dataBig ? "-flag-be" : "-flag-le";
        if (scrambled) n += "-scrambled";
        return n + ".img";
    }
    uint32_t Flags() const {
        uint32_t f = dataBig == writtenOnBig ? 0 : dataBig ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN;
        return scrambled ? f | LEXO_WRITE_SCRAMBLE : f;
    }
};

std::vector<ImageFile> ImageFiles() {
    std::vector<ImageFile> files;
    for (bool on : {false, true})
        for (bool data : {false, true})
            for (bool scrambled : {false, true}) files.push_back({on, data, scrambled});
    return files;
}

// Text fixtures: UTF-8 from both hosts, and each host's own 16-bit form.
struct TextFile {
    bool writtenOnBig;
    int32_t format;
    std::string Name() const {
        return std::string(HostName(writtenOnBig)) +
               (format == LEXO_TEXT_UTF8 ? ".utf8.txt" : format == LEXO_TEXT_UTF16LE ? ".utf16le.txt" : ".utf16be.txt");
    }
};

std::vector<TextFile> TextFiles() {
    return {{false, LEXO_TEXT_UTF8}, {false, LEXO_TEXT_UTF16LE}, {true, LEXO_TEXT_UTF8}, {true, LEXO_TEXT_UTF16BE}};
}

std::vector<KeyCopy> WalkOf(HostInstance inst, SafeHandle dct) {
    std::vector<KeyCopy> keys;
    SafeHandle it{};
    EXPECT_TRUE(Succeeded(Table()->DctIterOpen(inst, dct, &it)));
    if (it.Pointer == nullptr) return keys;
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t ended = 1;
        EXPECT_TRUE(Succeeded(Table()->DctIterAtEnd(it, &ended)));
        if (ended) break;
        const LexoWChar* key = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t count = 0, fresh = 0;
        EXPECT_TRUE(Succeeded(Table()->DctIterGet(it, &key, &entries, &count, &fresh)));
        if (key == nullptr) break;
        KeyCopy k;
        k.key = key;
        k.newSubDct = fresh != 0;
        for (uint32_t i = 0; i < count; ++i) k.entries.push_back(EntryCopy::Of(entries[i]));
        keys.push_back(std::move(k));
        EXPECT_TRUE(Succeeded(Table()->DctIterNext(it)));
    }
    EXPECT_TRUE(Succeeded(Table()->DctIterClose(it)));
    return keys;
}

struct HeaderCopy {
    std::u16string name, description, extra;
    uint32_t keys = 0, entries = 0, enveloped = 0;
    bool operator==(const HeaderCopy&) const = default;
};

HeaderCopy HeaderOf(SafeHandle dct) {
    DctInfo info{};
    HeaderCopy h;
    EXPECT_TRUE(Succeeded(Table()->DctGetInfo(dct, &info)));
    if (info.Name) h.name = info.Name;
    if (info.Description) h.description = info.Description;
    if (info.ExtraInfo) h.extra = info.ExtraInfo;
    h.keys = info.KeyCount;
    h.entries = info.EntryCount;
    h.enveloped = info.Enveloped;
    EXPECT_TRUE(Succeeded(Table()->DctFreeInfo(dct, &info)));
    return h;
}

// A text-faithful dictionary for the texts: non-ASCII keys and values in
// every representation (so that 16-bit units show their order), binary
// values over a continuation line, attributes, no Pos and no ExtraInfo.
void FillTextDictionary(SafeHandle dct) {
    SetInfo(dct, u"Exchange \u00e9", u"written on either host", nullptr);
    unsigned char model[128];
    memset(model, ' ', sizeof model);
    memcpy(model, "m\xc3\xa9model", 9);
    const uint32_t O = LEXO_CONTENT_ORTHOGRAPHIC;
    Add(dct, u"\u4e2d\u6587", MakeEntry(O, LEXO_REPR_WSZ_STRING, WideBytes(u"\u6587\u5b57 \u0100"), -1, "zh"));
    Add(dct, u"two words", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("caf\xc3\xa9 \"q\" \\"), -1));
    Add(dct, u"alpha", MakeEntry(LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, Bytes{'a', ' ', 'l', 0, 'x', 0, 0}, -1,
                                 "en-US", model, "eng"));
    Bytes blob(20);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<unsigned char>(0xF0 + i * 7);
    Add(dct, u"\u00fcber", MakeEntry(LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, blob, -1, nullptr, nullptr, "e"));
    Add(dct, u"\u00fcber", MakeEntry(LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, Bytes{0x12, 0x34}, -1, nullptr, nullptr, "e"));
}

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        images = OpenEmpty(inst);
        RichDictionary rich;
        rich.Fill(images, /*binary=*/false);  // binary data cannot be written in the other order
        texts = OpenEmpty(inst);
        FillTextDictionary(texts);
    }
    void TearDown() override {
        EXPECT_TRUE(Succeeded(Table()->DctClose(images)));
        EXPECT_TRUE(Succeeded(Table()->DctClose(texts)));
    }
    TestInstance inst;
    SafeHandle images{}, texts{};
};

TEST_F(Exchange, ImagesOpenWhereTheirDataIsInTheHostsOrder) {
    const std::vector<KeyCopy> want = WalkOf(inst, images);
    HeaderCopy wantHeader = HeaderOf(images);
    ASSERT_FALSE(want.empty());
    for (const ImageFile& f : ImageFiles()) {
        SCOPED_TRACE(f.Name());
        const std::string file = ReadFile(f.Name());
        ASSERT_FALSE(file.empty());
        for (uint32_t mode : {0u, LEXO_OPEN_READONLY}) {
            SCOPED_TRACE(mode);
            Bytes image(file.begin(), file.end());  // opening unscrambles in place
            SafeHandle dct{};
            ResultCode rc = Table()->DctOpen(inst, image.data(), mode, nullptr, nullptr, &dct);
            if (f.dataBig != HostBig()) {
                EXPECT_EQ(rc, LEXO_E_CORRUPT_BUFFER);
                continue;
            }
            ASSERT_EQ(rc, LEXO_OK);
            EXPECT_EQ(WalkOf(inst, dct), want);
            wantHeader.enveloped = f.scrambled ? 1 : 0;
            EXPECT_EQ(HeaderOf(dct), wantHeader);
            for (const std::u16string& key : RichDictionary::Keys())
                EXPECT_EQ(LookupData(dct, key), LookupData(images, key)) << "key of " << key.size() << " units";
            EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
        }
    }
}

// What this host writes for each order is what the host of that order wrote
// natively, and what the other host wrote with the flag: the same dictionary
// data, envelope and fill; only the container, always in the writer's own
// order, is mirrored.
TEST_F(Exchange, TheWriterHereReproducesBothHostsImages) {
    for (const ImageFile& f : ImageFiles()) {
        if (f.writtenOnBig != HostBig()) continue;
        SCOPED_TRACE(f.Name());
        const Bytes mine = WriteImage(images, f.Flags());
        EXPECT_EQ(AsString(mine), ReadFile(f.Name())) << "differs from what this kind of host wrote";

        ImageFile twin{!f.writtenOnBig, f.dataBig, f.scrambled};
        SCOPED_TRACE(twin.Name());
        const std::string other = ReadFile(twin.Name());
        ASSERT_EQ(other.size(), mine.size());
        EXPECT_EQ(other.substr(32), AsString(mine).substr(32));
        Bytes container(other.begin(), other.begin() + 32);
        for (size_t at : {0, 4, 8, 16, 20, 24, 28}) ReverseBytes(container.data() + at, 4);
        ReverseBytes(container.data() + 12, 2);
        ReverseBytes(container.data() + 14, 2);
        EXPECT_EQ(container, Bytes(mine.begin(), mine.begin() + 32));
    }
}

TEST_F(Exchange, TextsOfEitherHostReadOnBoth) {
    TextDct expected(inst, false);
    FillTextDictionary(expected.h);
    const std::vector<KeyCopy> want = expected.Walk();
    ASSERT_FALSE(want.empty());
    for (const TextFile& f : TextFiles()) {
        SCOPED_TRACE(f.Name());
        const std::string text = ReadFile(f.Name());
        ASSERT_FALSE(text.empty());
        for (std::vector<uint32_t> pieces : {std::vector<uint32_t>{}, std::vector<uint32_t>{7, 1, 3}}) {
            TextDct d(inst, false);
            ASSERT_EQ(d.Read(text, f.format, pieces), LEXO_OK);
            EXPECT_EQ(d.Walk(), want);
            TextDct::Header h = d.Info();
            EXPECT_EQ(h.name, u"Exchange \u00e9");
            EXPECT_EQ(h.description, u"written on either host");
        }
    }
}

TEST_F(Exchange, TheWriterHereReproducesBothHostsTexts) {
    TextDct d(inst, false);
    FillTextDictionary(d.h);
    const int32_t own = HostBig() ? LEXO_TEXT_UTF16BE : LEXO_TEXT_UTF16LE;
    const int32_t other = HostBig() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;
    const std::string utf8 = d.Write(LEXO_TEXT_UTF8);
    EXPECT_EQ(utf8, ReadFile("le-host.utf8.txt"));
    EXPECT_EQ(utf8, ReadFile("be-host.utf8.txt"));
    EXPECT_EQ(d.Write(own), ReadFile(TextFile{HostBig(), own}.Name()));
    ResultCode rc = 0;
    d.Write(other, &rc);
    EXPECT_EQ(rc, LEXO_E_NOT_SUPPORTED);
    // The two hosts' 16-bit texts are mirror images, unit by unit.
    std::string le = ReadFile("le-host.utf16le.txt"), be = ReadFile("be-host.utf16be.txt");
    ASSERT_EQ(le.size() % 2, 0u);
    SwapUnits(le.data(), uint32_t(le.size() / 2), 2);
    EXPECT_EQ(le, be);
}

TEST_F(Exchange, DISABLED_WriteFixtures) {
    for (const ImageFile& f : ImageFiles())
        if (f.writtenOnBig == HostBig()) WriteFile(f.Name(), AsString(WriteImage(images, f.Flags())));
    TextDct d(inst, false);
    FillTextDictionary(d.h);
    WriteFile(TextFile{HostBig(), LEXO_TEXT_UTF8}.Name(), d.Write(LEXO_TEXT_UTF8));
    const int32_t own = HostBig() ? LEXO_TEXT_UTF16BE : LEXO_TEXT_UTF16LE;
    WriteFile(TextFile{HostBig(), own}.Name(), d.Write(own));
}

}  // namespace
