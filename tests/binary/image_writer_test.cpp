// The binary writer: the worked example byte for byte, measuring against
// writing, the flags, key encodings, value lists, the envelope, and the
// failures it must report.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binary/byte_order.h"
#include "binary/image.h"
#include "support/binary_image.h"
#include "support/instance.h"

namespace {

const Bytes kX = Str("x"), kY = Str("y"), kZZ = Str("zz");

class WriterTest : public ::testing::Test {
protected:
    TestInstance inst;
    const LexoInterface* lx = Table();
    SafeHandle dct = OpenEmpty(inst);
    void TearDown() override { EXPECT_TRUE(Succeeded(lx->DctClose(dct))); }

    // Name D; key a with x, key b with y and zz (one orthographic, SZ
    // sub-dictionary).
    void BuildExample() {
        SetInfo(dct, u"D", nullptr, nullptr);
        Add(dct, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, kY));
        Add(dct, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, kX));
        Add(dct, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, kZZ));
    }
};

// The example image, every byte, in this host's byte order.
Bytes ExampleImage() {
    ByteWriter w;
    w.u32(64).u32(0x00010000u).u32(160).u16(4).u16(1).u32(2).u32(0).u32(256).u32(128);
    w.u32((NativeFormatByte() << 24) | 5).u32(126).u32(0).u32(2).u32(3).u32(1);
    w.u16('D').u16(0).u16(0).u16(0);
    w.u32(0);
    for (uint32_t v : {90u, 0u, 2u, 2u, 0u, 0u, 0u, 0u, 2u, 3u, 4u, 14u}) w.u32(v);
    w.u32(0).u32(2).u32(4);
    w.bytes({'a', 0, 'b', 0});
    w.u32(1).u32(uint32_t(-4)).u32(14);
    w.fill(2);
    w.bytes(kX).u16(2).bytes(kY).u16(3).bytes(kZZ);
    w.fill(3);
    return w.b;
}

TEST_F(WriterTest, WorkedExampleByteForByte) {
    BuildExample();
    uint32_t size = 0;
    ASSERT_EQ(lx->DctWriteBinary(dct, nullptr, &size, 0), LEXO_OK);
    EXPECT_EQ(size, 160u);
    Bytes image(160, 0x11);
    uint32_t capacity = 160;
    ASSERT_EQ(lx->DctWriteBinary(dct, image.data(), &capacity, 0), LEXO_OK);
    EXPECT_EQ(capacity, 160u);
    Bytes expected = ExampleImage();
    ASSERT_EQ(expected.size(), 160u);
    for (size_t i = 0; i < 160; ++i) EXPECT_EQ(image[i], expected[i]) << "byte " << i;
}

TEST_F(WriterTest, MeasureThenWriteAndBuffersTooSmall) {
    BuildExample();
    // A larger buffer: the container spans it, the tail is fill.
    Bytes big(200, 0x11);
    uint32_t size = 200;
    ASSERT_EQ(lx->DctWriteBinary(dct, big.data(), &size, 0), LEXO_OK);
    EXPECT_EQ(size, 160u);
    EXPECT_EQ(GetU32(big, 8), 200u);
    EXPECT_EQ(GetU32(big, 28), 168u);
    for (size_t i = 158; i < 200; ++i) EXPECT_EQ(big[i], 0xAA) << i;
    const Bytes example = ExampleImage();
    EXPECT_EQ(Bytes(big.begin() + 32, big.begin() + 158), Bytes(example.begin() + 32, example.begin() + 158));

    // 32 + roundup(126, 4) is the least that holds the image with the
    // padding its size reports; below it the memory block fails and its
    // failure comes back unchanged.
    for (uint32_t capacity : {160u, 159u, 158u, 157u, 100u, 33u, 32u}) {
        Bytes b(capacity);
        uint32_t s = capacity;
        ResultCode rc = lx->DctWriteBinary(dct, b.data(), &s, 0);
        if (capacity >= 160) {
            EXPECT_EQ(rc, LEXO_OK) << capacity;
        } else {
            EXPECT_EQ(rc, SVCBASE_E_MEMBLOCK_FULL) << capacity;
        }
    }
    for (uint32_t capacity : {31u, 24u, 0u}) {
        Bytes b(capacity + 1);
        uint32_t s = capacity;
        EXPECT_EQ(lx->DctWriteBinary(dct, b.data(), &s, 0), LEXO_E_FAILED) << capacity;
    }
}

// Around the image size, every buffer either holds the whole image as
// reported or fails as a short one does: the size reported never passes the
// buffer, and on failure it is the capacity.
TEST_F(WriterTest, BuffersAroundTheImageSizeNeverReportMoreThanTheyHold) {
    BuildExample();
    for (uint32_t flags : {0u, uint32_t(LEXO_WRITE_SCRAMBLE)}) {
        uint32_t measured = 0;
        ASSERT_EQ(lx->DctWriteBinary(dct, nullptr, &measured, flags), LEXO_OK);
        ASSERT_EQ(measured % 4, 0u);
        const Bytes reference = WriteImage(dct, flags);
        ASSERT_EQ(reference.size(), measured);
        for (uint32_t capacity = measured - 8; capacity <= measured + 8; ++capacity) {
            Bytes b(capacity + 16, 0x11);
            uint32_t s = capacity;
            ResultCode rc = lx->DctWriteBinary(dct, b.data(), &s, flags);
            for (size_t i = capacity; i < b.size(); ++i) ASSERT_EQ(b[i], 0x11) << "written past the buffer " << capacity;
            if (capacity < measured) {
                EXPECT_EQ(rc, SVCBASE_E_MEMBLOCK_FULL) << capacity << " flags " << flags;
                EXPECT_EQ(s, capacity);
                continue;
            }
            ASSERT_EQ(rc, LEXO_OK) << capacity << " flags " << flags;
            EXPECT_EQ(s, measured) << capacity;
            EXPECT_LE(s, capacity);
            // The image is the reference one, its container spanning the buffer.
            EXPECT_EQ(GetU32(b, 8), capacity);
            EXPECT_EQ(Bytes(b.begin() + 32, b.begin() + measured), Bytes(reference.begin() + 32, reference.end()));
            SafeHandle ro{};
            ASSERT_EQ(lx->DctOpen(inst, b.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK);
            for (const char16_t* key : {u"a", u"b"}) EXPECT_EQ(LookupData(ro, key), LookupData(dct, key)) << capacity;
            lx->DctClose(ro);
        }
    }
}

TEST_F(WriterTest, FormatByteAndByteOrderFromTheFlags) {
    BuildExample();
    Add(dct, u"\u4e2d", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, WideBytes(u"\u6587")));
    const bool little = HostIsLittleEndian();
    struct Case {
        uint32_t flags;
        uint32_t format;
        bool swapped;
        uint32_t width;
    } cases[] = {
        {0, little ? 5u : 6u, false, 2},
        {LEXO_WRITE_LITTLE_ENDIAN, 5, !little, 2},
        {LEXO_WRITE_BIG_ENDIAN, 6, little, 2},
        {LEXO_WRITE_CHAR2, little ? 5u : 6u, false, 2},
        {LEXO_WRITE_CHAR4, little ? 9u : 10u, false, 4},
        {LEXO_WRITE_BIG_ENDIAN | LEXO_WRITE_CHAR4, 10, little, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        Bytes image = WriteImage(dct, c.flags);
        ASSERT_GE(image.size(), 64u);
        auto word = [&](size_t at) {
            uint32_t v = GetU32(image, at);
            return c.swapped ? ByteSwap32(v) : v;
        };
        EXPECT_EQ(word(32) >> 24, c.format);
        EXPECT_EQ(word(32) & 0xFFFFFF, 5u);
        uint32_t total = word(36);
        EXPECT_EQ(image.size(), 32 + ((total + 3) & ~3u));
        EXPECT_EQ(word(44), 3u);  // KeyCount
        EXPECT_EQ(word(48), 4u);  // EntryCount
        EXPECT_EQ(word(52), 2u);  // sub-dictionaries
        // Name "D" in the image's width and byte order.
        Bytes name(image.begin() + 56, image.begin() + 56 + 2 * c.width);
        Bytes expected(2 * c.width, 0);
        expected[(c.format & 3) == 2 ? c.width - 1 : 0] = 'D';  // big-endian units end with their low byte
        EXPECT_EQ(name, expected);
        // The container is always in the host's order.
        EXPECT_EQ(GetU32(image, 0), 64u);
    }
}

TEST_F(WriterTest, CharacterWidthFourWidensTextAndWideValues) {
    Add(dct, u"k", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, WideBytes(u"\u6587")));
    Bytes data = DictionaryData(WriteImage(dct, LEXO_WRITE_CHAR4));
    // Three empty header strings of one 4-byte unit each, then the table.
    EXPECT_EQ(Bytes(data.begin() + 24, data.begin() + 36), Bytes(12, 0));
    const size_t rec = 40;
    // Four bytes a unit always make UTF-8 keys the smaller form.
    EXPECT_EQ(GetU32(data, rec + 4), KEYS_UTF8);
    EXPECT_EQ(GetU32(data, rec + 40), 2u);
    // Data table at 100, filler at 108, the value aligned to 4 at 112 and
    // 2 units of 4 bytes long.
    EXPECT_EQ(GetU32(data, 100), 1u);
    EXPECT_EQ(GetU32(data, 104), 12u);
    EXPECT_EQ(data.size(), 120u);
    EXPECT_EQ(GetU32(data, 112), 0x6587u);
    EXPECT_EQ(GetU32(data, 116), 0u);
    EXPECT_EQ(Bytes(data.begin() + 108, data.begin() + 112), Bytes(4, 0xAA));
}

TEST_F(WriterTest, ScrambledEnvelope) {
    BuildExample();
    Bytes plain = WriteImage(dct, 0);
    Bytes image = WriteImage(dct, LEXO_WRITE_SCRAMBLE);
    ASSERT_EQ(image.size(), 32u + 136u);
    EXPECT_EQ(memcmp(image.data() + 32, "_QVS", 4), 0);
    EXPECT_EQ(GetU32(image, 36), 126u + 8u);
    Bytes payload(image.begin() + 40, image.begin() + 40 + 126);
    EXPECT_NE(payload, Bytes(plain.begin() + 32, plain.begin() + 158));
    Image_Unscramble(payload.data(), 126);
    EXPECT_EQ(payload, Bytes(plain.begin() + 32, plain.begin() + 158));
    EXPECT_EQ(GetU32(payload, 4), 126u);
    for (size_t i = 32 + 134; i < image.size(); ++i) EXPECT_EQ(image[i], 0xAA) << i;
    uint32_t scrambled = 0;
    EXPECT_EQ(lx->DctIsScrambled(image.data() + 32, &scrambled), LEXO_OK);
    EXPECT_EQ(scrambled, 1u);
}

TEST_F(WriterTest, EmptyDictionary) {
    Bytes image = WriteImage(dct, 0);
    ByteWriter w;
    // The empty table's alignment is counted: the data is 32 bytes.
    w.u32(64).u32(0x00010000u).u32(64).u16(4).u16(1).u32(2).u32(0).u32(256).u32(32);
    w.u32((NativeFormatByte() << 24) | 5).u32(32).u32(0).u32(0).u32(0).u32(0);
    w.u16(0).u16(0).u16(0).fill(2);
    EXPECT_EQ(image, w.b);
}

TEST_F(WriterTest, KeyEncodingBySize) {
    const uint32_t wide = HostIsLittleEndian() ? KEYS_WIDE_LE : KEYS_WIDE_BE;
    // One key per sub-dictionary: the smaller form wins, a tie goes wide.
    struct Sub {
        std::u16string key;
        uint32_t encoding;
    } subs[] = {
        {u"plain", KEYS_UTF8},                // 6 bytes against 12
        {u"\u4e2d\u6587", wide},              // 7 against 6
        {u"\u00e9\u00e9", KEYS_UTF8},         // 5 against 6
        {u"\u0800", wide},                    // 4 against 4
    };
    int32_t pos = 0;
    for (const Sub& s : subs) Add(dct, s.key, MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, kX, pos++));
    Bytes data = DictionaryData(WriteImage(dct, 0));
    const size_t table = 32;
    for (uint32_t i = 0; i < 4; ++i) {
        size_t rec = table + 16 + GetU32(data, table + 4 * i);
        EXPECT_EQ(GetU32(data, rec + 16), i);
        EXPECT_EQ(GetU32(data, rec + 4), subs[i].encoding) << i;
    }
}

TEST_F(WriterTest, KeyWithThreeValues) {
    const Bytes v1 = {1}, v2 = {2, 2, 2}, v3 = {};
    for (const Bytes* v : {&v1, &v2, &v3}) Add(dct, u"k", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, *v));
    Bytes data = DictionaryData(WriteImage(dct, 0));
    const size_t rec = 36;
    EXPECT_EQ(GetU32(data, rec + 32), 1u);
    EXPECT_EQ(GetU32(data, rec + 36), 3u);
    const size_t dataTable = rec + 48 + 8 + 4;  // key table, "k\0" in UTF-8, aligned
    const size_t area = dataTable + 8;
    EXPECT_EQ(int32_t(GetU32(data, dataTable)), -1);
    ByteWriter w;
    w.fill(2).u16(1).bytes(v1).fill(1).u16(3).bytes(v2).fill(1).u16(0);
    EXPECT_EQ(GetU32(data, dataTable + 4), w.b.size());
    EXPECT_EQ(Bytes(data.begin() + area, data.end()), w.b);
}

TEST_F(WriterTest, SubDictionaryWhoseKeysWereAllRemoved) {
    Add(dct, u"gone", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, kX));
    ASSERT_EQ(lx->DctRemove(dct, W(u"gone")), LEXO_OK);
    Bytes data = DictionaryData(WriteImage(dct, 0));
    const size_t rec = 36;
    ByteWriter w;
    w.u32(48 + 4 + 4 + 1).u32(HostIsLittleEndian() ? 1 : 2).u32(2).u32(2).u32(0).u32(0).u32(0).u32(0);
    w.u32(0).u32(0).u32(0).u32(1);
    w.u32(0).u32(1).fill(1);
    EXPECT_EQ(Bytes(data.begin() + rec, data.end()), w.b);
}

TEST_F(WriterTest, BinaryDataRefusesAByteSwap) {
    BuildExample();
    Add(dct, u"bin", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, Bytes{1, 2, 3}));
    const uint32_t other = HostIsLittleEndian() ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN;
    uint32_t size = 0;
    EXPECT_EQ(lx->DctWriteBinary(dct, nullptr, &size, other), LEXO_E_NO_BYTESWAP);
    Bytes b(400);
    size = 400;
    EXPECT_EQ(lx->DctWriteBinary(dct, b.data(), &size, other), LEXO_E_NO_BYTESWAP);
    // The host's own order explicitly is no swap.
    size = 0;
    EXPECT_EQ(lx->DctWriteBinary(dct, nullptr, &size, other ^ 3), LEXO_OK);
}

TEST_F(WriterTest, ListedValueAboveSixteenBitsIsRefused) {
    const Bytes small = {1}, big(70000, 7);
    Add(dct, u"k", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, small));
    Add(dct, u"k", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, big));
    uint32_t size = 0;
    EXPECT_EQ(lx->DctWriteBinary(dct, nullptr, &size, 0), LEXO_E_FAILED);
    // The same value alone is one value: its size is not stored.
    Add(dct, u"single", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_SZZ_STRING, big));
    ASSERT_EQ(lx->DctRemove(dct, W(u"k")), LEXO_OK);
    EXPECT_EQ(lx->DctWriteBinary(dct, nullptr, &size, 0), LEXO_OK);
    EXPECT_GT(size, 70000u);
}

TEST_F(WriterTest, AllocationFailuresLeakNothing) {
    BuildExample();
    Add(dct, u"\u4e2d", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, WideBytes(u"\u6587"), 0, "en"));
    const Bytes expected = WriteImage(dct, LEXO_WRITE_SCRAMBLE);
    for (bool measure : {true, false}) {
        Bytes image;
        FailureSweep sweep;
        sweep.setup = [&] { image.assign(expected.size(), 0); };
        sweep.op = [&] {
            uint32_t size = uint32_t(image.size());
            return lx->DctWriteBinary(dct, measure ? nullptr : image.data(), &size, LEXO_WRITE_SCRAMBLE);
        };
        sweep.check = [&](ResultCode rc) {
            if (Succeeded(rc) && !measure) {
                EXPECT_EQ(image, expected);
            }
            // The container's own failures are reported as LEXO_E_FAILED.
            if (Failed(rc)) {
                EXPECT_TRUE(rc == LEXO_E_OUT_OF_MEMORY || (!measure && rc == LEXO_E_FAILED)) << std::hex << rc;
            }
        };
        EXPECT_GT(sweep.Run(inst), 0);
    }
}

}  // namespace
