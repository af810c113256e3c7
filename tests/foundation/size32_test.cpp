// Sizes formed in 64 bits and refused past 32: the edges where a 32-bit
// computation would wrap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/size32.h"
#include "foundation/utf8.h"

namespace {

TEST(Size32, BytesOfCountElementsAtTheEdges) {
    struct Case {
        uint64_t count;
        uint32_t elem;
        bool fits;
        uint32_t bytes;
    } cases[] = {
        {0, 2, true, 0},
        {0x7FFFFFFFu, 2, true, 0xFFFFFFFEu},
        {0x80000000u, 2, false, 0},          // 2^32: wraps to 0 in 32 bits
        {0x80000001u, 2, false, 0},          // wraps to 2
        {0x55555555u, 3, true, 0xFFFFFFFFu},
        {0x55555556u, 3, false, 0},          // wraps to 1
        {0xFFFFFFFFu, 1, true, 0xFFFFFFFFu},
        {0x100000000u, 1, false, 0},         // a count past 32 bits itself
        {0xFFFFFFFFFFFFFFFFu, 2, false, 0},  // would wrap 64 bits too
    };
    for (const Case& c : cases) {
        uint32_t bytes = 12345;
        EXPECT_EQ(Size32_Bytes(c.count, c.elem, &bytes), c.fits) << c.count << " x " << c.elem;
        EXPECT_EQ(bytes, c.fits ? c.bytes : 12345u) << c.count << " x " << c.elem;
    }
}

TEST(Size32, SumsStayRefusedOncePast32Bits) {
    struct Case {
        std::vector<uint64_t> parts;
        bool fits;
    } cases[] = {
        {{}, true},
        {{0xFFFFFFFFu}, true},
        {{0xFFFFFFFFu, 1}, false},
        {{0x80000000u, 0x80000000u}, false},         // 2^32: 0 in 32 bits
        {{0x80000000u, 0x7FFFFFFFu, 128}, false},
        {{0x100000000u, 0}, false},
        {{0xFFFFFFFFFFFFFFFFu, 2}, false},           // would wrap 64 bits to 1
        {{0x80000001u, 0x80000000u, 0, 0}, false},    // later zeros do not bring it back
        {{100, 128, 0x7FFFFFFFu}, true},
    };
    for (const Case& c : cases) {
        uint64_t total = 0;
        bool fits = true;
        for (uint64_t n : c.parts) fits = Size32_Add(&total, n);
        EXPECT_EQ(fits, c.fits) << ::testing::PrintToString(c.parts);
        if (c.fits) {
            uint64_t sum = 0;
            for (uint64_t n : c.parts) sum += n;
            EXPECT_EQ(total, sum);
        }
    }
}

// The 64-bit counts agree with the 32-bit ones wherever those hold.
TEST(Size32, SixtyFourBitLengthsAgreeWithTheCodec) {
    const std::u16string samples[] = {u"", u"a", u"\u007f\u0080\u07ff\u0800\uffff", std::u16string(300, u'\u4e2d')};
    for (const std::u16string& s : samples) {
        const LexoWChar* w = reinterpret_cast<const LexoWChar*>(s.c_str());
        EXPECT_EQ(Wide_Length64(w), s.size());
        EXPECT_EQ(Utf8_EncodedLength64(w), Utf8_EncodedLength(w));
        std::string bytes(Utf8_EncodedLength(w), '\0');
        Utf8_Encode(w, bytes.data());
        EXPECT_EQ(Utf8_DecodedLength64(bytes.c_str()), s.size() + 1);
        EXPECT_EQ(Utf8_DecodedLength64(bytes.c_str()), Utf8_DecodedLength(bytes.c_str()));
    }
    // A cut sequence ends the count as it ends the decoding.
    EXPECT_EQ(Utf8_DecodedLength64("a\xe4\xb8"), Utf8_DecodedLength("a\xe4\xb8"));
}

}  // namespace
