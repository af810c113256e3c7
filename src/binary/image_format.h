// The binary image format: every fixed fact of its layout, and one bounded
// reader of its words. The loader, the read-only dictionary, the writer,
// the image check and the tools outside the library read offsets and
// constants only from here.
//
// An image is, outermost first: a type-64 block whose sub-block 256 holds
// the rest (the container); optionally the envelope ("_QVS" or "-QVS",
// length, payload scrambled while the magic is "_QVS"); the dictionary data:
// header, header strings, sub-dictionary table, one block per
// sub-dictionary (record, attribute strings, key offsets, keys, data
// offsets, filler, values).
//
// Plain C++ with no library state, so that hosts' tools may include it too.
#ifndef LEXO_BINARY_IMAGE_FORMAT_H
#define LEXO_BINARY_IMAGE_FORMAT_H

#include <lexo/lexo.h>
#include <stdint.h>
#include <string.h>

// ---- Container -------------------------------------------------------------
constexpr uint32_t IMAGE_CONTAINER_TYPE = 64;
constexpr uint32_t IMAGE_CONTAINER_VERSION = 0x00010000u;
constexpr uint32_t IMAGE_CONTAINER_ALIGNMENT = 4;
constexpr uint32_t IMAGE_SUB_BLOCK_ID = 256;
// Block header: type, version, size (u32 each), alignment and byte-order
// mark (u16 each), two u32; a sub-block header: id and size.
constexpr uint32_t CONTAINER_HEADER_SIZE = 24;
constexpr uint32_t CONTAINER_SUB_HEADER_SIZE = 8;
enum ContainerField : uint32_t {
    CONTAINER_TYPE = 0,
    CONTAINER_VERSION = 4,
    CONTAINER_SIZE = 8,
    CONTAINER_ALIGNMENT = 12,  // u16
    CONTAINER_ORDER_MARK = 14, // u16, 1 in the writer's order
};
// A block version is compatible with a supported one when the upper 16
// bits agree and bits 8-15 are not above the supported ones.
constexpr bool Image_ContainerVersionOk(uint32_t version) {
    return (version >> 16) == (IMAGE_CONTAINER_VERSION >> 16) &&
           ((version >> 8) & 0xFFu) <= ((IMAGE_CONTAINER_VERSION >> 8) & 0xFFu);
}

// ---- Envelope --------------------------------------------------------------
constexpr uint32_t ENVELOPE_HEADER_SIZE = 8;  // magic, then u32 length (header included)
constexpr uint32_t ENVELOPE_LENGTH = 4;
constexpr char ENVELOPE_MAGIC_SCRAMBLED[4] = {'_', 'Q', 'V', 'S'};
constexpr char ENVELOPE_MAGIC_OPEN[4] = {'-', 'Q', 'V', 'S'};
// While one open unscrambles a buffer in place, its magic reads "*QVS":
// other opens of the same buffer wait until it reads "-QVS" (or "_QVS"
// again, when the payload could not be opened).
constexpr char ENVELOPE_MAGIC_CLAIMED[4] = {'*', 'Q', 'V', 'S'};
// The envelope's running key: it starts at SCRAMBLE_START and advances by
// SCRAMBLE_STEP (mod 256) after each payload byte; scrambling adds it,
// unscrambling subtracts it. The step is odd, so the key runs through all
// 256 values before it repeats. Part of the format: never change them.
constexpr uint8_t SCRAMBLE_START = 0x5D;
constexpr uint8_t SCRAMBLE_STEP = 0x3B;
// The key for payload byte i, so that any byte can be unscrambled alone.
constexpr uint8_t Image_ScrambleKey(uint64_t i) {
    return static_cast<uint8_t>(SCRAMBLE_START + static_cast<uint8_t>(i) * SCRAMBLE_STEP);
}

// ---- Entry kinds -------------------------------------------------------------
// The content and representation pairs a sub-dictionary may state: those of
// entries that the dictionary accepts. Transcriptions are string lists and
// orthographic forms strings of either width; the data of every other
// content, also beyond the four, is never examined, so any representation
// goes with it, and an image that holds such entries must load again.
constexpr bool Image_EntryKindKnown(uint32_t content, uint32_t representation) {
    if (content == LEXO_CONTENT_BROAD_NARROWS) return representation == LEXO_REPR_SZZ_STRING;
    if (content == LEXO_CONTENT_ORTHOGRAPHIC)
        return representation == LEXO_REPR_SZ_STRING || representation == LEXO_REPR_WSZ_STRING;
    return true;
}

// ---- Dictionary header -----------------------------------------------------
constexpr uint32_t IMAGE_HEADER_SIZE = 24;  // six u32 words
enum HeaderWord : uint32_t {
    HEADER_FORMAT = 0,      // bits 24-31 format byte, bits 0-23 format version
    HEADER_DATA_SIZE = 4,   // bytes from the header to the end of the last block
    HEADER_RESERVED = 8,    // 0
    HEADER_KEY_COUNT = 12,
    HEADER_ENTRY_COUNT = 16,
    HEADER_SUB_DCT_COUNT = 20,
};
constexpr uint32_t IMAGE_FORMAT_VERSION = 5;  // written
constexpr uint32_t IMAGE_OLDEST_VERSION = 3;  // read: 3, 4 and 5
constexpr uint32_t Image_Version(uint32_t word0) { return word0 & 0x00FFFFFFu; }
constexpr uint32_t Image_FormatByte(uint32_t word0) { return word0 >> 24; }
constexpr bool Image_VersionKnown(uint32_t version) {
    return version >= IMAGE_OLDEST_VERSION && version <= IMAGE_FORMAT_VERSION;
}
// Version 3 has no ExtraInfo string.
constexpr bool Image_HasExtraInfo(uint32_t version) { return version >= 4; }
// Version 5 aligns values to the character width; the loader reads older
// versions' values unaligned.
constexpr bool Image_AlignsValues(uint32_t version) { return version >= 5; }

// Format byte: bits 0-1 byte order, bits 2-3 character width, 4-7 zero. A
// format byte of 0 states nothing and means the host's own format.
constexpr uint32_t FORMAT_LITTLE_ENDIAN = 1;
constexpr uint32_t FORMAT_BIG_ENDIAN = 2;
constexpr uint32_t FORMAT_CHAR2 = 4;
constexpr uint32_t FORMAT_CHAR4 = 8;
constexpr uint32_t FORMAT_ORDER_MASK = 3;
constexpr uint32_t FORMAT_WIDTH_MASK = 0x0C;

// ---- Sub-dictionary table and blocks ---------------------------------------
// The twelve u32 words of a sub-dictionary record, by byte offset.
enum RecordWord : uint32_t {
    RECORD_BLOCK_SIZE = 0,      // record start to the end of the data area
    RECORD_KEY_ENCODING = 4,    // KEYS_UTF8, KEYS_WIDE_LE, KEYS_WIDE_BE
    RECORD_CONTENT = 8,
    RECORD_REPRESENTATION = 12,
    RECORD_POS = 16,
    RECORD_HAS_LANGUAGE = 20,
    RECORD_HAS_MODEL = 24,
    RECORD_HAS_ENGINE = 28,
    RECORD_KEY_COUNT = 32,
    RECORD_ENTRY_COUNT = 36,
    RECORD_KEY_AREA_SIZE = 40,  // end of the key offset table to the end of the keys
    RECORD_DATA_AREA_SIZE = 44, // end of the data offset table to the end of the block
};
constexpr uint32_t IMAGE_RECORD_SIZE = 48;
constexpr uint32_t KEYS_UTF8 = 0;
constexpr uint32_t KEYS_WIDE_LE = 1;
constexpr uint32_t KEYS_WIDE_BE = 2;
constexpr uint32_t IMAGE_MODEL_SIZE = 128;   // the model block, when present
constexpr uint32_t IMAGE_OFFSET_SIZE = 4;    // one entry of a key or data offset table
constexpr uint32_t IMAGE_TABLE_ALIGN = 4;    // the sub-dictionary table, records and offset tables
constexpr uint32_t IMAGE_VALUE_SIZE_FIELD = 2;  // u16 before each value of a multi-valued key
constexpr unsigned char IMAGE_FILL_BYTE = 0xAA;

constexpr uint64_t Image_AlignUp(uint64_t x, uint32_t n) { return n <= 1 ? x : (x + n - 1) / n * n; }
// The absolute value of a stored signed data offset (INT32_MIN included).
constexpr uint32_t Image_Magnitude(uint32_t raw) { return static_cast<int32_t>(raw) < 0 ? 0u - raw : raw; }

// ---- The reader ------------------------------------------------------------
// Bounded, swap-aware reads of the bytes [0, Limit) of a range. A read that
// does not fit yields 0 and sets Corrupt instead of reading past the limit.
// Integers are assembled byte by byte, so neither the address nor a damaged
// offset makes a read misaligned. With Scrambled set the range is an
// envelope payload still scrambled: each byte is unscrambled as it is read,
// and the buffer itself is never written.
struct ImageReader {
    const unsigned char* Base = nullptr;
    uint64_t Limit = 0;
    bool BigEndian = false;  // of the words read, not of the host
    bool Scrambled = false;  // payload byte i is Base[i] + Image_ScrambleKey(i)
    bool Corrupt = false;    // a read did not fit

    bool Fits(uint64_t pos, uint64_t n) const { return pos <= Limit && n <= Limit - pos; }
    uint8_t Byte(uint64_t pos) {
        if (pos >= Limit) {
            Corrupt = true;
            return 0;
        }
        return Scrambled ? static_cast<uint8_t>(Base[pos] - Image_ScrambleKey(pos)) : Base[pos];
    }
    uint16_t U16(uint64_t pos) {
        if (!Fits(pos, 2)) {
            Corrupt = true;
            return 0;
        }
        uint8_t a = Byte(pos), b = Byte(pos + 1);
        return static_cast<uint16_t>(BigEndian ? (a << 8) | b : (b << 8) | a);
    }
    uint32_t U32(uint64_t pos) {
        if (!Fits(pos, 4)) {
            Corrupt = true;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = 0; i < 4; ++i) v |= uint32_t{Byte(pos + i)} << (BigEndian ? 24 - 8 * i : 8 * i);
        return v;
    }
    // A wide unit of width 2 or 4 bytes.
    uint32_t Unit(uint64_t pos, uint32_t width) { return width == 4 ? U32(pos) : U16(pos); }
    // Bytes of the zero-terminated string of width-byte units at pos,
    // terminator included, when it ends before Limit; else 0. Wide units
    // are tested byte-wise, so order does not matter.
    uint64_t StringBytes(uint64_t pos, uint32_t width) {
        for (uint64_t p = pos; Fits(p, width); p += width) {
            bool zero = true;
            for (uint32_t i = 0; i < width; ++i) zero = zero && Byte(p + i) == 0;
            if (zero) return p + width - pos;
        }
        return 0;
    }
};

// A reader over the host-order words of an image in place (the loader and
// the read-only dictionary, which read only native images).
inline ImageReader ImageReader_Native(const void* base, uint64_t limit) {
    const uint16_t one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    ImageReader r;
    r.Base = static_cast<const unsigned char*>(base);
    r.Limit = limit;
    r.BigEndian = first == 0;
    return r;
}

#endif
