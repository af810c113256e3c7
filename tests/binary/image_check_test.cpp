// lexo_CheckImage: sound images of every kind pass with the right facts and
// untouched bytes; cut and damaged ones are refused with reports; and
// wherever the layout check passes, a read-only open in place and every
// read of it stay inside the size given (each image sits in a heap block
// of exactly that size, so AddressSanitizer sees a byte past it).
#include <gtest/gtest.h>
#include <lexo/lexo_check.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/binary_image.h"
#include "support/instance.h"
#include "support/text_stream.h"

namespace {

struct Checked {
    ResultCode rc = 0;
    LexoImageFacts facts{};
    std::vector<std::string> problems;
};

void Collect(void* data, const char* problem) { static_cast<std::vector<std::string>*>(data)->push_back(problem); }

Checked Check(const void* image, size_t size, uint32_t depth) {
    Checked c;
    c.rc = lexo_CheckImage(image, size, depth, &c.facts, Collect, &c.problems);
    return c;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

class ImageCheckTest : public ::testing::Test {
protected:
    TestInstance inst;
    const LexoInterface* lx = Table();

    Bytes Rich(uint32_t flags, bool binary = true) {
        SafeHandle d = OpenEmpty(inst);
        RichDictionary rich;
        rich.Fill(d, binary);
        Bytes image = WriteImage(d, flags);
        EXPECT_EQ(lx->DctClose(d), LEXO_OK);
        return image;
    }

    // The worked example: two keys, one of them with two values.
    Bytes Example(uint32_t flags = 0) {
        SafeHandle d = OpenEmpty(inst);
        SetInfo(d, u"D", nullptr, nullptr);
        Add(d, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("y")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("zz")));
        Bytes image = WriteImage(d, flags);
        EXPECT_EQ(lx->DctClose(d), LEXO_OK);
        return image;
    }

    // Every read a host can make of a read-only dictionary: info, the
    // sub-dictionary list, a full iteration, a lookup of every key met, the
    // text form. Returns the number of reads that reported damage
    // (LEXO_E_CORRUPT_BUFFER).
    int ReadEverything(SafeHandle ro) {
        int damaged = 0;
        DctInfo info{};
        EXPECT_EQ(lx->DctGetInfo(ro, &info), LEXO_OK);
        for (const LexoWChar* s : {info.Name, info.Description, info.ExtraInfo})
            if (s) (void)std::u16string(s).size();
        lx->DctFreeInfo(ro, &info);
        SubDctDesc* descs = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(lx->DctGetSubDcts(ro, &descs, &n), LEXO_OK);
        for (uint32_t i = 0; i < n; ++i) {
            if (descs[i].Language) (void)strlen(descs[i].Language);
            if (descs[i].Engine) (void)strlen(descs[i].Engine);
            if (descs[i].Model) (void)descs[i].Model[127];
        }
        lx->DctFreeSubDcts(ro, descs, n);

        std::vector<std::u16string> keys;
        SafeHandle it{};
        EXPECT_EQ(lx->DctIterOpen(inst, ro, &it), LEXO_OK);
        for (int steps = 0; steps < 10000; ++steps) {
            uint32_t ended = 1;
            ResultCode rc = lx->DctIterAtEnd(it, &ended);
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_CORRUPT_BUFFER);
                ++damaged;
                break;
            }
            if (ended) break;
            const LexoWChar* key = nullptr;
            const DctEntry* entries = nullptr;
            uint32_t count = 0, newSub = 0;
            rc = lx->DctIterGet(it, &key, &entries, &count, &newSub);
            if (Succeeded(rc)) {
                if (key) keys.emplace_back(key);
                TouchEntries(entries, count);
            } else {
                EXPECT_EQ(rc, LEXO_E_CORRUPT_BUFFER);
                ++damaged;
            }
            rc = lx->DctIterNext(it);
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_CORRUPT_BUFFER);
                ++damaged;
                break;
            }
        }
        EXPECT_EQ(lx->DctIterClose(it), LEXO_OK);
        for (const auto& k : keys) {
            DctEntry* e = nullptr;
            uint32_t count = 0;
            ResultCode rc = lx->DctLookup(ro, W(k), nullptr, &e, &count);
            if (Succeeded(rc)) {
                TouchEntries(e, count);
                lx->DctFreeData(ro, e, count);
            } else if (rc != LEXO_E_NOT_FOUND) {
                EXPECT_EQ(rc, LEXO_E_CORRUPT_BUFFER);
                ++damaged;
            }
        }
        // The text form refuses pairs of content and representation it has
        // no notation for (LEXO_E_FORMAT), loaded or in place alike; only
        // damage counts here.
        RecordingWriteStream text;
        if (lx->DctWriteStream(ro, &RecordingWriteStream::Callback, LEXO_TEXT_UTF8, &text) == LEXO_E_CORRUPT_BUFFER)
            ++damaged;
        return damaged;
    }

    // The property: wherever the layout check passes on an image this host
    // opens, the read-only open in place succeeds and no read leaves the
    // size bytes; wherever the deep check passes, no read meets damage and
    // the image also loads editable.
    void Hold(const Bytes& bytes, size_t size) {
        ExactBlock buffer(bytes.data(), size);
        Checked layout = Check(buffer.data(), size, LEXO_CHECK_LAYOUT);
        Checked deep = Check(buffer.data(), size, LEXO_CHECK_DEEP);
        ASSERT_TRUE(layout.rc == LEXO_OK || layout.rc == LEXO_E_CORRUPT_BUFFER) << std::hex << layout.rc;
        ASSERT_EQ(layout.rc == LEXO_OK, layout.problems.empty()) << Joined(layout.problems);
        ASSERT_EQ(deep.rc == LEXO_OK, deep.problems.empty()) << Joined(deep.problems);
        if (deep.rc == LEXO_OK) {
            ASSERT_EQ(layout.rc, LEXO_OK) << "deep passes where the layout check does not";
        }
        if (layout.rc != LEXO_OK || !layout.facts.OpensHere) return;
        ASSERT_LE(layout.facts.Size, size);
        {
            SafeHandle ro{};
            ASSERT_EQ(lx->DctOpen(inst, buffer.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK)
                << "the layout check passed an image the read-only open refuses";
            int damaged = ReadEverything(ro);
            if (deep.rc == LEXO_OK) {
                EXPECT_EQ(damaged, 0) << "the deep check passed an image whose reads fail";
            }
            EXPECT_EQ(lx->DctClose(ro), LEXO_OK);
        }
        if (deep.rc == LEXO_OK) {
            ExactBlock copy(bytes.data(), size);
            SafeHandle ed{};
            const ResultCode rc = lx->DctOpen(inst, copy.data(), 0, nullptr, nullptr, &ed);
            EXPECT_EQ(rc, LEXO_OK) << "the deep check passed an image the loader refuses";
            if (Succeeded(rc)) {
                EXPECT_EQ(lx->DctClose(ed), LEXO_OK);
            }
        }
    }
};

TEST_F(ImageCheckTest, Arguments) {
    const Bytes image = Example();
    LexoImageFacts facts{};
    EXPECT_EQ(lexo_CheckImage(nullptr, 100, LEXO_CHECK_LAYOUT, &facts, nullptr, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(lexo_CheckImage(image.data(), image.size(), 2, &facts, nullptr, nullptr), LEXO_E_INVALID_ARG);
    // Facts and report are optional.
    EXPECT_EQ(lexo_CheckImage(image.data(), image.size(), LEXO_CHECK_DEEP, nullptr, nullptr, nullptr), LEXO_OK);
    EXPECT_EQ(lexo_CheckImage(image.data(), image.size() - 1, LEXO_CHECK_DEEP, nullptr, nullptr, nullptr),
              LEXO_E_CORRUPT_BUFFER);
}

// Every combination of byte order, character width and envelope: both
// depths pass, the facts say what was written, the bytes are untouched.
TEST_F(ImageCheckTest, SoundImagesOfEveryFlagCombination) {
    const bool hostBig = !HostIsLittle();
    for (uint32_t order : {0u, LEXO_WRITE_LITTLE_ENDIAN, LEXO_WRITE_BIG_ENDIAN}) {
        for (uint32_t width : {0u, LEXO_WRITE_CHAR2, LEXO_WRITE_CHAR4}) {
            for (uint32_t scramble : {0u, LEXO_WRITE_SCRAMBLE}) {
                const uint32_t flags = order | width | scramble;
                SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << flags);
                const bool big = order == LEXO_WRITE_BIG_ENDIAN || (order == 0 && hostBig);
                const Bytes image = Rich(flags, big == hostBig);
                ASSERT_FALSE(image.empty());
                for (uint32_t depth : {LEXO_CHECK_LAYOUT, LEXO_CHECK_DEEP}) {
                    ExactBlock buffer(image);
                    Checked c = Check(buffer.data(), image.size(), depth);
                    EXPECT_EQ(c.rc, LEXO_OK) << Joined(c.problems);
                    EXPECT_TRUE(c.problems.empty());
                    EXPECT_EQ(c.facts.Size, image.size());
                    EXPECT_EQ(c.facts.Scrambled, scramble ? 1u : 0u);
                    EXPECT_EQ(c.facts.BigEndian, big ? 1u : 0u);
                    EXPECT_EQ(c.facts.CharWidth, width == LEXO_WRITE_CHAR4 ? 4u : 2u);
                    EXPECT_EQ(c.facts.OpensHere, big == hostBig && width != LEXO_WRITE_CHAR4 ? 1u : 0u);
                    EXPECT_EQ(memcmp(buffer.data(), image.data(), image.size()), 0) << "the check wrote to the image";
                }
            }
        }
    }
}

// Bytes behind the image are the host's: a longer buffer passes with the
// image's own size.
TEST_F(ImageCheckTest, BytesAfterTheImageAreIgnored) {
    for (uint32_t flags : {0u, LEXO_WRITE_SCRAMBLE}) {
        Bytes image = Rich(flags);
        const size_t size = image.size();
        image.resize(size + 64, 0x5A);
        Checked c = Check(image.data(), image.size(), LEXO_CHECK_DEEP);
        EXPECT_EQ(c.rc, LEXO_OK) << Joined(c.problems);
        EXPECT_EQ(c.facts.Size, size);
    }
}

// Every cut of a few images is refused, with at least one report, and no
// cut is read beyond its end.
TEST_F(ImageCheckTest, EveryTruncationIsRefused) {
    const bool hostBig = !HostIsLittle();
    const std::vector<Bytes> images = {Example(), Rich(0), Rich(LEXO_WRITE_SCRAMBLE),
                                       Rich((hostBig ? LEXO_WRITE_LITTLE_ENDIAN : LEXO_WRITE_BIG_ENDIAN) |
                                                LEXO_WRITE_CHAR4,
                                            false)};
    for (const Bytes& image : images) {
        for (size_t len = 0; len < image.size(); ++len) {
            SCOPED_TRACE(testing::Message() << "image of " << image.size() << " bytes cut to " << len);
            ExactBlock buffer(image.data(), len);
            for (uint32_t depth : {LEXO_CHECK_LAYOUT, LEXO_CHECK_DEEP}) {
                Checked c = Check(buffer.data(), len, depth);
                EXPECT_EQ(c.rc, LEXO_E_CORRUPT_BUFFER);
                EXPECT_FALSE(c.problems.empty());
            }
        }
    }
}

// Reports name the sub-dictionary, the key and the offset in the image.
TEST_F(ImageCheckTest, ReportsNameWhereTheDamageIs) {
    // The example's data offsets stand 100 bytes into its dictionary data,
    // which the container puts 32 bytes in: D0 at 132, D1 at 136.
    Bytes image = Example();
    SetU32(image, 136, static_cast<uint32_t>(-1000));
    Checked layout = Check(image.data(), image.size(), LEXO_CHECK_LAYOUT);
    EXPECT_EQ(layout.rc, LEXO_OK) << "the values are a deep matter: " << Joined(layout.problems);
    Checked deep = Check(image.data(), image.size(), LEXO_CHECK_DEEP);
    EXPECT_EQ(deep.rc, LEXO_E_CORRUPT_BUFFER);
    ASSERT_FALSE(deep.problems.empty());
    EXPECT_EQ(deep.problems[0], "sub-dictionary 0, key \"a\", offset 0x88: data offset past the data area");

    // Keys that are out of order after decoding.
    image = Example();
    image[128] = 'b';  // keys "a", "b" at 96 of the data become "b", "b"
    deep = Check(image.data(), image.size(), LEXO_CHECK_DEEP);
    EXPECT_EQ(deep.rc, LEXO_E_CORRUPT_BUFFER);
    ASSERT_FALSE(deep.problems.empty());
    EXPECT_NE(Joined(deep.problems).find("sub-dictionary 0, key \"b\", offset 0x82: keys out of order"),
              std::string::npos)
        << Joined(deep.problems);

    // A cut image: the layer that no longer fits.
    image = Example();
    Checked cut = Check(image.data(), image.size() - 20, LEXO_CHECK_LAYOUT);
    ASSERT_EQ(cut.problems.size(), 1u);
    EXPECT_EQ(cut.problems[0].rfind("offset 0x24: truncated:", 0), 0u) << cut.problems[0];
}

// The layout check reads scrambled images without unscrambling them: the
// same damage is found in the plain and the scrambled form.
TEST_F(ImageCheckTest, ScrambledImagesAreCheckedLikePlainOnes) {
    Bytes plain = Example();
    Bytes scrambled = Example(LEXO_WRITE_SCRAMBLE);
    EXPECT_EQ(Check(scrambled.data(), scrambled.size(), LEXO_CHECK_DEEP).rc, LEXO_OK);
    // Each scrambled byte is the plain byte plus its key, so adding 1 to
    // the four bytes of the reserved word makes it read 0x01010101.
    const uint32_t reservedAt = 32 + 8 + 8;  // container, envelope header, header word 2
    Bytes damaged = scrambled;
    for (int i = 0; i < 4; ++i) damaged[reservedAt + i] = static_cast<unsigned char>(damaged[reservedAt + i] + 1);
    Checked c = Check(damaged.data(), damaged.size(), LEXO_CHECK_LAYOUT);
    EXPECT_EQ(c.rc, LEXO_E_CORRUPT_BUFFER);
    EXPECT_NE(Joined(c.problems).find("the reserved header word is 0x1010101, not 0"), std::string::npos)
        << Joined(c.problems);
    for (int i = 0; i < 4; ++i) plain[32 + 8 + i] = 1;
    c = Check(plain.data(), plain.size(), LEXO_CHECK_LAYOUT);
    EXPECT_NE(Joined(c.problems).find("the reserved header word is 0x1010101, not 0"), std::string::npos)
        << Joined(c.problems);
}

// Cut images, every byte damaged: wherever the check passes, the open in
// place and every read stay inside the bytes given.
TEST_F(ImageCheckTest, PassingImagesAreSafeInPlace) {
    // A format version 4 image too: its values are read unaligned.
    Bytes v4 = Example();
    SetU32(v4, 32, (GetU32(v4, 32) & 0xFF000000u) | 4u);
    std::vector<Bytes> images = {Example(), Example(LEXO_WRITE_SCRAMBLE), Rich(0), v4};
    int passedDamaged = 0;
    for (const Bytes& image : images) {
        for (size_t len = 0; len <= image.size(); ++len) {
            Hold(image, len);
            if (HasFatalFailure() || HasFailure()) {
                ADD_FAILURE() << "image of " << image.size() << " bytes cut to " << len;
                return;
            }
        }
        for (size_t i = 0; i < image.size(); ++i) {
            for (int value : {0x00, 0xFF, 0x7F, 0x80, image[i] ^ 0x01, image[i] + 4}) {
                Bytes b = image;
                b[i] = static_cast<unsigned char>(value);
                if (b == image) continue;
                Hold(b, b.size());
                Checked c = Check(b.data(), b.size(), LEXO_CHECK_LAYOUT);
                if (c.rc == LEXO_OK) ++passedDamaged;
                if (HasFailure()) {
                    ADD_FAILURE() << "image of " << image.size() << " bytes, byte " << i << " set to " << value;
                    return;
                }
            }
        }
    }
    // Some damage lies below the layout (keys, values), so the in-place
    // reads were exercised on damaged images, not only on sound ones.
    EXPECT_GT(passedDamaged, 0);
}

}  // namespace
