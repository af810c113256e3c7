// The component's UTF-8 variant. Thresholds: units below 0x7F take one
// byte, below 0x7FF two, the rest three; every unit is converted by itself.
#include "foundation/utf8.h"

namespace {

constexpr uint32_t kOneByteLimit = 0x7F;   // not 0x80
constexpr uint32_t kTwoByteLimit = 0x7FF;  // not 0x800

// Bytes a sequence with this lead byte takes, by the decoder's rule.
inline uint32_t SequenceLength(unsigned char lead) {
    if (lead < 0x7F) return 1;
    if (lead <= 0xDF) return 2;
    return 3;
}

}  // namespace

uint32_t Utf8_Encode(const LexoWChar* src, char* dst) {
    unsigned char* out = reinterpret_cast<unsigned char*>(dst);
    uint32_t n = 0;
    for (; *src; ++src) {
        const uint32_t u = *src;
        if (u < kOneByteLimit) {
            out[n++] = static_cast<unsigned char>(u);
        } else if (u < kTwoByteLimit) {
            out[n++] = static_cast<unsigned char>(0xC0 | (u >> 6));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            out[n++] = static_cast<unsigned char>(0xE0 | (u >> 12));
            out[n++] = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            out[n++] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
    out[n++] = 0;
    return n;
}

// The 32-bit lengths are the 64-bit ones cut to 32 bits: callers that size
// blocks from outside data use the 64-bit forms and refuse what does not fit.
uint32_t Utf8_EncodedLength(const LexoWChar* src) { return static_cast<uint32_t>(Utf8_EncodedLength64(src)); }

uint32_t Utf8_Decode(const char* src, LexoWChar* dst) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    uint32_t n = 0;
    while (*in) {
        const unsigned char b = *in;
        const uint32_t len = SequenceLength(b);
        // A zero byte where a continuation is due ends the string: never
        // read past the terminator of a damaged string.
        if (len >= 2 && in[1] == 0) break;
        if (len == 3 && in[2] == 0) break;
        uint32_t u;
        if (len == 1) {
            u = b;
        } else if (len == 2) {
            u = ((b & 0x1Fu) << 6) | (in[1] & 0x3Fu);
        } else {
            u = ((b & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
        }
        dst[n++] = static_cast<LexoWChar>(u);
        in += len;
    }
    dst[n++] = 0;
    return n;
}

uint32_t Utf8_DecodedLength(const char* src) { return static_cast<uint32_t>(Utf8_DecodedLength64(src)); }

namespace {

// The unit of the sequence at *in, moving *in past it; 0 at the terminator
// (or inside a cut sequence), where *in stays.
inline uint32_t NextUnit(const unsigned char** in) {
    const unsigned char* p = *in;
    const unsigned char b = p[0];
    if (b == 0) return 0;
    const uint32_t len = SequenceLength(b);
    if ((len >= 2 && p[1] == 0) || (len == 3 && p[2] == 0)) return 0;
    *in = p + len;
    if (len == 1) return b;
    if (len == 2) return ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
    return (((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)) & 0xFFFFu;
}

}  // namespace

int32_t Utf8_CompareDecoded(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;;) {
        const uint32_t u = NextUnit(&x), v = NextUnit(&y);
        if (u != v) return u < v ? -1 : 1;
        if (u == 0) return 0;
    }
}

uint64_t Utf8_EncodedLength64(const LexoWChar* src) {
    uint64_t n = 1;
    for (; *src; ++src) {
        const uint32_t u = *src;
        n += u < kOneByteLimit ? 1 : (u < kTwoByteLimit ? 2 : 3);
    }
    return n;
}

uint64_t Utf8_DecodedLength64(const char* src) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    uint64_t n = 1;
    while (*in) {
        const uint32_t len = SequenceLength(*in);
        if (len >= 2 && in[1] == 0) break;
        if (len == 3 && in[2] == 0) break;
        ++n;
        in += len;
    }
    return n;
}

uint64_t Wide_Length64(const LexoWChar* s) {
    const LexoWChar* p = s;
    while (*p) ++p;
    return static_cast<uint64_t>(p - s);
}

uint32_t Utf8_IsValid(const char* src) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    while (*in) {
        const unsigned char b = *in;
        if (b < 0x7F) {
            in += 1;
        } else if ((b & 0xE0) == 0xC0) {
            if ((in[1] & 0x80) == 0) return 0;  // also stops at a terminator
            in += 2;
        } else if ((b & 0xE0) == 0xE0) {
            if ((in[1] & 0x80) == 0) return 0;
            if ((in[2] & 0x80) == 0) return 0;
            in += 3;
        } else {
            return 0;  // 0x7F..0xBF cannot lead
        }
    }
    return 1;
}

uint32_t Utf8_DecodeChecked(const char* src, uint32_t bytes, LexoWChar* dst, uint32_t* units) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
    const unsigned char* const end = in + bytes;
    uint32_t n = 0;
    uint32_t zero = 0;
    while (in < end) {
        const uint32_t b = in[0];
        uint32_t u;
        // The continuation tests are Utf8_IsValid's; the terminator fails
        // them too, so a cut sequence reads nothing past it.
        if (b < kOneByteLimit) {
            u = b;
            in += 1;
        } else if ((b & 0xE0) == 0xC0) {
            if ((in[1] & 0x80) == 0) return 0;
            u = ((b & 0x1Fu) << 6) | (in[1] & 0x3Fu);
            in += 2;
        } else if ((b & 0xE0) == 0xE0) {
            if ((in[1] & 0x80) == 0 || (in[2] & 0x80) == 0) return 0;
            u = ((b & 0x0Fu) << 12) | ((in[1] & 0x3Fu) << 6) | (in[2] & 0x3Fu);
            in += 3;
        } else {
            return 0;
        }
        zero |= u == 0;
        dst[n++] = static_cast<LexoWChar>(u);
    }
    dst[n] = 0;
    *units = n;
    return zero == 0;
}

uint32_t Wide_Length(const LexoWChar* s) {
    const LexoWChar* p = s;
    while (*p) ++p;
    return static_cast<uint32_t>(p - s);
}

int32_t Wide_Compare(const LexoWChar* a, const LexoWChar* b) {
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return static_cast<int32_t>(static_cast<uint16_t>(*a)) - static_cast<int32_t>(static_cast<uint16_t>(*b));
}
