// Test support for text streams: a ReadStream that serves a byte string in
// pieces of chosen sizes (and can fail on a chosen call), a WriteStream that
// records every call, and byte forms of texts in the three encodings.
#ifndef LEXO_TESTS_SUPPORT_TEXT_STREAM_H
#define LEXO_TESTS_SUPPORT_TEXT_STREAM_H

#include <lexo/lexo.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Serves `data` in pieces: the i-th call delivers pieces[i] bytes (the last
// size repeats; empty means 1024). failOnCall (1-based) makes that call and
// every later one return failValue. claim, when non-zero, is stored as the
// size of every piece instead of the true count (a lying host).
struct FakeReadStream {
    std::string data;
    std::vector<uint32_t> pieces;
    uint32_t failOnCall = 0;
    uint32_t failValue = 7;
    uint32_t claim = 0;
    size_t offset = 0;
    uint32_t calls = 0;
    std::vector<uint32_t> sizesSeen;  // *size on entry, per call

    FakeReadStream() = default;
    explicit FakeReadStream(std::string d, std::vector<uint32_t> p = {}) : data(std::move(d)), pieces(std::move(p)) {}

    static uint32_t Callback(void* streamData, void* buffer, uint32_t* size) {
        auto* self = static_cast<FakeReadStream*>(streamData);
        self->calls += 1;
        self->sizesSeen.push_back(*size);
        if (self->failOnCall != 0 && self->calls >= self->failOnCall) return self->failValue;
        uint32_t want = 1024;
        if (!self->pieces.empty()) {
            size_t i = self->calls - 1;
            want = self->pieces[i < self->pieces.size() ? i : self->pieces.size() - 1];
        }
        if (want > *size) want = *size;
        size_t left = self->data.size() - self->offset;
        uint32_t n = left < want ? static_cast<uint32_t>(left) : want;
        std::memcpy(buffer, self->data.data() + self->offset, n);
        self->offset += n;
        *size = self->claim != 0 ? self->claim : n;
        return 0;
    }
};

// Records every call: the pieces and their sizes. failOnCall (1-based)
// makes that call and every later one return failValue; with failOnce only
// that call fails.
struct RecordingWriteStream {
    std::string text;                 // all bytes handed over, joined
    std::vector<uint32_t> sizes;      // size of each call
    uint32_t failOnCall = 0;
    uint32_t failValue = 5;
    bool failOnce = false;

    static uint32_t Callback(void* streamData, const void* buffer, uint32_t size) {
        auto* self = static_cast<RecordingWriteStream*>(streamData);
        self->sizes.push_back(size);
        uint32_t call = static_cast<uint32_t>(self->sizes.size());
        if (self->failOnCall != 0 && (call == self->failOnCall || (!self->failOnce && call > self->failOnCall))) {
            return self->failValue;
        }
        self->text.append(static_cast<const char*>(buffer), size);
        return 0;
    }
};

inline bool HostIsLittle() {
    const uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// The bytes of a 16-bit text in the given order.
inline std::string Utf16Bytes(const std::u16string& s, bool bigEndian) {
    std::string out;
    for (char16_t u : s) {
        char lo = static_cast<char>(u & 0xFF);
        char hi = static_cast<char>(u >> 8);
        if (bigEndian) {
            out += hi;
            out += lo;
        } else {
            out += lo;
            out += hi;
        }
    }
    return out;
}

// The bytes this library's codec writes for a 16-bit text, unit by unit (a
// surrogate is a unit like any other): from 0x7F on two bytes, from 0x7FF on
// three.
inline std::string CodecUtf8Bytes(const std::u16string& text) {
    std::string out;
    for (char16_t c : text) {
        if (c < 0x7F) {
            out += static_cast<char>(c);
        } else if (c < 0x7FF) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The 16-bit text of bytes in the given order (an odd last byte is dropped).
inline std::u16string Utf16FromBytes(const std::string& b, bool bigEndian) {
    std::u16string out;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        auto lo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
        auto hi = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
        out += static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
}

// ASCII (or any byte string taken byte by byte) widened to 16 bits.
inline std::u16string Widen(const std::string& s) {
    std::u16string out;
    for (unsigned char c : s) out += static_cast<char16_t>(c);
    return out;
}

// The stream bytes of an ASCII text in a format: 0 as is, 1 little-endian,
// 2 big-endian.
inline std::string Encode(const std::string& ascii, int32_t format) {
    if (format == LEXO_TEXT_UTF8) return ascii;
    return Utf16Bytes(Widen(ascii), format == LEXO_TEXT_UTF16BE);
}

// The 16-bit text formats of this host's byte order and of the other one.
inline int32_t NativeSixteen() { return HostIsLittle() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE; }
inline int32_t ForeignSixteen() { return HostIsLittle() ? LEXO_TEXT_UTF16BE : LEXO_TEXT_UTF16LE; }

// Swaps the two bytes of every unit: a 16-bit text in the other order.
inline std::string SwapPairs(std::string s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2) std::swap(s[i], s[i + 1]);
    return s;
}

// A zero-terminated wide string as the bytes of a WSZ value on this host.
inline std::string HostWide(const std::u16string& s) { return Utf16Bytes(s, !HostIsLittle()) + std::string(2, '\0'); }

#endif
