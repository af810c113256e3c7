/*
 * Finds the dictionary inside a file and checks that its structure holds together before it is
 * used. LocateLayers works from the outside in, through an optional container and an optional
 * envelope to the dictionary header, and records offsets, sizes and byte order in an ImageLayers.
 * CheckImage gives those layers to a Checker, which walks the strings, the block table and the
 * blocks and gathers problems in an ImageReport. The Checker takes the data size as proven, so
 * LocateLayers must have succeeded on the same bytes, and a scrambled payload has to pass through
 * UnscrambledCopy in between.
 */
#include "image_check.h"

#include <cinttypes>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <queue>

#include "unicode.h"

namespace lexo_tool {

namespace {

// ---- Layout constants of the image ------------------------------------------
constexpr uint32_t kContainerType = 64;
constexpr uint32_t kSubBlockId = 256;
// Sizes in bytes: the envelope header is a four-byte tag and a length word, and a record is the
// twelve words that SubDctBlock reads.
constexpr uint32_t kBlockHeaderSize = 24;
constexpr uint32_t kSubHeaderSize = 8;
constexpr uint32_t kEnvelopeHeaderSize = 8;
constexpr uint32_t kDictHeaderSize = 24;
constexpr uint32_t kRecordSize = 48;
constexpr uint32_t kModelSize = 128;

// The contents and representations whose value bytes are checked in Value; other combinations pass
// there without a look at their bytes.
constexpr uint32_t kContentBroadNarrows = 0;
constexpr uint32_t kContentOrthographic = 2;
constexpr uint32_t kReprSzz = 0;
constexpr uint32_t kReprSz = 2;
constexpr uint32_t kReprWsz = 3;

// The first byte in memory of a 16-bit 1 is 1 on a little-endian host and 0 on a big-endian one.
bool HostIsBig() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 0;
}

// Puts the word together byte by byte, so p needs no alignment and either host gets the same
// result. The bytes 40 00 00 00 give 64 as little-endian and 0x40000000 as big-endian.
uint32_t Load32(const unsigned char* p, bool big) {
    return big ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

uint16_t Load16(const unsigned char* p, bool big) {
    return static_cast<uint16_t>(big ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
}

// The next multiple of n, or value itself if it is one already: 30 with n = 4 gives 32, and 32
// stays 32. n must not be 0.
uint64_t RoundUp(uint64_t value, uint64_t n) { return (value + n - 1) / n * n; }

std::string Num(uint64_t v) { return std::to_string(v); }

std::string Hex(uint64_t v) {
    char buf[32];
    snprintf(buf, sizeof buf, "0x%" PRIX64, v);
    return buf;
}

// Which byte order makes the first word of a dictionary header a known
// format: version 3, 4 or 5 and a format byte of 0 (this host's own), 5 or
// 9 (little-endian) or 6 or 10 (big-endian). Exactly one order can fit.
bool HeaderOrder(const unsigned char* header, bool* big) {
    // The bytes 05 00 00 05 read as version 5, format 5 in both orders; the format byte settles
    // it, since 5 is accepted as little-endian but not as big-endian. A format byte of 0 fits in
    // the host's own order alone.
    for (bool tryBig : {false, true}) {
        uint32_t word = Load32(header, tryBig);
        uint32_t version = word & 0x00FFFFFFu;
        uint32_t format = word >> 24;
        if (version < 3 || version > 5) continue;
        bool fits = format == 0 ? tryBig == HostIsBig()
                                : (tryBig ? (format == 6 || format == 10) : (format == 5 || format == 9));
        if (fits) {
            *big = tryBig;
            return true;
        }
    }
    return false;
}

}  // namespace

// Byte i loses start + i * step, modulo 256: a start of 10 and a step of 3 take 10, 13 and 16 off
// the first three bytes. The sequence begins with the payload, so the pointer must too; a smaller
// size decodes just a prefix, which is how LocateLayers reads a scrambled header.
void Unscramble(unsigned char* payload, size_t size, const EnvelopeKey& key) {
    uint8_t k = key.start;
    for (size_t i = 0; i < size; ++i, k = static_cast<uint8_t>(k + key.step))
        payload[i] = static_cast<unsigned char>(payload[i] - k);
}

// Judges by the first four bytes alone. True does not mean that the image is sound, which is for
// LocateLayers and CheckImage to find out.
bool LooksLikeImage(const unsigned char* data, size_t size) {
    if (size < 4) return false;
    if (Load32(data, false) == kContainerType || Load32(data, true) == kContainerType) return true;
    if (std::memcmp(data, "_QVS", 4) == 0 || std::memcmp(data, "-QVS", 4) == 0) return true;
    bool big;
    return HeaderOrder(data, &big);
}

const char* ContentName(uint32_t content) {
    static const char* const names[] = {"LEXO_CONTENT_BROAD_NARROWS", "LEXO_CONTENT_USERWORDS",
                                        "LEXO_CONTENT_ORTHOGRAPHIC", "LEXO_CONTENT_SPEECHUNITS"};
    return content < 4 ? names[content] : nullptr;
}

// Null for an unknown value; SubDctBlock prints the number in that case.
const char* RepresentationName(uint32_t representation) {
    static const char* const names[] = {"LEXO_REPR_SZZ_STRING", "LEXO_REPR_BINARY", "LEXO_REPR_SZ_STRING",
                                        "LEXO_REPR_WSZ_STRING"};
    return representation < 4 ? names[representation] : nullptr;
}

// Returns an empty string on success, otherwise a message, with the file offset it concerns in
// failureOffset. What was found before a failure stays in layers, which may then be partly filled.
// The sizes narrow from file to container, sub-block, envelope and data, and each has to fit into
// the one around it.
std::string LocateLayers(const unsigned char* file, size_t size, KeySource& key, ImageLayers* layers,
                         size_t* failureOffset) {
    *layers = ImageLayers();
    *failureOffset = 0;
    auto fail = [&](size_t offset, const std::string& text) {
        *failureOffset = offset;
        return text;
    };
    if (size < 4) return fail(0, "too short for an image (" + Num(size) + " bytes)");

    // ---- Container: the library scans its sub-blocks up to the block size
    // it declares, so that size must lie inside the file.
    size_t innerOffset = 0;
    // Held in 64 bits, like pos below, so that sums of 32-bit sizes from the file cannot wrap.
    uint64_t innerSize = size;
    const char* innerWhere = "the file";
    if (Load32(file, false) == kContainerType || Load32(file, true) == kContainerType) {
        if (size < kBlockHeaderSize)
            return fail(0, "truncated: the container header needs 24 bytes, the file holds " + Num(size));
        // A mark that does not read as 1 in this host's order means the
        // other order, whatever it holds (that is how the reader takes it).
        bool swapped = Load16(file + 14, HostIsBig()) != 1;
        bool big = swapped ? !HostIsBig() : HostIsBig();
        layers->container = true;
        layers->containerSwapped = swapped;
        if (Load32(file, big) != kContainerType)
            return fail(14, "the container's byte-order mark " + Hex(Load16(file + 14, big)) +
                                " does not match its block type");
        uint32_t version = Load32(file + 4, big);
        // The upper half must be 1 and the next byte 0; the lowest byte is free, so 0x10003 passes
        // as well as 0x10000.
        if ((version >> 16) != 1 || ((version >> 8) & 0xFF) != 0)
            return fail(4, "container version " + Hex(version) + " is not supported (0x10000 is)");
        uint32_t blockSize = Load32(file + 8, big);
        layers->containerSize = blockSize;
        // blockSize bounds the reads that follow, so it is held against the real file size first.
        if (blockSize > size)
            return fail(8, "truncated: the container declares " + Num(blockSize) + " bytes, the file holds only " +
                               Num(size));
        if (blockSize < kBlockHeaderSize)
            return fail(8, "the container declares " + Num(blockSize) + " bytes, less than its own header");
        uint32_t alignment = Load16(file + 12, big);
        // Zero has to go before RoundUp divides by it. A power of two has a single bit set: 16 &
        // 15 is 0, while 24 & 23 is 16.
        if (alignment == 0 || (alignment & (alignment - 1)) != 0)
            return fail(12, "the container's alignment " + Num(alignment) + " is not a power of two");
        // With an alignment of 16 the first sub-block header lies at 32 and its data at 48.
        uint64_t pos = RoundUp(kBlockHeaderSize, alignment);
        const uint64_t subHeader = RoundUp(kSubHeaderSize, alignment);
        bool found = false;
        // pos moves on by at least the eight header bytes per round, so the scan ends even for
        // sub-blocks of size 0.
        while (pos + kSubHeaderSize <= blockSize) {
            uint32_t id = Load32(file + pos, big);
            uint32_t subSize = Load32(file + pos + 4, big);
            uint64_t dataStart = pos + subHeader;
            if (id == kSubBlockId) {
                // The first test guards the subtraction, which would wrap if the aligned header
                // already reached past the container's end.
                if (dataStart > blockSize || subSize > blockSize - dataStart)
                    return fail(pos + 4, "sub-block 256 declares " + Num(subSize) + " bytes, the container has " +
                                             Num(dataStart > blockSize ? 0 : blockSize - dataStart) + " left");
                innerOffset = static_cast<size_t>(dataStart);
                innerSize = subSize;
                found = true;
                break;
            }
            pos = dataStart + RoundUp(subSize, alignment);
        }
        // A declared sub-block size can carry pos beyond the file; the failure then points at 0
        // and not at a place that does not exist.
        if (!found) return fail(pos < size ? pos : 0, "the container holds no sub-block 256");
        innerWhere = "the container";
    }

    // ---- Envelope and dictionary header.
    const unsigned char* inner = file + innerOffset;
    // A copy, because a scrambled header has to be decoded while the file's bytes stay as they
    // are.
    unsigned char header[kDictHeaderSize];
    uint64_t available;
    size_t dataOffset;
    const char* dataWhere = innerWhere;
    if (innerSize >= 4 && (std::memcmp(inner, "_QVS", 4) == 0 || std::memcmp(inner, "-QVS", 4) == 0)) {
        layers->enveloped = true;
        layers->scrambled = inner[0] == '_';
        layers->envelopeOffset = innerOffset;
        if (innerSize < kEnvelopeHeaderSize + kDictHeaderSize)
            return fail(innerOffset, "truncated: the envelope holds no dictionary header (" + Num(innerSize) +
                                         " bytes in " + innerWhere + ")");
        std::memcpy(header, inner + kEnvelopeHeaderSize, kDictHeaderSize);
        // The key is requested for a scrambled payload only, since a KeySource may have to work to
        // find it.
        if (layers->scrambled) Unscramble(header, kDictHeaderSize, key.Get());
        bool big;
        if (!HeaderOrder(header, &big))
            return fail(innerOffset + kEnvelopeHeaderSize,
                        "the envelope holds no dictionary header of a known format (first word " +
                            Hex(Load32(header, false)) + ")");
        // The length word lies outside the scrambled payload, but its byte order is known only
        // once the dictionary header has been read.
        uint32_t length = Load32(inner + 4, big);
        layers->envelopeLength = length;
        if (length < kEnvelopeHeaderSize + kDictHeaderSize)
            return fail(innerOffset + 4, "the envelope declares " + Num(length) +
                                             " bytes, too few for its header and a dictionary header");
        if (length > innerSize)
            return fail(innerOffset + 4, "the envelope declares " + Num(length) + " bytes, " + innerWhere +
                                             " holds only " + Num(innerSize));
        dataOffset = innerOffset + kEnvelopeHeaderSize;
        // The declared length includes the envelope's own header: a length of 108 leaves 100 bytes
        // for the dictionary.
        available = length - kEnvelopeHeaderSize;
        dataWhere = "the envelope";
    } else {
        if (innerSize < kDictHeaderSize)
            return fail(innerOffset, "truncated: a dictionary header needs 24 bytes, " + std::string(innerWhere) +
                                         " holds " + Num(innerSize));
        std::memcpy(header, inner, kDictHeaderSize);
        bool big;
        if (!HeaderOrder(header, &big))
            return fail(innerOffset, "not a dictionary image: the first word " + Hex(Load32(header, false)) +
                                         " names no known format");
        dataOffset = innerOffset;
        available = innerSize;
    }
    bool big = false;
    // Both branches found the order in an inner scope and returned if there was none, so this
    // repeated test succeeds.
    HeaderOrder(header, &big);
    uint32_t word0 = Load32(header, big);
    layers->dataOffset = dataOffset;
    layers->formatVersion = word0 & 0x00FFFFFFu;
    layers->formatByte = word0 >> 24;
    layers->bigEndian = big;
    // Under the mask 5 and 6 leave 4, while 9 and 10 leave 8, so the latter two mean four-byte
    // characters; a format byte of 0 counts as two-byte.
    layers->charWidth = (layers->formatByte & 0x0C) == 8 ? 4 : 2;
    layers->native = big == HostIsBig() && layers->charWidth == 2;
    uint32_t dataSize = Load32(header + 4, big);
    layers->dataSize = dataSize;
    if (dataSize < kDictHeaderSize)
        return fail(dataOffset + 4, "the dictionary header declares a data size of " + Num(dataSize) +
                                        " bytes, less than the header itself");
    // This bound lets the Checker read up to dataSize without knowing the file size. Bytes left
    // over after the data are accepted here.
    if (dataSize > available)
        return fail(dataOffset + 4, "the dictionary header declares " + Num(dataSize) + " bytes of data, " +
                                        dataWhere + " holds only " + Num(available));
    return std::string();
}

// The layers must come from a LocateLayers call that succeeded on these bytes, since the
// envelope's offset and length are used without another test.
std::vector<unsigned char> UnscrambledCopy(const unsigned char* file, size_t size, const ImageLayers& layers,
                                           const EnvelopeKey& key) {
    std::vector<unsigned char> copy(file, file + size);
    if (layers.enveloped && layers.scrambled) {
        Unscramble(copy.data() + layers.envelopeOffset + kEnvelopeHeaderSize,
                   layers.envelopeLength - kEnvelopeHeaderSize, key);
        // The tag has to change with the payload, or a second LocateLayers on the copy would
        // decode the header twice. Offsets and sizes stay the same.
        std::memcpy(copy.data() + layers.envelopeOffset, "-QVS", 4);
    }
    return copy;
}

namespace {

// The walk over the dictionary data. Every read is bounded by the data size
// that the header declares (LocateLayers made sure it lies in the file);
// offsets inside are relative to the data start, as the layout's alignment
// rules count them.
class Checker {
public:
    Checker(const unsigned char* file, const ImageLayers& layers, ImageReport* report)
        : d_(file + layers.dataOffset),
          base_(layers.dataOffset),
          limit_(layers.dataSize),
          big_(layers.bigEndian),
          width_(layers.charWidth),
          version_(layers.formatVersion),
          report_(report) {}

    // Meant to run once per object, because the key lists and the entry count add up during the
    // walk.
    void Run();

private:
    const unsigned char* d_;
    // The file offset of the data. Problem adds it, so reports speak of places in the file while
    // the walk counts from d_.
    uint64_t base_;
    // At least 24, as LocateLayers requires, so the header words can be read without a test.
    uint64_t limit_;
    bool big_;
    uint32_t width_;
    uint32_t version_;
    ImageReport* report_;
    // Every key of every sub-dictionary, as a place in the data, for the
    // count of distinct keys: the sorted lists are merged, no key copied.
    struct KeyRef {
        uint32_t at;      // first byte
        uint32_t length;  // bytes before the terminator
    };
    // The encoding can differ from one sub-dictionary to the next, so it is kept beside the keys
    // for CompareKeys.
    struct SubKeys {
        bool utf8;
        std::vector<KeyRef> keys;
    };
    std::vector<SubKeys> subKeys_;
    bool keysComplete_ = true;  // every key read and every list ascending

    // The 16-bit units of a key one by one, whatever its encoding.
    struct KeyCursor {
        const unsigned char* p;
        const unsigned char* end;
        bool utf8;
        uint32_t width;
        bool big;
        bool Next(uint32_t* unit) {
            if (p >= end) return false;
            if (!utf8) {
                *unit = width == 2 ? Load16(p, big) : Load32(p, big);
                p += width;
                return true;
            }
            // Valid lexo UTF-8 (checked when the key was read).
            unsigned char b = p[0];
            // Three bytes carry 4 + 6 + 6 = 16 bits, a whole unit, so there is no longer form. C3
            // A9 gives 0xE9 and E2 82 AC gives 0x20AC. The lead byte alone decides how many bytes
            // are read, which is why a key must be validated before it gets here.
            if (b < 0x7F) {
                *unit = b;
                p += 1;
            } else if ((b & 0xE0) == 0xC0) {
                *unit = ((b & 0x1Fu) << 6) | (p[1] & 0x3Fu);
                p += 2;
            } else {
                *unit = ((b & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
                p += 3;
            }
            return true;
        }
    };
    KeyCursor Cursor(bool utf8, const KeyRef& key) const {
        return KeyCursor{d_ + key.at, d_ + key.at + key.length, utf8, width_, big_};
    }
    int CompareKeys(bool utf8a, const KeyRef& a, bool utf8b, const KeyRef& b) const;
    std::u16string KeyText(bool utf8, const KeyRef& key) const;
    uint64_t DistinctKeys() const;
    uint64_t entriesCounted_ = 0;

    // The subtraction keeps a huge length from wrapping a sum back below the limit. The loaders
    // that follow test nothing, so the range has to be established before they are called.
    bool Fits(uint64_t offset, uint64_t length) const { return offset <= limit_ && length <= limit_ - offset; }
    uint32_t U32(uint64_t offset) const { return Load32(d_ + offset, big_); }
    uint16_t U16(uint64_t offset) const { return Load16(d_ + offset, big_); }
    uint32_t Unit(uint64_t offset) const { return width_ == 2 ? U16(offset) : U32(offset); }

    void Problem(int64_t sub, int64_t key, uint64_t offset, std::string text) {
        // The count goes on after the list is full, so a badly damaged image uses bounded memory
        // and still shows how many problems it has.
        ++report_->problemCount;
        if (report_->problems.size() < ImageReport::kMaxKept)
            report_->problems.push_back(ImageProblem{sub, key, base_ + offset, std::move(text)});
    }

    // A zero-terminated wide string at offset; false when it has no
    // terminator inside the data.
    bool WideString(uint64_t offset, std::u16string* out, uint64_t* end, bool* wideUnit) const;
    // Returns the end of the block, or 0 when it cannot be followed.
    uint64_t SubDctBlock(int64_t index, uint64_t start, ImageSubDct* sub);
    void Value(int64_t sub, int64_t key, uint64_t offset, uint64_t size, uint32_t content, uint32_t representation);
};

bool Checker::WideString(uint64_t offset, std::u16string* out, uint64_t* end, bool* wideUnit) const {
    out->clear();
    *wideUnit = false;
    // A unit above 0xFFFF sets wideUnit and loses its upper half in out, but reading goes on to
    // find the terminator. The end is the place just after the terminator and is set on success
    // only.
    for (uint64_t p = offset; Fits(p, width_); p += width_) {
        uint32_t unit = Unit(p);
        if (unit == 0) {
            *end = p + width_;
            return true;
        }
        if (unit > 0xFFFF) *wideUnit = true;
        out->push_back(static_cast<char16_t>(unit));
    }
    return false;
}

void Checker::Run() {
    ImageModel& model = report_->model;
    // This tests the place in the file, not in memory. An envelope at offset 0 puts the data at 8,
    // which passes.
    if (base_ % 4 != 0)
        Problem(-1, -1, 0, "the dictionary data starts at offset " + Hex(base_) +
                               ", not a multiple of 4: read in place, its alignment would be wrong");
    if (U32(8) != 0) Problem(-1, -1, 8, "the reserved header word is " + Hex(U32(8)) + ", not 0");
    // The three counts are taken as declared here and compared with the walk's own results at the
    // end.
    model.keyCount = U32(12);
    model.entryCount = U32(16);
    model.subDctCount = U32(20);
    model.hasExtraInfo = version_ >= 4;

    uint64_t pos = kDictHeaderSize;
    std::u16string* strings[] = {&model.name, &model.description, &model.extraInfo};
    const char* names[] = {"Name", "Description", "ExtraInfo"};
    int stringCount = model.hasExtraInfo ? 3 : 2;
    for (int i = 0; i < stringCount; ++i) {
        pos = RoundUp(pos, width_);
        uint64_t end;
        bool wideUnit;
        if (!WideString(pos, strings[i], &end, &wideUnit)) {
            Problem(-1, -1, pos, std::string("the ") + names[i] + " string has no terminator inside the data");
            // Without the terminator the place of everything behind the string is unknown, so the
            // walk ends.
            return;
        }
        if (wideUnit)
            Problem(-1, -1, pos, std::string("the ") + names[i] + " string holds a character beyond 16 bits");
        pos = end;
    }

    // With two-byte characters a name "a" takes 24..28 and an empty description 28..30, so in a
    // version 3 image the table starts at 32.
    pos = RoundUp(pos, 4);
    const uint64_t n = model.subDctCount;
    // n is 64 bits wide, so n * 4 cannot wrap for a count near the 32-bit maximum.
    if (!Fits(pos, n * 4)) {
        Problem(-1, -1, 20, "the table of " + Num(n) + " sub-dictionaries runs past the end of the data");
        return;
    }
    const uint64_t table = pos;
    const uint64_t tableEnd = pos + n * 4;
    uint64_t expected = tableEnd;  // where the next block follows the one before; 0: unknown
    uint64_t lastEnd = tableEnd;
    bool allBlocks = true;
    for (uint64_t i = 0; i < n; ++i) {
        // Table entries count from the end of the table, so 0 means the block right behind it.
        uint64_t start = tableEnd + U32(table + i * 4);
        // A block that ends at 130 should be followed by one at 132. A misplaced block is reported
        // but still read where the table puts it.
        if (expected != 0 && start != RoundUp(expected, 4)) {
            Problem(static_cast<int64_t>(i), -1, table + i * 4,
                    "the table places the block at " + Hex(base_ + start) + ", but it follows the block before at " +
                        Hex(base_ + RoundUp(expected, 4)));
        }
        if (start % 4 != 0 || !Fits(start, kRecordSize)) {
            Problem(static_cast<int64_t>(i), -1, table + i * 4,
                    start % 4 != 0 ? "the block offset is not a multiple of 4"
                                   : "the block's record runs past the end of the data");
            allBlocks = false;
            // With this block's end unknown, the next block's place cannot be predicted and goes
            // unchecked.
            expected = 0;
            continue;
        }
        ImageSubDct sub;
        uint64_t end = SubDctBlock(static_cast<int64_t>(i), start, &sub);
        model.subDcts.push_back(sub);
        if (end == 0) {
            allBlocks = false;
            expected = 0;
        } else {
            expected = end;
            lastEnd = end;
        }
    }
    // The totals are compared only if the walk reached the end of each block, as a skipped one
    // would make them differ anyway. Without sub-dictionaries lastEnd is still tableEnd, so the
    // data has to end with the table.
    if (allBlocks) {
        if (lastEnd != limit_)
            Problem(-1, -1, 4, "the header declares " + Num(limit_) + " bytes of data, but the last block ends at " +
                                   Num(lastEnd));
        if (entriesCounted_ != model.entryCount)
            Problem(-1, -1, 16, "the header counts " + Num(model.entryCount) + " entries, the sub-dictionaries hold " +
                                    Num(entriesCounted_));
        // The merge in DistinctKeys needs complete, ascending lists; otherwise equal keys could
        // come out apart and count twice.
        if (keysComplete_) {
            uint64_t distinct = DistinctKeys();
            if (distinct != model.keyCount)
                Problem(-1, -1, 12, "the header counts " + Num(model.keyCount) + " keys, the sub-dictionaries hold " +
                                        Num(distinct) + " distinct keys");
        }
    }
}

int Checker::CompareKeys(bool utf8a, const KeyRef& a, bool utf8b, const KeyRef& b) const {
    // Two UTF-8 keys need no decoding. If one is the beginning of the other, the shorter sorts
    // first.
    if (utf8a && utf8b) {
        int c = std::memcmp(d_ + a.at, d_ + b.at, std::min(a.length, b.length));
        if (c != 0) return c;
        return a.length < b.length ? -1 : a.length > b.length ? 1 : 0;
    }
    KeyCursor x = Cursor(utf8a, a), y = Cursor(utf8b, b);
    for (;;) {
        uint32_t u = 0, v = 0;
        bool hasU = x.Next(&u), hasV = y.Next(&v);
        // If both keys ended they are equal; otherwise the one with units left is the greater.
        if (!hasU || !hasV) return hasU ? 1 : hasV ? -1 : 0;
        if (u != v) return u < v ? -1 : 1;
    }
}

std::u16string Checker::KeyText(bool utf8, const KeyRef& key) const {
    std::u16string text;
    KeyCursor c = Cursor(utf8, key);
    for (uint32_t u; c.Next(&u);) text.push_back(static_cast<char16_t>(u));
    return text;
}

uint64_t Checker::DistinctKeys() const {
    // A complete list is strictly ascending and so holds no duplicates, which makes its length the
    // answer.
    if (subKeys_.size() == 1) return subKeys_[0].keys.size();
    // Merge the ascending lists; equal keys of different lists count once.
    struct Head {
        size_t list;
        size_t pos;
    };
    // priority_queue keeps the greatest element on top, so the comparison is turned round to bring
    // up the smallest key.
    auto later = [this](const Head& x, const Head& y) {
        const SubKeys& a = subKeys_[x.list];
        const SubKeys& b = subKeys_[y.list];
        return CompareKeys(a.utf8, a.keys[x.pos], b.utf8, b.keys[y.pos]) > 0;
    };
    std::priority_queue<Head, std::vector<Head>, decltype(later)> heads(later);
    for (size_t i = 0; i < subKeys_.size(); ++i)
        if (!subKeys_[i].keys.empty()) heads.push(Head{i, 0});
    uint64_t distinct = 0;
    bool any = false;
    Head last{0, 0};
    // Equal keys come out one after the other, so comparing with the last one popped is enough.
    // The lists {a, c} and {a, b} give a, a, b, c and a count of 3. The heap holds at most one
    // head per list.
    while (!heads.empty()) {
        Head h = heads.top();
        heads.pop();
        const SubKeys& l = subKeys_[h.list];
        if (!any || CompareKeys(subKeys_[last.list].utf8, subKeys_[last.list].keys[last.pos], l.utf8, l.keys[h.pos]) != 0)
            ++distinct;
        any = true;
        last = h;
        if (h.pos + 1 < l.keys.size()) heads.push(Head{h.list, h.pos + 1});
    }
    return distinct;
}

// The caller must have checked that the value lies inside the data, since its last bytes are read
// directly.
void Checker::Value(int64_t sub, int64_t key, uint64_t offset, uint64_t size, uint32_t content,
                    uint32_t representation) {
    // A string list ends in the zero of its last string and one more: "a" and "b" are stored as 61
    // 00 62 00 00.
    if (content == kContentBroadNarrows && representation == kReprSzz) {
        if (size < 2 || d_[offset + size - 1] != 0 || d_[offset + size - 2] != 0)
            Problem(sub, key, offset, "the value (" + Num(size) + " bytes) does not end in the two zero bytes of a "
                                      "string list");
    } else if (content == kContentOrthographic && representation == kReprSz) {
        if (size < 1 || d_[offset + size - 1] != 0)
            Problem(sub, key, offset, "the value (" + Num(size) + " bytes) does not end in a zero byte");
    } else if (content == kContentOrthographic && representation == kReprWsz) {
        // The size tests come first, so that the last unit is not read from before the value's
        // start.
        if (size < width_ || size % width_ != 0 || Unit(offset + size - width_) != 0)
            Problem(sub, key, offset, "the value (" + Num(size) + " bytes) is not a wide string ending in a zero "
                                      "character");
    }
}

uint64_t Checker::SubDctBlock(int64_t index, uint64_t start, ImageSubDct* sub) {
    uint32_t r[12];
    for (int i = 0; i < 12; ++i) r[i] = U32(start + 4 * i);
    sub->offset = base_ + start;
    sub->blockSize = r[0];
    sub->keyEncoding = r[1];
    sub->content = r[2];
    sub->representation = r[3];
    sub->pos = static_cast<int32_t>(r[4]);
    sub->keyCount = r[8];
    sub->entryCount = r[9];
    const uint32_t content = r[2], representation = r[3];
    const uint64_t k = r[8];

    // Record words.
    if (r[1] > 2) {
        // Not fatal: with a nonzero encoding the keys are walked as wide ones in the image's own
        // byte order.
        Problem(index, -1, start + 4, "key encoding " + Num(r[1]) + " is unknown (0 UTF-8, 1 or 2 wide)");
    } else if (r[1] != 0 && r[1] != (big_ ? 2u : 1u)) {
        Problem(index, -1, start + 4,
                std::string("the keys are marked ") + (r[1] == 1 ? "little" : "big") + "-endian in a " +
                    (big_ ? "big" : "little") + "-endian image");
    }
    if (content == kContentBroadNarrows && representation != kReprSzz)
        Problem(index, -1, start + 12, std::string("content LEXO_CONTENT_BROAD_NARROWS with representation ") +
                                           (RepresentationName(representation) ? RepresentationName(representation)
                                                                               : Num(representation).c_str()) +
                                           ": its entries can only be string lists");
    if (content == kContentOrthographic && representation != kReprSz && representation != kReprWsz)
        Problem(index, -1, start + 12, "content LEXO_CONTENT_ORTHOGRAPHIC with representation " + Num(representation) +
                                           ": its entries can only be strings");
    // Words 5 to 7 tell whether a language, a model and an engine follow. A flag above 1 is
    // reported, yet counts as present below.
    for (int f = 5; f <= 7; ++f) {
        if (r[f] > 1) Problem(index, -1, start + 4 * f, "presence flag " + Num(r[f]) + " is neither 0 nor 1");
    }
    const bool wsz = content == kContentOrthographic && representation == kReprWsz;
    // From version 5 on values are aligned to the character width; before that to 2 bytes, even
    // with four-byte characters.
    const uint64_t valueAlign = version_ >= 5 ? width_ : 2;

    // Attribute strings.
    uint64_t p = start + kRecordSize;
    // Reads at p and moves p behind the terminator, so the calls have to follow the order of the
    // areas in the block.
    auto cString = [&](const char* what, std::string* out) -> bool {
        for (uint64_t q = p; q < limit_; ++q) {
            if (d_[q] == 0) {
                out->assign(reinterpret_cast<const char*>(d_ + p), q - p);
                p = q + 1;
                return true;
            }
        }
        Problem(index, -1, p, std::string("the ") + what + " string has no terminator inside the data");
        return false;
    };
    if (r[5] != 0) {
        sub->hasLanguage = true;
        if (!cString("language", &sub->language)) return 0;
    }
    if (r[6] != 0) {
        sub->hasModel = true;
        if (!Fits(p, kModelSize)) {
            Problem(index, -1, p, "the model block runs past the end of the data");
            return 0;
        }
        sub->model.assign(reinterpret_cast<const char*>(d_ + p), kModelSize);
        p += kModelSize;
    }
    if (r[7] != 0) {
        sub->hasEngine = true;
        if (!cString("engine", &sub->engine)) return 0;
    }

    // Key offset table and key area.
    const uint64_t keyOffsets = RoundUp(p, 4);
    // The extra entry marks the end of the last key. The UTF-8 keys "a" and "bc" take 2 and 3
    // bytes with their terminators, which gives the offsets 0, 2 and 5.
    if (!Fits(keyOffsets, (k + 1) * 4)) {
        Problem(index, -1, keyOffsets, "the key offset table (" + Num(k + 1) + " entries) runs past the end of the data");
        return 0;
    }
    const bool utf8 = r[1] == 0;
    const uint64_t unit = utf8 ? 1 : width_;
    const uint64_t keys = RoundUp(keyOffsets + (k + 1) * 4, unit);
    const uint64_t keyBytes = U32(keyOffsets + k * 4);
    if (!Fits(keys, keyBytes)) {
        Problem(index, -1, keyOffsets + k * 4, "the key area (" + Num(keyBytes) + " bytes) runs past the end of the data");
        return 0;
    }
    if (r[10] != keys + keyBytes - (keyOffsets + (k + 1) * 4))
        Problem(index, -1, start + 40, "the record gives the key area " + Num(r[10]) + " bytes, the offsets " +
                                           Num(keys + keyBytes - (keyOffsets + (k + 1) * 4)));
    if (k > 0 && U32(keyOffsets) != 0)
        Problem(index, 0, keyOffsets, "the first key does not start the key area (offset " + Num(U32(keyOffsets)) + ")");

    SubKeys& list = subKeys_.emplace_back();
    list.utf8 = utf8;
    // The count cannot ask for memory out of proportion to the data, because its offset table was
    // found to fit.
    list.keys.reserve(static_cast<size_t>(k));
    bool previousValid = false;
    KeyRef previous{0, 0};
    for (uint64_t j = 0; j < k; ++j) {
        uint64_t from = U32(keyOffsets + j * 4), to = U32(keyOffsets + (j + 1) * 4);
        // A slot has room for at least the terminator. from needs no bound of its own, as it has
        // to lie below to.
        if (to < from + unit || to > keyBytes || (to - from) % unit != 0) {
            Problem(index, static_cast<int64_t>(j), keyOffsets + j * 4,
                    "the key's offsets " + Num(from) + ".." + Num(to) + " do not frame a key inside the key area");
            // A missing key would falsify the count of distinct keys, and the next key has no
            // neighbour to be compared with.
            keysComplete_ = false;
            previousValid = false;
            continue;
        }
        const uint64_t at = keys + from, length = to - from;
        bool ok = true;
        if (utf8) {
            // The slot's last byte must be its only zero: an earlier one would end the key too
            // soon for a reader that stops at the terminator.
            if (d_[at + length - 1] != 0 || std::memchr(d_ + at, 0, length - 1) != nullptr) {
                Problem(index, static_cast<int64_t>(j), at, "the key is not one zero-terminated string filling its slot");
                ok = false;
            } else if (!IsValidLexoUtf8(d_ + at, length - 1)) {
                Problem(index, static_cast<int64_t>(j), at, "the key is not valid UTF-8");
                ok = false;
            }
        } else {
            // Stops before the last unit, which has to be the terminator and is tested after the
            // loop.
            for (uint64_t q = 0; q + unit < length; q += unit) {
                uint32_t u = Unit(at + q);
                if (u == 0 || u > 0xFFFF) {
                    ok = false;
                    break;
                }
            }
            if (!ok || Unit(at + length - unit) != 0) {
                Problem(index, static_cast<int64_t>(j), at,
                        "the key is not one zero-terminated wide string filling its slot");
                ok = false;
            }
        }
        if (!ok) {
            keysComplete_ = false;
            previousValid = false;
            continue;
        }
        // The casts lose nothing, because at and length lie within limit_, which came from a
        // 32-bit word.
        const KeyRef current{static_cast<uint32_t>(at), static_cast<uint32_t>(length - unit)};
        // UTF-8 keys compare as bytes, wide keys as units: the codec keeps
        // both orders the same, so one test on the units serves.
        if (previousValid && CompareKeys(utf8, previous, utf8, current) >= 0) {
            Problem(index, static_cast<int64_t>(j), at,
                    "keys out of order: " + QuoteWide(KeyText(utf8, current)) + " does not sort after " +
                        QuoteWide(KeyText(utf8, previous)));
            keysComplete_ = false;
        }
        // A key out of order still joins the list and becomes the next one's neighbour, so a, c,
        // b, d gives one report, for b.
        list.keys.push_back(current);
        previous = current;
        previousValid = true;
    }

    // Data offset table and data area.
    const uint64_t dataOffsets = RoundUp(keys + keyBytes, 4);
    if (!Fits(dataOffsets, (k + 1) * 4)) {
        Problem(index, -1, dataOffsets, "the data offset table (" + Num(k + 1) + " entries) runs past the end of the data");
        return 0;
    }
    // Data offsets count from here. The first byte is filler, so the values start at 1 and a valid
    // offset is not 0; that leaves the sign free to tell one value (positive) from several
    // (negative).
    const uint64_t b = dataOffsets + (k + 1) * 4;
    auto offsetAt = [&](uint64_t j) { return static_cast<int32_t>(U32(dataOffsets + j * 4)); };
    const int32_t last = offsetAt(k);
    if (last < 1 || !Fits(b, static_cast<uint64_t>(last))) {
        Problem(index, -1, dataOffsets + k * 4,
                "the data area end " + std::to_string(last) + " lies " + (last < 1 ? "before its filler byte" : "past the end of the data"));
        return 0;
    }
    const uint64_t end = b + static_cast<uint64_t>(last);
    if (r[11] != static_cast<uint32_t>(last))
        Problem(index, -1, start + 44, "the record gives the data area " + Num(r[11]) + " bytes, the offsets " + Num(last));
    if (r[0] != end - start)
        Problem(index, -1, start, "the record gives the block " + Num(r[0]) + " bytes, its areas take " + Num(end - start));

    uint64_t counted = 0;
    uint64_t previousEnd = 1;  // the values start right after the filler byte
    for (uint64_t j = 0; j < k; ++j) {
        const int32_t d = offsetAt(j);
        const int64_t key = static_cast<int64_t>(j);
        const uint64_t doff = dataOffsets + j * 4;
        // INT32_MIN is refused as well, because its magnitude has no positive 32-bit counterpart.
        if (d == 0 || d == INT32_MIN) {
            Problem(index, key, doff, "data offset " + std::to_string(d) + " is not a valid offset");
            return 0;
        }
        const uint64_t from = d > 0 ? static_cast<uint64_t>(d) : static_cast<uint64_t>(-static_cast<int64_t>(d));
        const int32_t dn = offsetAt(j + 1);
        // A key's values end where the next key's begin, whatever sign that offset has. The
        // offsets 1, -5, 20 mean one value in 1..5 and several in 5..20.
        const uint64_t to = dn >= 0 ? static_cast<uint64_t>(dn) : static_cast<uint64_t>(-static_cast<int64_t>(dn));
        // Neighbouring keys share an offset, so a mismatch can arise at the first key alone, when
        // its values do not start at 1.
        if (from != previousEnd)
            Problem(index, key, doff, "the values start at " + Hex(base_ + b + from) + ", but the values before end at " +
                                          Hex(base_ + b + previousEnd));
        if (to < from || to > static_cast<uint64_t>(last)) {
            Problem(index, key, doff + 4, "the values end at " + Hex(base_ + b + to) + ", outside " +
                                              Hex(base_ + b + from) + ".." + Hex(base_ + end));
            return 0;
        }
        previousEnd = to;
        if (d > 0) {
            // Padding is not part of the value. The table ends on a multiple of 4: with b = 200
            // and from = 1, the value begins at 202 for an alignment of 2 and at 204 for one of 4.
            const uint64_t at = RoundUp(b + from, valueAlign);
            if (at > b + to) {
                Problem(index, key, b + from, "the value has no room between its start and its end");
                continue;
            }
            Value(index, key, at, b + to - at, content, representation);
            ++counted;
            continue;
        }
        // Several values stand in a row, each with a 16-bit size, padding up to valueAlign and its
        // bytes. With valueAlign 2, a size field at 202 that states 5 puts the value at 204..209
        // and the next field at 210.
        uint64_t q = RoundUp(b + from, 2);
        uint64_t values = 0;
        bool broken = false;
        while (q < b + to) {
            if (q + 2 > b + to) {
                Problem(index, key, q, "a value's size field runs past the end of the key's values");
                broken = true;
                break;
            }
            const uint64_t stated = U16(q);
            // Wide strings state their size as if a character took two bytes, so with four-byte
            // characters a stated 6 means 12 bytes.
            const uint64_t bytes = wsz ? stated * width_ / 2 : stated;
            const uint64_t at = RoundUp(q + 2, valueAlign);
            if (at + bytes > b + to) {
                Problem(index, key, q, "value " + Num(values) + " (" + Num(bytes) + " bytes) runs past the end of the key's values");
                broken = true;
                break;
            }
            if (wsz && stated % 2 != 0)
                Problem(index, key, q, "value " + Num(values) + " of wide characters has an odd size " + Num(stated));
            Value(index, key, at, bytes, content, representation);
            ++values;
            q = RoundUp(at + bytes, 2);
        }
        // The key's range has to include the padding after its last value: a value that ends at
        // 209 needs the range to end at 210.
        if (!broken && q != b + to)
            Problem(index, key, b + to, "the key's last value runs past the end of its values");
        if (!broken && values < 2)
            Problem(index, key, doff, "the key is marked as holding several values but holds " + Num(values));
        // Values read before a broken one still count, so the same damage can also show up as a
        // wrong entry count.
        counted += values;
    }
    if (counted != r[9])
        Problem(index, -1, start + 36, "the record counts " + Num(r[9]) + " entries, the data area holds " + Num(counted));
    entriesCounted_ += counted;
    // Not rounded up, so that Run can compare the last block's end with the declared data size.
    return end;
}

}  // namespace

// The layers must come from a LocateLayers call that succeeded on the same bytes, which already
// covers the file size. The bytes are read as they stand, so a scrambled payload has to be
// unscrambled beforehand.
ImageReport CheckImage(const unsigned char* file, size_t size, const ImageLayers& layers) {
    (void)size;
    ImageReport report;
    Checker(file, layers, &report).Run();
    return report;
}

std::string FormatProblem(const ImageProblem& problem) {
    std::string out;
    // An index of -1 means that no particular sub-dictionary or key is concerned, and its part is
    // left out: "offset 0x8: ..." against "sub-dictionary 0, key 3, offset 0x1A4: ...".
    if (problem.subDct >= 0) out += "sub-dictionary " + Num(static_cast<uint64_t>(problem.subDct)) + ", ";
    if (problem.key >= 0) out += "key " + Num(static_cast<uint64_t>(problem.key)) + ", ";
    out += "offset " + Hex(problem.offset) + ": " + problem.text;
    return out;
}

}  // namespace lexo_tool
