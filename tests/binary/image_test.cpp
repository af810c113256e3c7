// The probes lexo_DctOpen applies before a dictionary sees an image: the
// header test, the container, the envelope and its scrambling. Every image
// sits in a heap buffer of exactly the bytes it declares.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "binary/block_object.h"
#include "binary/byte_order.h"
#include "binary/image.h"
#include "support/instance.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Host byte order, with no bounds check: at + 4 must not pass the end of b. memcpy keeps it valid
// at an unaligned offset.
void PutU32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
uint32_t U32(const Bytes& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

// The first header word: a format byte and version 5. The host's own format
// byte is 5 or 6 by its byte order; Foreign is the other one.
uint32_t Word0(uint32_t formatByte, uint32_t version = 5) { return formatByte << 24 | version; }
// The version is ORed in without a mask, so Native(0x010005u) sets bit 16 and still leaves the
// format byte in the top eight bits as it was.
uint32_t Native(uint32_t version = 5) { return Word0(NativeFormatByte(), version); }
// Only the format byte names the other order; the word itself is still stored in the host's order.
uint32_t Foreign() { return Word0(HostIsLittleEndian() ? 6 : 5); }

// Dictionary data: a 24-byte header followed by filler up to size bytes.
Bytes Data(uint32_t size, uint32_t word0 = Native(), uint32_t reserved = 0) {
    // At least 24 bytes are allocated at first, so the six header words below fit even when a case
    // asks for fewer.
    Bytes b(size < 24 ? 24 : size, 0x33);
    PutU32(b, 0, word0);
    PutU32(b, 4, size);
    PutU32(b, 8, reserved);
    PutU32(b, 12, 0);
    PutU32(b, 16, 0);
    PutU32(b, 20, 0);
    // Cuts the buffer back to the declared size, but never below 8, so the size word at offset 4
    // survives. Data(23) ends up with 23 bytes and Data(8) with 8; a probe that read the rest of
    // the header before testing the size would run off the heap block.
    b.resize(size < 8 ? 8 : size);
    return b;
}

// The length word counts the 8-byte envelope header too, so Data(40) gives 48. Only the bytes from
// offset 8 on are scrambled; magic and length stay readable.
Bytes Envelope(const Bytes& data, bool scrambled) {
    Bytes b(8 + data.size());
    memcpy(b.data(), scrambled ? "_QVS" : "-QVS", 4);
    PutU32(b, 4, uint32_t(b.size()));
    memcpy(b.data() + 8, data.data(), data.size());
    if (scrambled) Image_Scramble(b.data() + 8, uint32_t(data.size()));
    return b;
}

// A type-64 block around inner in sub-block 256, as the writer builds it.
Bytes Container(void* heap, const Bytes& inner, uint32_t type = 64, uint32_t version = 0x00010000u,
                uint32_t id = 256) {
    // The 32 bytes are a 24-byte block header and an 8-byte sub-block header, so 40 bytes of inner
    // data give a capacity of 72.
    uint32_t capacity = 32 + uint32_t(Block_RoundUp(inner.size(), 4));
    Bytes b(capacity);
    BinBlockEditor editor;
    editor.Heap = heap;
    EXPECT_EQ(BinBlockEditor_Init(&editor, b.data(), capacity, 4, type, version), LEXO_OK);
    void* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->ReserveRest(&editor, id, &data, &size), LEXO_OK);
    void* block = nullptr;
    EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->Finish(&editor, &block), LEXO_OK);
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
    // data points into b, not into memory of the editor, so it can still be filled after Finish
    // and Object_Destroy.
    memcpy(data, inner.data(), inner.size());
    return b;
}

TEST(ImageHeader, Check) {
    struct Case {
        const char* what;
        Bytes data;
        ResultCode rc;
    } cases[] = {
        {"version 5, native format", Data(24), LEXO_OK},
        {"version 3", Data(24, Native(3)), LEXO_OK},
        {"version 4", Data(24, Native(4)), LEXO_OK},
        {"format byte 0", Data(24, Word0(0)), LEXO_OK},
        {"version 2", Data(24, Native(2)), LEXO_E_CORRUPT_BUFFER},
        {"version 6", Data(24, Native(6)), LEXO_E_CORRUPT_BUFFER},
        {"version with high bits", Data(24, Native(0x010005u)), LEXO_E_CORRUPT_BUFFER},
        {"format byte of the other byte order", Data(24, Foreign()), LEXO_E_CORRUPT_BUFFER},
        {"format byte 9 (4-byte characters)", Data(24, Word0(9)), LEXO_E_CORRUPT_BUFFER},
        {"format byte 10 (4-byte characters)", Data(24, Word0(10)), LEXO_E_CORRUPT_BUFFER},
        {"reserved word", Data(24, Native(), 1), LEXO_E_CORRUPT_BUFFER},
        {"data size below the header", Data(23), LEXO_E_CORRUPT_BUFFER},
        {"data size 8", Data(8), LEXO_E_CORRUPT_BUFFER},
    };
    // The expected results below rest on this value: were it wrong, the Native() cases would fail
    // or pass for the wrong reason.
    ASSERT_EQ(NativeFormatByte(), HostIsLittleEndian() ? 5u : 6u);
    // The check gets a pointer and no length, so the size word in the data is its only bound.
    for (const Case& c : cases) EXPECT_EQ(CheckImageHeader(c.data.data()), c.rc) << c.what;
}

TEST(ImageScramble, RoundTripsAndChangesEveryRun) {
    Bytes plain(600);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i * 7);
    Bytes b = plain;
    Image_Scramble(b.data(), uint32_t(b.size()));
    EXPECT_NE(b, plain);
    // The key runs through all 256 values: a run of equal bytes never
    // scrambles to a repeating pattern shorter than 256.
    Bytes zeros(512, 0);
    // Scrambled zeros show the key stream itself, which lets the next lines test its start, step
    // and period.
    Image_Scramble(zeros.data(), 512);
    for (int i = 1; i < 256; ++i) EXPECT_NE(zeros[0], zeros[i]) << i;
    EXPECT_EQ(zeros[0], zeros[256]);
    EXPECT_EQ(zeros[0], SCRAMBLE_START);
    // The subtraction is done in int and can be negative when the key wraps past 255; the cast
    // brings it back modulo 256.
    EXPECT_EQ(uint8_t(zeros[1] - zeros[0]), SCRAMBLE_STEP);
    Image_Unscramble(b.data(), uint32_t(b.size()));
    EXPECT_EQ(b, plain);
}

class ImageProbeTest : public ::testing::Test {
protected:
    TestInstance inst;
    // Must stay declared after inst: members are initialised in order of declaration, and this one
    // calls into inst.
    void* heap = inst.heap();
};

TEST_F(ImageProbeTest, UnwrapContainer) {
    Bytes data = Data(40);
    Bytes image = Container(heap, data);
    void* p = image.data();
    ASSERT_EQ(UnwrapImage(heap, &p), LEXO_OK);
    EXPECT_EQ(p, image.data() + 32);

    // Bare dictionary data and an envelope are left as they are; so is a
    // buffer too short for a block header.
    for (Bytes bare : {data, Envelope(data, true), Envelope(data, false), Data(8)}) {
        void* q = bare.data();
        // An image that is no container counts as success with the pointer unmoved, so callers can
        // unwrap without testing first. For the 8-byte buffer the decision has to come from its
        // first words alone.
        EXPECT_EQ(UnwrapImage(heap, &q), LEXO_OK);
        EXPECT_EQ(q, bare.data());
    }
    void* none = nullptr;
    EXPECT_EQ(UnwrapImage(heap, &none), LEXO_E_FAILED);
    EXPECT_EQ(UnwrapImage(heap, nullptr), LEXO_E_FAILED);
}

TEST_F(ImageProbeTest, UnwrapVersionsAndMissingSubBlock) {
    Bytes data = Data(40);
    struct Case {
        const char* what;
        Bytes image;
        ResultCode rc;
        // Kept apart from rc because success does not imply a move: block type 32 returns LEXO_OK
        // and leaves p at the start.
        bool moved;
    } cases[] = {
        {"revision differs", Container(heap, data, 64, 0x000100FFu), LEXO_OK, true},
        {"minor 1", Container(heap, data, 64, 0x00010100u), LEXO_E_FAILED, false},
        {"major 2", Container(heap, data, 64, 0x00020000u), LEXO_E_FAILED, false},
        {"no sub-block 256", Container(heap, data, 64, 0x00010000u, 255), LEXO_E_FAILED, false},
        {"another block type", Container(heap, data, 32), LEXO_OK, false},
    };
    for (Case& c : cases) {
        void* p = c.image.data();
        EXPECT_EQ(UnwrapImage(heap, &p), c.rc) << c.what;
        EXPECT_EQ(p, c.moved ? c.image.data() + 32 : c.image.data()) << c.what;
    }
}

TEST_F(ImageProbeTest, UnwrapForeignByteOrderContainer) {
    Bytes data = Data(40);
    Bytes image = Container(heap, data);
    // Turns the 32-bit header fields only; the dictionary data from offset 32 on stays in the
    // host's order.
    for (size_t at : {0, 4, 8, 16, 20, 24, 28}) ReverseBytes(image.data() + at, 4);
    // Offsets 12 and 14 hold two 16-bit fields. Reversing them as one 4-byte word would also swap
    // them with each other.
    ReverseBytes(image.data() + 12, 2);
    ReverseBytes(image.data() + 14, 2);
    void* p = image.data();
    ASSERT_EQ(UnwrapImage(heap, &p), LEXO_OK);
    EXPECT_EQ(p, image.data() + 32);
}

TEST_F(ImageProbeTest, UnwrapRefusesContentsLargerThanTheSubBlock) {
    struct Case {
        const char* what;
        Bytes inner;
        uint32_t declared;  // patched at offset 4 of the sub-block's data
    } cases[] = {
        {"dictionary data", Data(40), 41},
        {"dictionary data, huge", Data(40), 0xFFFFFFFFu},
        {"envelope length", Envelope(Data(40), true), 49},
    };
    for (Case& c : cases) {
        Bytes image = Container(heap, c.inner);
        // Offset 36 is 32 + 4, where dictionary data keeps its size and an envelope its length, so
        // one patch serves both. The sub-blocks hold 40 and 48 bytes; 41 and 49 are one too many,
        // and 0xFFFFFFFF would wrap a bound computed by addition.
        PutU32(image, 36, c.declared);
        void* p = image.data();
        EXPECT_EQ(UnwrapImage(heap, &p), LEXO_E_CORRUPT_BUFFER) << c.what;
        EXPECT_EQ(p, image.data()) << c.what;
    }
    // A sub-block that claims more than its container is no sub-block.
    Bytes image = Container(heap, Data(40));
    // Offset 28 is the sub-block's own size: 32 + 41 = 73 passes the 72-byte container. This gives
    // LEXO_E_FAILED, as a missing sub-block does, not LEXO_E_CORRUPT_BUFFER.
    PutU32(image, 28, 41);
    void* p = image.data();
    EXPECT_EQ(UnwrapImage(heap, &p), LEXO_E_FAILED);
}

TEST(ImageEnvelope, OpensOnceAndSkipsAfterwards) {
    Bytes data = Data(64);
    // Distinct filler bytes make a payload shifted by even one byte compare unequal, which equal
    // filler would hide.
    for (size_t i = 24; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes image = Envelope(data, true);
    ASSERT_NE(Bytes(image.begin() + 8, image.end()), data);

    void* p = image.data();
    // 7 is neither possible answer, so an output left unwritten shows up.
    uint32_t enveloped = 7;
    // Opening works in place: the payload is unscrambled in the caller's buffer and the magic
    // changes to the plain one, so the buffer must be writable. That changed magic is what tells
    // the second call below to skip only.
    ASSERT_EQ(OpenEnvelope(&p, &enveloped), LEXO_OK);
    EXPECT_EQ(enveloped, 1u);
    EXPECT_EQ(p, image.data() + 8);
    EXPECT_EQ(memcmp(image.data(), "-QVS", 4), 0);
    EXPECT_EQ(Bytes(image.begin() + 8, image.end()), data);

    // The same buffer again: only skipped, not unscrambled a second time.
    p = image.data();
    enveloped = 0;
    ASSERT_EQ(OpenEnvelope(&p, &enveloped), LEXO_OK);
    EXPECT_EQ(enveloped, 1u);
    EXPECT_EQ(p, image.data() + 8);
    EXPECT_EQ(Bytes(image.begin() + 8, image.end()), data);

    p = data.data();
    enveloped = 7;
    ASSERT_EQ(OpenEnvelope(&p, &enveloped), LEXO_OK);
    EXPECT_EQ(enveloped, 0u);
    EXPECT_EQ(p, data.data());
}

TEST(ImageEnvelope, RefusesWhatDoesNotFitAndLeavesItScrambled) {
    struct Case {
        const char* what;
        Bytes image;
    } cases[] = {
        {"length below the envelope header", [] {
             Bytes b = Envelope(Data(24), true);
             // A length of 4 is less than the 8-byte envelope header; an unsigned 4 - 8 would wrap
             // to a huge payload size.
             PutU32(b, 4, 4);
             return b;
         }()},
        {"length below a dictionary header", [] {
             Bytes b = Envelope(Data(24), true);
             // 31 leaves 23 payload bytes, one short of a dictionary header. The buffer is cut to
             // match, so reading the 24th would overrun it.
             PutU32(b, 4, 31);
             b.resize(31);
             return b;
         }()},
        {"data size beyond the length", [] {
             Bytes d = Data(40);
             // The envelope is 48 bytes long and so carries 40, one less than the 41 the data
             // claims.
             PutU32(d, 4, 41);
             return Envelope(d, true);
         }()},
        {"dictionary data in the other byte order", Envelope(Data(40, Foreign()), true)},
        {"reserved word set", Envelope(Data(40, Native(), 3), true)},
    };
    for (Case& c : cases) {
        Bytes before = c.image;
        void* p = c.image.data();
        uint32_t enveloped = 7;
        EXPECT_EQ(OpenEnvelope(&p, &enveloped), LEXO_E_CORRUPT_BUFFER) << c.what;
        EXPECT_EQ(p, c.image.data()) << c.what;
        // The whole buffer is compared, magic included: a refusal must not leave the image half
        // opened.
        EXPECT_EQ(c.image, before) << c.what;
        // The opened form is refused the same way.
        memcpy(c.image.data(), "-QVS", 4);
        // The payload size comes from the vector because a patched length word cannot be used. The
        // 31-byte image is left scrambled; its length alone gets it refused.
        if (c.image.size() >= 32) Image_Unscramble(c.image.data() + 8, uint32_t(c.image.size() - 8));
        p = c.image.data();
        EXPECT_EQ(OpenEnvelope(&p, &enveloped), LEXO_E_CORRUPT_BUFFER) << c.what;
    }
}

TEST(ImageEnvelope, MagicIsNotAContainer) {
    Bytes image = Envelope(Data(40), true);
    // UnwrapImage accepts containers in both byte orders, so the magic read as a word must equal
    // neither 64 nor 64 with its bytes swapped.
    EXPECT_NE(U32(image, 0), 64u);
    EXPECT_NE(U32(image, 0), ByteSwap32(64));
}

}  // namespace
