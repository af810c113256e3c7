// lexo_CheckImage: the structural check of an image of known size, for
// hosts that map images they did not write. It follows the layers the way
// lexo_DctOpen removes them, reads every word through the bounded reader
// (so a damaged offset is reported, never followed out of the buffer), and
// reads a scrambled payload by unscrambling each byte as it is read, so the
// image is never written and nothing is allocated.
//
// Offsets in reports count from the image's first byte.
#include <lexo/lexo_check.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "binary/image_format.h"

namespace {

// Asks for a native reader over no bytes and uses only its byte-order field, so nothing is read
// from the null address.
bool HostIsBig() { return ImageReader_Native(nullptr, 0).BigEndian; }

// The longest key text quoted in a report; longer keys are cut with "...".
constexpr uint32_t kQuotedUnits = 40;

// Which byte order makes word 0 of a dictionary header a known format:
// version 3, 4 or 5, and a format byte of 0 (this host's own), 5 or 9
// (little-endian) or 6 or 10 (big-endian). At most one order fits.
bool CheckImage_HeaderOrder(ImageReader r, bool* big) {
    // The reader is a by-value copy, so switching its byte order, or a read that fails here,
    // leaves the caller's reader as it was. The caller has to set its own order from the result.
    for (bool tryBig : {false, true}) {
        r.BigEndian = tryBig;
        const uint32_t word = r.U32(HEADER_FORMAT);
        if (r.Corrupt || !Image_VersionKnown(Image_Version(word))) continue;
        const uint32_t format = Image_FormatByte(word);
        const uint32_t order = tryBig ? FORMAT_BIG_ENDIAN : FORMAT_LITTLE_ENDIAN;
        // A format byte of 0 names no order, so it counts only in the pass that tries this host's
        // own order. Any other value must equal the tried order combined with one of the two
        // character widths.
        const bool fits = format == 0 ? tryBig == HostIsBig()
                                      : format == (order | FORMAT_CHAR2) || format == (order | FORMAT_CHAR4);
        if (fits) {
            *big = tryBig;
            return true;
        }
    }
    // When neither order fits, big is left unset, so callers must test the result before using it.
    return false;
}

// One decoded 16-bit unit after another from a stored key, wide or in the
// library's UTF-8 (lead bytes below 0x7F stand alone, 0xC0-0xDF lead two
// bytes, 0xE0-0xFF three; continuation bytes have bit 7 set).
struct KeyCursor {
    ImageReader* R;
    uint64_t Pos;
    // Excluded from decoding: Next stops here, so the terminator does not come out as a unit. Both
    // users build it as the span's start plus a length that leaves the terminator out.
    uint64_t End;  // the terminator's position
    uint32_t Width;  // 1 for UTF-8
    // Cleared by malformed UTF-8 and not set again, so it speaks for the whole key only after the
    // cursor has been run to its end. Wide keys leave it true.
    bool Valid = true;

    // Returns false at the end of the key and leaves unit untouched. A malformed byte is not an
    // end: it still yields a unit and moves the cursor, so loops over a damaged key finish.
    bool Next(uint32_t* unit) {
        if (Pos >= End) return false;
        if (Width != 1) {
            *unit = R->Unit(Pos, Width);
            Pos += Width;
            return true;
        }
        const uint8_t b = R->Byte(Pos);
        // Length 0 marks a byte that cannot lead a sequence: a stray continuation byte 0x80 to
        // 0xBF, or 0x7F. For example 0xC3 0xA9 has length 2 and decodes to (0x03 << 6) | 0x29 =
        // 0xE9.
        uint32_t length = b < 0x7F ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xE0) == 0xE0 ? 3 : 0;
        // The second test stops a sequence cut short by the end of the key, so its continuation
        // bytes are not taken from the terminator or the next key.
        if (length == 0 || Pos + length > End) {
            Valid = false;
            *unit = b;
            // Moving by one byte lets decoding pick up again at the next lead byte, which keeps a
            // damaged key readable enough to quote.
            Pos += 1;
            return true;
        }
        uint32_t u = length == 1 ? b : length == 2 ? (b & 0x1Fu) : (b & 0x0Fu);
        for (uint32_t i = 1; i < length; ++i) {
            const uint8_t c = R->Byte(Pos + i);
            // A bad continuation byte only marks the key; the sequence is still consumed at its
            // full length.
            if ((c & 0x80) == 0) Valid = false;
            u = (u << 6) | (c & 0x3Fu);
        }
        *unit = u & 0xFFFFu;
        Pos += length;
        return true;
    }
};

// A stored key without its terminator. Positions count from the dictionary data, not from the
// image, so dataOffset_ must be added before one is reported.
struct KeySpan {
    uint64_t At;      // first byte, from the start of the dictionary data
    uint64_t Length;  // bytes before the terminator
};

// Holds the state of a single check. LocateLayers finds the dictionary data and sets up d_, the
// offset, the width and the version; DictionaryData then walks the data through d_, block by
// block, and each fault goes through Problem. The counters only grow, so an object serves for one
// Run.
class Checker {
public:
    Checker(const unsigned char* image, uint64_t size, bool deep, LexoCheckReport report, void* reportData)
        : image_(image), size_(size), deep_(deep), report_(report), reportData_(reportData) {}

    // Returns LEXO_OK only when no problem was counted, and fills facts only then. The report
    // callback runs during this call, once for each problem.
    ResultCode Run(LexoImageFacts* facts);

private:
    // Borrowed from the caller, as is the report data; the bytes must stay valid and unchanged
    // until Run returns.
    const unsigned char* image_;
    uint64_t size_;
    bool deep_;
    LexoCheckReport report_;
    void* reportData_;
    // The verdict depends on this count, not on the reports, so a check without a callback gives
    // the same result.
    uint32_t problems_ = 0;

    // The dictionary data, once located.
    ImageReader d_;
    // Where d_ begins. Positions inside d_ are relative to the dictionary data, and this is added
    // to turn them into the image offsets that reports use.
    uint64_t dataOffset_ = 0;  // in the image
    // Bytes per wide character, 2 or 4, taken from the header's format byte. It governs the header
    // strings, wide keys and wide values; UTF-8 keys are walked with a unit of 1 instead.
    uint32_t width_ = 2;
    uint32_t version_ = 5;
    // The sum of the entries found by the deep check, compared with the header's count after the
    // last block. It stays 0 in a layout check.
    uint64_t entriesCounted_ = 0;
    // Key count of the largest sub-dictionary, and below it the sum over all of them. Together
    // they bound the header's count of distinct keys, and only the deep check gathers them.
    uint32_t maxKeys_ = 0;
    uint64_t sumKeys_ = 0;

    // sub: -1 outside sub-dictionaries; key: quoted key text or null.
    void Problem(int64_t sub, const char* key, uint64_t offset, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    bool LocateLayers(LexoImageFacts* facts);
    void DictionaryData();
    // The end of the block, or 0 when it cannot be followed.
    uint64_t SubDctBlock(uint32_t index, uint64_t start);
    void Keys(uint32_t index, uint64_t keyTable, uint64_t keys, uint32_t count, uint32_t keyBytes, bool utf8);
    uint64_t Values(uint32_t index, uint64_t keyTable, uint64_t keys, uint64_t dataTable, uint32_t count,
                    uint32_t content, uint32_t representation, bool utf8);
    void Value(uint32_t index, const char* key, uint64_t at, uint64_t size, uint32_t content,
               uint32_t representation);
    int CompareKeys(KeySpan a, KeySpan b, uint32_t width);
    // Writes "key N" or the quoted key into out.
    void NameKey(uint64_t keyTable, uint64_t keys, uint32_t keyBytes, uint32_t index, uint32_t width, char* out,
                 size_t capacity);
    void QuoteKey(KeySpan key, uint32_t width, char* out, size_t capacity);
};

void Checker::Problem(int64_t sub, const char* key, uint64_t offset, const char* format, ...) {
    // Counted before the callback is looked at, because Run decides its result from this number
    // even when nobody listens.
    ++problems_;
    if (report_ == nullptr) return;
    // Lives on the stack, so the text is gone once the callback returns; a host that wants to keep
    // it has to copy it. Longer messages are cut to 511 characters and a terminator.
    char line[512];
    int n = 0;
    if (sub >= 0) n = snprintf(line, sizeof line, "sub-dictionary %lld, ", static_cast<long long>(sub));
    // snprintf returns the length the text would have had, so n can reach or pass the buffer size.
    // Each later piece is therefore tested first; otherwise sizeof line - n would wrap to a huge
    // size.
    if (key != nullptr && n >= 0 && n < static_cast<int>(sizeof line))
        n += snprintf(line + n, sizeof line - n, "%s, ", key);
    if (n >= 0 && n < static_cast<int>(sizeof line))
        n += snprintf(line + n, sizeof line - n, "offset 0x%llX: ", static_cast<unsigned long long>(offset));
    if (n >= 0 && n < static_cast<int>(sizeof line)) {
        va_list args;
        va_start(args, format);
        vsnprintf(line + n, sizeof line - n, format, args);
        va_end(args);
    }
    report_(reportData_, line);
}

// Peels the optional container, then the optional envelope, then reads the dictionary header,
// narrowing the byte range at each step. False means the data could not be located and d_ must not
// be walked. A misaligned address is reported but still returns true, since the contents can be
// checked all the same.
bool Checker::LocateLayers(LexoImageFacts* facts) {
    if (size_ < 4) {
        Problem(-1, nullptr, 0, "too short for an image (%llu bytes)", static_cast<unsigned long long>(size_));
        return false;
    }
    ImageReader file;
    file.Base = image_;
    file.Limit = size_;

    // ---- Container: read as the block reader of the open reads it.
    bool container = false;
    // The range that the next layer may use. Without a container it stays the whole image.
    uint64_t inner = 0, innerSize = size_;
    file.BigEndian = false;
    const uint32_t typeLe = file.U32(CONTAINER_TYPE);
    file.BigEndian = true;
    const uint32_t typeBe = file.U32(CONTAINER_TYPE);
    // The byte order is not known yet, so the type is tried in both. A match in either makes this
    // a container, and from then on its faults are reported as container faults.
    if (typeLe == IMAGE_CONTAINER_TYPE || typeBe == IMAGE_CONTAINER_TYPE) {
        container = true;
        if (size_ < CONTAINER_HEADER_SIZE) {
            Problem(-1, nullptr, 0, "truncated: the container header needs %u bytes, the image holds %llu",
                    CONTAINER_HEADER_SIZE, static_cast<unsigned long long>(size_));
            return false;
        }
        // A mark that does not read as 1 in this host's order means the
        // other order, whatever it holds.
        file.BigEndian = HostIsBig();
        if (file.U16(CONTAINER_ORDER_MARK) != 1) file.BigEndian = !file.BigEndian;
        // Reads the type again in the order the mark chose. A mark that contradicts the type is
        // caught here, before any size is read in the wrong order.
        if (file.U32(CONTAINER_TYPE) != IMAGE_CONTAINER_TYPE) {
            Problem(-1, nullptr, CONTAINER_ORDER_MARK, "the container's byte-order mark 0x%X does not match its block type",
                    file.U16(CONTAINER_ORDER_MARK));
            return false;
        }
        const uint32_t version = file.U32(CONTAINER_VERSION);
        if (!Image_ContainerVersionOk(version)) {
            Problem(-1, nullptr, CONTAINER_VERSION, "container version 0x%X is not supported (0x%X is)", version,
                    IMAGE_CONTAINER_VERSION);
            return false;
        }
        // The size the container declares, which is not required to fit the bytes given. The walk
        // below uses it as its outer bound and tests each sub-block header against the real size
        // separately.
        const uint64_t end = file.U32(CONTAINER_SIZE);
        uint32_t alignment = file.U16(CONTAINER_ALIGNMENT);
        // An alignment of 0 is taken as 1, meaning no padding, so that the rounding below always
        // has a usable step.
        if (alignment == 0) alignment = 1;
        const uint64_t subHeader = Image_AlignUp(CONTAINER_SUB_HEADER_SIZE, alignment);
        uint64_t pos = Image_AlignUp(CONTAINER_HEADER_SIZE, alignment);
        bool found = false;
        // The first test must come before the subtraction: with pos past end, the unsigned end -
        // pos would wrap and the loop would go on. Each round moves pos on by at least a padded
        // sub-block header, so the walk ends even when sub-blocks are empty.
        while (pos < end && end - pos >= CONTAINER_SUB_HEADER_SIZE) {
            if (!file.Fits(pos, CONTAINER_SUB_HEADER_SIZE)) {
                Problem(-1, nullptr, pos, "truncated: a sub-block header at 0x%llX lies past the %llu bytes given",
                        static_cast<unsigned long long>(pos), static_cast<unsigned long long>(size_));
                return false;
            }
            const uint32_t id = file.U32(pos);
            const uint64_t subSize = file.U32(pos + 4);
            const uint64_t dataStart = pos + subHeader;
            // A sub-block that overruns the container's declared size ends the walk, since no
            // later header can be located from it. The fault then surfaces as the missing
            // sub-block 256 below.
            if (dataStart > end || subSize > end - dataStart) break;
            if (id == IMAGE_SUB_BLOCK_ID) {
                // Must precede the computation of innerSize, where size_ - dataStart would wrap
                // for a start beyond the image.
                if (dataStart > size_) {
                    Problem(-1, nullptr, pos, "truncated: sub-block 256 starts past the %llu bytes given",
                            static_cast<unsigned long long>(size_));
                    return false;
                }
                inner = dataStart;
                // The container's sizes describe the writer's buffer; what
                // counts is what sub-block 256 holds within the bytes given.
                innerSize = subSize < size_ - dataStart ? subSize : size_ - dataStart;
                found = true;
                break;
            }
            pos = dataStart + Image_AlignUp(subSize, alignment);
        }
        if (!found) {
            Problem(-1, nullptr, CONTAINER_SIZE, "the container holds no sub-block 256 within its %llu bytes",
                    static_cast<unsigned long long>(end));
            return false;
        }
    }

    // ---- Envelope and dictionary header.
    ImageReader header;
    bool enveloped = false, scrambled = false;
    uint64_t available = innerSize;
    dataOffset_ = inner;
    // The size test keeps memcmp inside the bytes given. The magics are compared as bytes, so they
    // can be recognised before the byte order is known.
    if (innerSize >= 4 && (memcmp(image_ + inner, ENVELOPE_MAGIC_SCRAMBLED, 4) == 0 ||
                           memcmp(image_ + inner, ENVELOPE_MAGIC_OPEN, 4) == 0)) {
        enveloped = true;
        scrambled = image_[inner] == ENVELOPE_MAGIC_SCRAMBLED[0];
        // Both headers must fit before the dictionary header is read. Passing this also keeps the
        // subtraction for available from wrapping.
        if (innerSize < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) {
            Problem(-1, nullptr, inner, "truncated: the envelope holds no dictionary header (%llu bytes)",
                    static_cast<unsigned long long>(innerSize));
            return false;
        }
        dataOffset_ = inner + ENVELOPE_HEADER_SIZE;
        available = innerSize - ENVELOPE_HEADER_SIZE;
    } else if (innerSize < IMAGE_HEADER_SIZE) {
        Problem(-1, nullptr, inner, "truncated: a dictionary header needs %u bytes, %llu are given", IMAGE_HEADER_SIZE,
                static_cast<unsigned long long>(innerSize));
        return false;
    }
    // The reader starts at the dictionary header, behind the envelope header, so unscrambling
    // applies to the payload alone. The envelope's own fields are read later through a copy of the
    // plain file reader.
    header.Base = image_ + dataOffset_;
    header.Limit = available;
    header.Scrambled = scrambled;
    bool big = false;
    // The dictionary header settles the byte order for the envelope's length and for all that
    // follows; a container's order is not carried over.
    if (!CheckImage_HeaderOrder(header, &big)) {
        Problem(-1, nullptr, dataOffset_, "not a dictionary image: the first word 0x%X names no known format",
                header.U32(HEADER_FORMAT));
        return false;
    }
    header.BigEndian = big;
    const uint32_t word0 = header.U32(HEADER_FORMAT);
    version_ = Image_Version(word0);
    const uint32_t formatByte = Image_FormatByte(word0);
    width_ = (formatByte & FORMAT_WIDTH_MASK) == FORMAT_CHAR4 ? 4 : 2;

    uint64_t layerSize = 0;  // L: the envelope's length, or the data size
    if (enveloped) {
        ImageReader env = file;
        env.BigEndian = big;
        const uint32_t length = env.U32(inner + ENVELOPE_LENGTH);
        // The lower bound is needed before the envelope header's size is taken off the length
        // below, and it guarantees room for the dictionary header.
        if (length < ENVELOPE_HEADER_SIZE + IMAGE_HEADER_SIZE) {
            Problem(-1, nullptr, inner + ENVELOPE_LENGTH,
                    "the envelope declares %u bytes, too few for its header and a dictionary header", length);
            return false;
        }
        if (length > innerSize) {
            Problem(-1, nullptr, inner + ENVELOPE_LENGTH, "truncated: the envelope declares %u bytes, %llu are given",
                    length, static_cast<unsigned long long>(innerSize));
            return false;
        }
        // From here the envelope's declared length bounds the data, not the bytes that happen to
        // follow it, so a data size that reaches beyond the envelope is reported.
        available = length - ENVELOPE_HEADER_SIZE;
        layerSize = length;
    }
    const uint32_t dataSize = header.U32(HEADER_DATA_SIZE);
    if (dataSize < IMAGE_HEADER_SIZE) {
        Problem(-1, nullptr, dataOffset_ + HEADER_DATA_SIZE,
                "the dictionary header declares a data size of %u bytes, less than the header itself", dataSize);
        return false;
    }
    // Once this holds, a limit of dataSize keeps d_ inside both the envelope and the image.
    if (dataSize > available) {
        Problem(-1, nullptr, dataOffset_ + HEADER_DATA_SIZE,
                "truncated: the dictionary header declares %u bytes of data, %llu are given", dataSize,
                static_cast<unsigned long long>(available));
        return false;
    }
    // A bare dictionary has no outer length, so its own data size is the size of the layer.
    if (!enveloped) layerSize = dataSize;
    // The writer pads what the container holds to a multiple of 4.
    const uint64_t imageSize = container ? inner + Image_AlignUp(layerSize, 4) : layerSize;
    // Can fail although the data itself fits, when the container's final padding is missing: a
    // layer of 101 bytes is padded to 104, so all three extra bytes must be present.
    if (imageSize > size_) {
        Problem(-1, nullptr, size_, "truncated: the image takes %llu bytes, %llu are given",
                static_cast<unsigned long long>(imageSize), static_cast<unsigned long long>(size_));
        return false;
    }

    // d_ inherits the byte order and the unscrambling from the header reader. Its limit is cut to
    // the declared data size, so bytes that follow the dictionary count as out of range for each
    // later check.
    d_ = header;
    d_.Limit = dataSize;
    facts->Size = imageSize;
    facts->Scrambled = scrambled ? 1u : 0u;
    facts->BigEndian = big ? 1u : 0u;
    facts->CharWidth = width_;
    // Needs both this host's byte order and 2-byte characters. An image that fails this can still
    // pass the check; the fact only tells the host that it does not open here.
    facts->OpensHere = big == HostIsBig() && width_ == 2 ? 1u : 0u;
    // Wide strings are used in place, so the read-only open refuses data
    // at an odd address. A scrambled image is opened on a copy anyway.
    if (facts->OpensHere && !scrambled && reinterpret_cast<uintptr_t>(image_ + dataOffset_) % 2 != 0)
        Problem(-1, nullptr, dataOffset_, "the dictionary data lies at an odd address: it cannot be opened in place");
    return true;
}

// Walks the data in storage order: header, strings, table of sub-dictionaries, blocks. A string
// without an end or a table that does not fit stops the walk, because every later position is
// derived from it; other faults are reported and the walk goes on.
void Checker::DictionaryData() {
    const uint32_t reserved = d_.U32(HEADER_RESERVED);
    if (reserved != 0) Problem(-1, nullptr, dataOffset_ + HEADER_RESERVED, "the reserved header word is 0x%X, not 0", reserved);

    uint64_t pos = IMAGE_HEADER_SIZE;
    const char* names[] = {"Name", "Description", "ExtraInfo"};
    const int strings = Image_HasExtraInfo(version_) ? 3 : 2;
    for (int i = 0; i < strings; ++i) {
        pos = Image_AlignUp(pos, width_);
        const uint64_t n = d_.StringBytes(pos, width_);
        if (n == 0) {
            Problem(-1, nullptr, dataOffset_ + pos, "the %s string has no terminator inside the data", names[i]);
            return;
        }
        if (deep_ && width_ == 4) {
            // The bound leaves out the terminator. With 4-byte characters, pos 16 and n 12, the
            // characters at 16 and 20 are tested and the terminator at 24 is not. One report per
            // string is enough, so the loop stops at the first hit.
            for (uint64_t q = pos; q + width_ < pos + n; q += width_) {
                if (d_.U32(q) > 0xFFFF) {
                    Problem(-1, nullptr, dataOffset_ + q, "the %s string holds a character beyond 16 bits", names[i]);
                    break;
                }
            }
        }
        pos += n;
    }

    pos = Image_AlignUp(pos, IMAGE_TABLE_ALIGN);
    const uint32_t n = d_.U32(HEADER_SUB_DCT_COUNT);
    // The product is taken in 64 bits, so a damaged count cannot wrap to a small table that seems
    // to fit.
    if (!d_.Fits(pos, uint64_t(n) * IMAGE_OFFSET_SIZE)) {
        Problem(-1, nullptr, dataOffset_ + HEADER_SUB_DCT_COUNT,
                "the table of %u sub-dictionaries runs past the end of the data", n);
        return;
    }
    const uint64_t table = pos;
    const uint64_t tableEnd = pos + uint64_t(n) * IMAGE_OFFSET_SIZE;
    uint64_t expected = tableEnd;  // where the next block follows the one before; 0: unknown
    bool allBlocks = true;
    for (uint32_t i = 0; i < n; ++i) {
        // Block offsets count from the end of the table, not from the start of the data. The first
        // block is therefore expected at offset 0 when the table ends on a multiple of 4.
        const uint64_t start = tableEnd + d_.U32(table + uint64_t(i) * IMAGE_OFFSET_SIZE);
        // Blocks must follow one another in table order with nothing but alignment padding between
        // them, so gaps, overlaps and swapped entries show up here. After a block whose end is
        // unknown the comparison is skipped, which avoids a second report for the same fault.
        if (expected != 0 && start != Image_AlignUp(expected, IMAGE_TABLE_ALIGN))
            Problem(i, nullptr, dataOffset_ + table + uint64_t(i) * IMAGE_OFFSET_SIZE,
                    "the table places the block at 0x%llX, but it follows the block before at 0x%llX",
                    static_cast<unsigned long long>(dataOffset_ + start),
                    static_cast<unsigned long long>(dataOffset_ + Image_AlignUp(expected, IMAGE_TABLE_ALIGN)));
        const uint64_t end = SubDctBlock(i, start);
        if (end == 0) allBlocks = false;
        expected = end;
    }
    // Meaningful only when every block could be followed. With no sub-dictionaries, expected is
    // still the end of the table, and the data must end there.
    if (allBlocks && expected != d_.Limit)
        Problem(-1, nullptr, dataOffset_ + HEADER_DATA_SIZE,
                "the header declares %llu bytes of data, but the last block ends at %llu",
                static_cast<unsigned long long>(d_.Limit), static_cast<unsigned long long>(expected));
    // The totals are compared only when nothing else was found, since one damaged block would make
    // them differ and add a misleading report.
    if (deep_ && allBlocks && problems_ == 0) {
        const uint32_t entries = d_.U32(HEADER_ENTRY_COUNT);
        if (entriesCounted_ != entries)
            Problem(-1, nullptr, dataOffset_ + HEADER_ENTRY_COUNT,
                    "the header counts %u entries, the sub-dictionaries hold %llu", entries,
                    static_cast<unsigned long long>(entriesCounted_));
        // Keys shared by sub-dictionaries count once: the count lies
        // between the largest sub-dictionary and the sum of them all.
        const uint32_t keys = d_.U32(HEADER_KEY_COUNT);
        // When the bounds coincide, as with a single sub-dictionary, the message can name an exact
        // number. Otherwise there is a range: sub-dictionaries of 100 and 60 keys allow a header
        // count from 100 to 160.
        if ((keys < maxKeys_ || keys > sumKeys_) && maxKeys_ == sumKeys_)
            Problem(-1, nullptr, dataOffset_ + HEADER_KEY_COUNT,
                    "the header counts %u keys, the sub-dictionaries hold %u distinct keys", keys, maxKeys_);
        else if (keys < maxKeys_ || keys > sumKeys_)
            Problem(-1, nullptr, dataOffset_ + HEADER_KEY_COUNT,
                    "the header counts %u keys, the sub-dictionaries hold between %u and %llu distinct keys", keys,
                    maxKeys_, static_cast<unsigned long long>(sumKeys_));
    }
}

// Follows one block from its record to the end of its data area. Faults that leave later positions
// unknown return 0; a wrong flag, encoding or recorded size is reported and the walk continues.
// The end comes from the offset tables, and the sizes in the record are only compared with it.
uint64_t Checker::SubDctBlock(uint32_t index, uint64_t start) {
    const uint64_t at = dataOffset_ + start;
    if (start % IMAGE_TABLE_ALIGN != 0) {
        Problem(index, nullptr, at, "the block offset is not a multiple of 4");
        return 0;
    }
    // Must pass before word is used, because the lambda reads the record's fields without a test
    // of its own.
    if (!d_.Fits(start, IMAGE_RECORD_SIZE)) {
        Problem(index, nullptr, at, "the block's record runs past the end of the data");
        return 0;
    }
    auto word = [&](RecordWord w) { return d_.U32(start + w); };
    const uint32_t encoding = word(RECORD_KEY_ENCODING);
    const uint32_t content = word(RECORD_CONTENT), representation = word(RECORD_REPRESENTATION);
    const uint32_t k = word(RECORD_KEY_COUNT);
    // The second test runs only for known encodings, so an unknown one gives a single report.
    // Beyond that point any encoding other than UTF-8 is treated as wide.
    if (encoding > KEYS_WIDE_BE)
        Problem(index, nullptr, at + RECORD_KEY_ENCODING, "key encoding %u is unknown (0 UTF-8, 1 or 2 wide)", encoding);
    else if (encoding != KEYS_UTF8 && encoding != (d_.BigEndian ? KEYS_WIDE_BE : KEYS_WIDE_LE))
        Problem(index, nullptr, at + RECORD_KEY_ENCODING, "the keys are marked %s-endian in a %s-endian image",
                encoding == KEYS_WIDE_LE ? "little" : "big", d_.BigEndian ? "big" : "little");
    for (RecordWord f : {RECORD_HAS_LANGUAGE, RECORD_HAS_MODEL, RECORD_HAS_ENGINE})
        if (word(f) > 1) Problem(index, nullptr, at + f, "presence flag %u is neither 0 nor 1", word(f));
    if (deep_) {
        if (content == LEXO_CONTENT_BROAD_NARROWS && representation != LEXO_REPR_SZZ_STRING)
            Problem(index, nullptr, at + RECORD_REPRESENTATION,
                    "content LEXO_CONTENT_BROAD_NARROWS with representation %u: its entries can only be string lists",
                    representation);
        if (content == LEXO_CONTENT_ORTHOGRAPHIC && representation != LEXO_REPR_SZ_STRING &&
            representation != LEXO_REPR_WSZ_STRING)
            Problem(index, nullptr, at + RECORD_REPRESENTATION,
                    "content LEXO_CONTENT_ORTHOGRAPHIC with representation %u: its entries can only be strings",
                    representation);
    }

    // Attribute strings, without alignment.
    uint64_t p = start + IMAGE_RECORD_SIZE;
    // The null entry stands for the model, which is a block of fixed size and has no terminator to
    // search for. The order must match flags and the order of storage, since p moves from one
    // attribute to the next.
    const char* attributes[] = {"language", nullptr, "engine"};
    const RecordWord flags[] = {RECORD_HAS_LANGUAGE, RECORD_HAS_MODEL, RECORD_HAS_ENGINE};
    for (int a = 0; a < 3; ++a) {
        // Any nonzero flag counts as present, so a flag of 2, already reported above, still has
        // its attribute stepped over.
        if (word(flags[a]) == 0) continue;
        if (attributes[a] == nullptr) {
            if (!d_.Fits(p, IMAGE_MODEL_SIZE)) {
                Problem(index, nullptr, dataOffset_ + p, "the model block runs past the end of the data");
                return 0;
            }
            p += IMAGE_MODEL_SIZE;
            continue;
        }
        const uint64_t n = d_.StringBytes(p, 1);
        if (n == 0) {
            Problem(index, nullptr, dataOffset_ + p, "the %s string has no terminator inside the data", attributes[a]);
            return 0;
        }
        p += n;
    }

    // Key offset table, key area, data offset table, data area.
    const uint64_t tableBytes = (uint64_t(k) + 1) * IMAGE_OFFSET_SIZE;
    const uint64_t keyTable = Image_AlignUp(p, IMAGE_TABLE_ALIGN);
    if (!d_.Fits(keyTable, tableBytes)) {
        Problem(index, nullptr, dataOffset_ + keyTable, "the key offset table (%llu entries) runs past the end of the data",
                static_cast<unsigned long long>(k) + 1);
        return 0;
    }
    const bool utf8 = encoding == KEYS_UTF8;
    const uint64_t keys = keyTable + tableBytes;
    // The last offset is the size of the key area. Keys later tests each key's end against it, so
    // that area must fit the data first.
    const uint32_t keyBytes = d_.U32(keyTable + uint64_t(k) * IMAGE_OFFSET_SIZE);
    if (!d_.Fits(keys, keyBytes)) {
        Problem(index, nullptr, dataOffset_ + keyTable + uint64_t(k) * IMAGE_OFFSET_SIZE,
                "the key area (%u bytes) runs past the end of the data", keyBytes);
        return 0;
    }
    if (word(RECORD_KEY_AREA_SIZE) != keyBytes)
        Problem(index, nullptr, at + RECORD_KEY_AREA_SIZE, "the record gives the key area %u bytes, the offsets %u",
                word(RECORD_KEY_AREA_SIZE), keyBytes);
    const uint64_t dataTable = Image_AlignUp(keys + keyBytes, IMAGE_TABLE_ALIGN);
    if (!d_.Fits(dataTable, tableBytes)) {
        Problem(index, nullptr, dataOffset_ + dataTable,
                "the data offset table (%llu entries) runs past the end of the data",
                static_cast<unsigned long long>(k) + 1);
        return 0;
    }
    const uint64_t b = dataTable + tableBytes;
    // Data offsets carry a mark in their sign, so their magnitude is what gives a position. The
    // area begins with a filler byte, which makes 1 the smallest possible end, even for a block
    // without keys.
    const uint32_t last = Image_Magnitude(d_.U32(dataTable + uint64_t(k) * IMAGE_OFFSET_SIZE));
    if (last < 1 || !d_.Fits(b, last)) {
        Problem(index, nullptr, dataOffset_ + dataTable + uint64_t(k) * IMAGE_OFFSET_SIZE,
                "the data area end %u lies %s", last, last < 1 ? "before its filler byte" : "past the end of the data");
        return 0;
    }
    const uint64_t end = b + last;
    if (word(RECORD_DATA_AREA_SIZE) != last)
        Problem(index, nullptr, at + RECORD_DATA_AREA_SIZE, "the record gives the data area %u bytes, the offsets %u",
                word(RECORD_DATA_AREA_SIZE), last);
    if (word(RECORD_BLOCK_SIZE) != end - start)
        Problem(index, nullptr, at + RECORD_BLOCK_SIZE, "the record gives the block %u bytes, its areas take %llu",
                word(RECORD_BLOCK_SIZE), static_cast<unsigned long long>(end - start));
    // A layout check stops here: areas and sizes are known to agree or have been reported, but no
    // key or value has been read.
    if (!deep_) return end;

    // The key count may stand for the number of distinct keys because Keys reports duplicates, and
    // the totals are used only when there were no problems.
    if (k > maxKeys_) maxKeys_ = k;
    sumKeys_ += k;
    Keys(index, keyTable, keys, k, keyBytes, utf8);
    const uint64_t counted = Values(index, keyTable, keys, dataTable, k, content, representation, utf8);
    if (counted != word(RECORD_ENTRY_COUNT))
        Problem(index, nullptr, at + RECORD_ENTRY_COUNT, "the record counts %u entries, the data area holds %llu",
                word(RECORD_ENTRY_COUNT), static_cast<unsigned long long>(counted));
    entriesCounted_ += counted;
    return end;
}

// Orders keys by their decoded 16-bit units, not by stored bytes, and returns -1, 0 or 1. A key
// that is a prefix of another sorts before it.
int Checker::CompareKeys(KeySpan a, KeySpan b, uint32_t width) {
    KeyCursor x{&d_, a.At, a.At + a.Length, width}, y{&d_, b.At, b.At + b.Length, width};
    for (;;) {
        uint32_t u = 0, v = 0;
        const bool hasU = x.Next(&u), hasV = y.Next(&v);
        if (!hasU || !hasV) return hasU ? 1 : hasV ? -1 : 0;
        if (u != v) return u < v ? -1 : 1;
    }
}

// Writes printable text for a report, with wide units turned into UTF-8. A buffer of 256 holds the
// longest result: 5 characters to open, 40 units of at most 6 each, 3 dots, the closing quote and
// the terminator make 250.
void Checker::QuoteKey(KeySpan key, uint32_t width, char* out, size_t capacity) {
    KeyCursor c{&d_, key.At, key.At + key.Length, width};
    size_t n = 0;
    const auto put = [&](const char* s) {
        const size_t len = strlen(s);
        // The strict comparison keeps one byte free for the terminator written at the end. A piece
        // that does not fit is left out whole, so an escape or a UTF-8 sequence is not split.
        if (n + len < capacity) {
            memcpy(out + n, s, len);
            n += len;
        }
    };
    put("key \"");
    uint32_t units = 0;
    for (uint32_t u; c.Next(&u);) {
        if (++units > kQuotedUnits) {
            put("...");
            break;
        }
        char piece[8];
        if (u == '"' || u == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(u);
            piece[2] = 0;
        } else if (u >= 0x20 && u < 0x7F) {
            piece[0] = static_cast<char>(u);
            piece[1] = 0;
        } else if (u < 0x80 || (u >= 0xD800 && u <= 0xDFFF)) {
            snprintf(piece, sizeof piece, "\\u%04X", u);
        } else if (u < 0x800) {
            piece[0] = static_cast<char>(0xC0 | (u >> 6));
            piece[1] = static_cast<char>(0x80 | (u & 0x3F));
            piece[2] = 0;
        } else {
            piece[0] = static_cast<char>(0xE0 | (u >> 12));
            piece[1] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            piece[2] = static_cast<char>(0x80 | (u & 0x3F));
            piece[3] = 0;
        }
        put(piece);
    }
    put("\"");
    out[n] = 0;
}

// Used while values are checked, when the key may already have been reported as damaged. It tests
// the offsets again and falls back to the key's number when they do not frame a key.
void Checker::NameKey(uint64_t keyTable, uint64_t keys, uint32_t keyBytes, uint32_t index, uint32_t width, char* out,
                      size_t capacity) {
    const uint64_t from = d_.U32(keyTable + uint64_t(index) * IMAGE_OFFSET_SIZE);
    const uint64_t to = d_.U32(keyTable + (uint64_t(index) + 1) * IMAGE_OFFSET_SIZE);
    // The first test must hold before the length is formed, because to - from - width would wrap
    // for a slot too small for its terminator.
    if (to >= from + width && to <= keyBytes) {
        QuoteKey(KeySpan{keys + from, to - from - width}, width, out, capacity);
        return;
    }
    snprintf(out, capacity, "key %u", index);
}

// Checks each key's slot, its terminator, its encoding and its place in the sort order. A key that
// fails the first three is skipped and also clears previousValid, so the next key is not compared
// with a damaged one.
void Checker::Keys(uint32_t index, uint64_t keyTable, uint64_t keys, uint32_t count, uint32_t keyBytes, bool utf8) {
    const uint32_t unit = utf8 ? 1 : width_;
    char name[256];
    if (count > 0 && d_.U32(keyTable) != 0)
        Problem(index, nullptr, dataOffset_ + keyTable, "the first key does not start the key area (offset %u)",
                d_.U32(keyTable));
    bool previousValid = false;
    KeySpan previous{0, 0};
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t from = d_.U32(keyTable + uint64_t(j) * IMAGE_OFFSET_SIZE);
        const uint64_t to = d_.U32(keyTable + (uint64_t(j) + 1) * IMAGE_OFFSET_SIZE);
        // The smallest slot holds just a terminator, which is the empty key. With 2-byte units,
        // offsets 0 and 8 frame three characters and a terminator, so the length stored below is
        // 6.
        if (to < from + unit || to > keyBytes || (to - from) % unit != 0 || from % unit != 0) {
            snprintf(name, sizeof name, "key %u", j);
            Problem(index, name, dataOffset_ + keyTable + uint64_t(j) * IMAGE_OFFSET_SIZE,
                    "the key's offsets %llu..%llu do not frame a key inside the key area",
                    static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
            previousValid = false;
            continue;
        }
        const KeySpan current{keys + from, to - from - unit};
        // One terminator, at the end of the slot.
        const uint64_t terminator = current.At + current.Length;
        bool ok = (unit == 1 ? d_.Byte(terminator) : d_.Unit(terminator, unit)) == 0;
        // A zero unit inside the slot would mean that the string ends early and leaves bytes no
        // reader of the key would see. The upper bound can only be broken by 4-byte characters,
        // whose values must fit 16 bits.
        for (uint64_t q = 0; ok && q < current.Length; q += unit) {
            const uint32_t u = unit == 1 ? d_.Byte(current.At + q) : d_.Unit(current.At + q, unit);
            if (u == 0 || u > 0xFFFF) ok = false;
        }
        if (!ok) {
            snprintf(name, sizeof name, "key %u", j);
            Problem(index, name, dataOffset_ + current.At, "the key is not one zero-terminated string filling its slot");
            previousValid = false;
            continue;
        }
        QuoteKey(current, unit, name, sizeof name);
        if (utf8) {
            KeyCursor c{&d_, current.At, current.At + current.Length, 1};
            // The body is empty because the units do not matter here; the loop runs the cursor to
            // the end so that Valid covers the whole key.
            for (uint32_t u; c.Next(&u);) {
            }
            if (!c.Valid) {
                Problem(index, name, dataOffset_ + current.At, "the key is not valid UTF-8");
                previousValid = false;
                continue;
            }
        }
        // Compared decoded, so two stored keys that decode alike are caught.
        if (previousValid && CompareKeys(previous, current, unit) >= 0) {
            char before[256];
            QuoteKey(previous, unit, before, sizeof before);
            // Skips the four characters of "key " at the front of the quoted text, leaving just
            // the quotes and what they hold.
            Problem(index, name, dataOffset_ + current.At, "keys out of order: it does not sort after %s", before + 4);
        }
        // An out-of-order key still becomes the reference for the next one, so a single misplaced
        // key does not cause a report for each key after it.
        previous = current;
        previousValid = true;
    }
}

// Tests how a value ends, for the three pairs of content and representation whose form is known.
// Other pairs pass without a test. The caller has already made sure that the size lies inside the
// data area.
void Checker::Value(uint32_t index, const char* key, uint64_t at, uint64_t size, uint32_t content,
                    uint32_t representation) {
    const uint64_t offset = dataOffset_ + at;
    if (content == LEXO_CONTENT_BROAD_NARROWS && representation == LEXO_REPR_SZZ_STRING) {
        // The size test comes first so that the reads before the end cannot fall in front of the
        // value. The shortest list that passes is the two zero bytes alone.
        if (size < 2 || d_.Byte(at + size - 1) != 0 || d_.Byte(at + size - 2) != 0)
            Problem(index, key, offset, "the value (%llu bytes) does not end in the two zero bytes of a string list",
                    static_cast<unsigned long long>(size));
    } else if (content == LEXO_CONTENT_ORTHOGRAPHIC && representation == LEXO_REPR_SZ_STRING) {
        if (size < 1 || d_.Byte(at + size - 1) != 0)
            Problem(index, key, offset, "the value (%llu bytes) does not end in a zero byte",
                    static_cast<unsigned long long>(size));
    } else if (content == LEXO_CONTENT_ORTHOGRAPHIC && representation == LEXO_REPR_WSZ_STRING) {
        // The size must be a whole number of characters, so that the last one read is a real
        // character and not the halves of two.
        if (size < width_ || size % width_ != 0 || d_.Unit(at + size - width_, width_) != 0)
            Problem(index, key, offset, "the value (%llu bytes) is not a wide string ending in a zero character",
                    static_cast<unsigned long long>(size));
    }
}

// Walks the values key by key and returns how many it found, for comparison with the record's
// entry count. An invalid offset, or one outside the data area, ends the walk early with the count
// so far, which can then cause a second report about that count.
uint64_t Checker::Values(uint32_t index, uint64_t keyTable, uint64_t keys, uint64_t dataTable, uint32_t count,
                         uint32_t content, uint32_t representation, bool utf8) {
    const uint32_t keyBytes = d_.U32(keyTable + uint64_t(count) * IMAGE_OFFSET_SIZE);
    const uint64_t b = dataTable + (uint64_t(count) + 1) * IMAGE_OFFSET_SIZE;
    const uint64_t last = Image_Magnitude(d_.U32(dataTable + uint64_t(count) * IMAGE_OFFSET_SIZE));
    // For this pair the size field counts wide characters as 2 bytes each, whatever the image's
    // width.
    const bool wsz = content == LEXO_CONTENT_ORTHOGRAPHIC && representation == LEXO_REPR_WSZ_STRING;
    // Older versions: values unaligned, as both readers of the library take them.
    const uint32_t valueAlign = Image_AlignsValues(version_) ? width_ : 1;
    const uint32_t keyUnit = utf8 ? 1 : width_;
    char name[256];
    uint64_t counted = 0;
    // Carries each key's end to the next key, so that gaps and overlaps between keys are found. It
    // is measured from b, like the offsets.
    uint64_t previousEnd = 1;  // the values start right after the filler byte
    for (uint32_t j = 0; j < count; ++j) {
        const uint64_t doff = dataTable + uint64_t(j) * IMAGE_OFFSET_SIZE;
        const uint32_t raw = d_.U32(doff);
        // The sign tells the two layouts apart: a positive offset leads to one bare value, a
        // negative one to a sequence of values that each carry a size field.
        const int32_t dj = static_cast<int32_t>(raw);
        NameKey(keyTable, keys, keyBytes, j, keyUnit, name, sizeof name);
        // Position 0 is the filler byte, and 0x80000000 is the one negative number without a
        // positive counterpart in 32 bits, so neither can name a place.
        if (dj == 0 || raw == 0x80000000u) {
            Problem(index, name, dataOffset_ + doff, "data offset %d is not a valid offset", dj);
            return counted;
        }
        const uint64_t from = Image_Magnitude(raw);
        const uint64_t to = Image_Magnitude(d_.U32(doff + IMAGE_OFFSET_SIZE));
        if (from != previousEnd)
            Problem(index, name, dataOffset_ + doff, "the values start at 0x%llX, but the values before end at 0x%llX",
                    static_cast<unsigned long long>(dataOffset_ + b + from),
                    static_cast<unsigned long long>(dataOffset_ + b + previousEnd));
        if (to < from || to > last) {
            Problem(index, name, dataOffset_ + doff + IMAGE_OFFSET_SIZE, "data offset past the data area");
            return counted;
        }
        previousEnd = to;
        if (dj > 0) {
            // The value begins at the first aligned position and takes the rest of the key's
            // range. With an alignment of 2 and a range from 0x101 to 0x10A, it starts at 0x102
            // and has 8 bytes.
            const uint64_t at = Image_AlignUp(b + from, valueAlign);
            // Alignment can carry the start past the end of a very short range. The test also
            // keeps b + to - at from wrapping.
            if (at > b + to) {
                Problem(index, name, dataOffset_ + b + from, "the value has no room between its start and its end");
                continue;
            }
            Value(index, name, at, b + to - at, content, representation);
            ++counted;
            continue;
        }
        // Size fields lie on even positions whatever the version; only the bytes of the value
        // follow valueAlign.
        uint64_t q = Image_AlignUp(b + from, 2);
        uint64_t values = 0;
        bool broken = false;
        while (q < b + to) {
            if (q + IMAGE_VALUE_SIZE_FIELD > b + to) {
                Problem(index, name, dataOffset_ + q, "a value's size field runs past the end of the key's values");
                broken = true;
                break;
            }
            const uint64_t stated = d_.U16(q);
            // Converts the stated size to stored bytes. A stated size of 6 means three characters,
            // which take 6 bytes at a width of 2 and 12 bytes at a width of 4.
            const uint64_t bytes = wsz ? stated * width_ / 2 : stated;
            const uint64_t at = Image_AlignUp(q + IMAGE_VALUE_SIZE_FIELD, valueAlign);
            // Once a size is wrong the next field cannot be found, so the rest of this key's
            // values are given up. The walk continues with the next key, whose start comes from
            // the table.
            if (at + bytes > b + to) {
                Problem(index, name, dataOffset_ + q, "value %llu (%llu bytes) runs past the end of the key's values",
                        static_cast<unsigned long long>(values), static_cast<unsigned long long>(bytes));
                broken = true;
                break;
            }
            if (wsz && stated % 2 != 0)
                Problem(index, name, dataOffset_ + q, "value %llu of wide characters has an odd size %llu",
                        static_cast<unsigned long long>(values), static_cast<unsigned long long>(stated));
            Value(index, name, at, bytes, content, representation);
            ++values;
            // Each round moves q past at least one size field, so values of size 0 cannot stall
            // the loop.
            q = Image_AlignUp(at + bytes, 2);
        }
        // The loop ends with q at or past the limit, so a difference means that the padding after
        // the last value crosses into the next key's range. A value that ends on an odd position
        // needs its padding byte inside its own range.
        if (!broken && q != b + to)
            Problem(index, name, dataOffset_ + b + to, "the key's last value runs past the end of its values");
        // A single value has to use the positive form, so the several-value mark with fewer than
        // two values is reported. The values found still go into the count.
        if (!broken && values < 2)
            Problem(index, name, dataOffset_ + doff, "the key is marked as holding several values but holds %llu",
                    static_cast<unsigned long long>(values));
        counted += values;
    }
    return counted;
}

// Collects the facts in a local first, so a failed check leaves the caller's structure untouched.
ResultCode Checker::Run(LexoImageFacts* facts) {
    LexoImageFacts found{};
    if (LocateLayers(&found)) DictionaryData();
    // Reads past the limit do not stop the walk; they set a flag in the reader. Testing it once at
    // the end makes sure that a check which met such a read cannot return LEXO_OK.
    if (d_.Corrupt) Problem(-1, nullptr, dataOffset_ + d_.Limit, "a read ran past the end of the data");
    if (problems_ != 0) return LEXO_E_CORRUPT_BUFFER;
    if (facts != nullptr) *facts = found;
    return LEXO_OK;
}

}  // namespace

// The arguments are tested before any byte is read: a null image and an unknown depth each have
// their own result code. Both facts and report may be null, and reportData is handed to the
// callback unchanged.
extern "C" ResultCode lexo_CheckImage(const void* image, uint64_t size, uint32_t depth, LexoImageFacts* facts,
                                      LexoCheckReport report, void* reportData) {
    if (image == nullptr) return LEXO_E_NULL_POINTER;
    if (depth != LEXO_CHECK_LAYOUT && depth != LEXO_CHECK_DEEP) return LEXO_E_INVALID_ARG;
    Checker checker(static_cast<const unsigned char*>(image), size, depth == LEXO_CHECK_DEEP, report, reportData);
    return checker.Run(facts);
}
