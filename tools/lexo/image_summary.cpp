/*
 * Turns the raw bytes of an image into a report in two stages: the component's check runs first,
 * and only an image that passes it is read again here for its layers and sub-dictionary records.
 * Locate finds where the dictionary data starts, Summarise reads the header and records from
 * there, and a deep examination ends with CrossCount, which relies on the records Summarise
 * stored. All reads of the data go through an ImageReader set to the byte order and scrambling
 * that the check reported. LooksLikeImage stands apart as a quick test of the first four bytes.
 */
#include "image_summary.h"

#include <lexo/lexo_check.h>

#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "binary/image_format.h"
#include "unicode.h"

namespace lexo_tool {

namespace {

// Callback for lexo_CheckImage; data must point to the report's problems vector. The text is
// copied into a std::string.
void Collect(void* data, const char* problem) { static_cast<std::vector<std::string>*>(data)->push_back(problem); }

// The dictionary data of an image that passed the check, located again:
// the check tells what the image is, this finds where its parts start.
ImageLayers Locate(const unsigned char* data, size_t size, const LexoImageFacts& facts) {
    ImageLayers l;
    l.scrambled = facts.Scrambled != 0;
    l.bigEndian = facts.BigEndian != 0;
    l.charWidth = facts.CharWidth;
    l.native = facts.OpensHere != 0;
    l.imageSize = facts.Size;
    ImageReader file;
    file.Base = data;
    file.Limit = size;
    file.BigEndian = false;
    uint64_t inner = 0;
    // The second operand switches the reader to big-endian before it retries, so the type word is
    // tested in both orders. If neither matches there is no container, and inner stays 0.
    if (file.U32(CONTAINER_TYPE) == IMAGE_CONTAINER_TYPE ||
        (file.BigEndian = true, file.U32(CONTAINER_TYPE) == IMAGE_CONTAINER_TYPE)) {
        l.container = true;
        const bool hostBig = ImageReader_Native(nullptr, 0).BigEndian;
        file.BigEndian = hostBig;
        // The mark reads as 1 only in the writer's byte order; read the wrong way round, the
        // 16-bit value would be 256. The size, alignment and sub-block fields below depend on this
        // choice.
        if (file.U16(CONTAINER_ORDER_MARK) != 1) file.BigEndian = !hostBig;
        l.containerSwapped = file.BigEndian != hostBig;
        l.containerSize = file.U32(CONTAINER_SIZE);
        uint32_t alignment = file.U16(CONTAINER_ALIGNMENT);
        // A declared alignment of 0 counts as 1, meaning no padding.
        if (alignment == 0) alignment = 1;
        // Walks the sub-blocks: the id is at pos, the size 4 bytes later, and the contents follow
        // the padded sub-header. The size is padded too before stepping on, so with alignment 8 a
        // 13-byte block takes up 16.
        for (uint64_t pos = Image_AlignUp(CONTAINER_HEADER_SIZE, alignment); file.Fits(pos, CONTAINER_SUB_HEADER_SIZE);) {
            const uint64_t start = pos + Image_AlignUp(CONTAINER_SUB_HEADER_SIZE, alignment);
            if (file.U32(pos) == IMAGE_SUB_BLOCK_ID) {
                inner = start;
                break;
            }
            pos = start + Image_AlignUp(file.U32(pos + 4), alignment);
        }
    }
    // The length test must come first, as it keeps memcmp within the buffer.
    l.enveloped = inner + 4 <= size && (std::memcmp(data + inner, ENVELOPE_MAGIC_SCRAMBLED, 4) == 0 ||
                                        std::memcmp(data + inner, ENVELOPE_MAGIC_OPEN, 4) == 0);
    l.dataOffset = static_cast<size_t>(inner + (l.enveloped ? ENVELOPE_HEADER_SIZE : 0));
    ImageReader d;
    d.Base = data + l.dataOffset;
    // The declared data size is not known yet, so the limit is the rest of the file; DataReader
    // narrows it to dataSize afterwards.
    d.Limit = size - l.dataOffset;
    d.BigEndian = l.bigEndian;
    d.Scrambled = l.scrambled;
    l.formatVersion = Image_Version(d.U32(HEADER_FORMAT));
    l.dataSize = d.U32(HEADER_DATA_SIZE);
    return l;
}

// The reader over the dictionary data of a checked image.
ImageReader DataReader(const unsigned char* data, const ImageLayers& l) {
    ImageReader d;
    d.Base = data + l.dataOffset;
    d.Limit = l.dataSize;
    d.BigEndian = l.bigEndian;
    d.Scrambled = l.scrambled;
    return d;
}

// Reads a zero-terminated wide string, first aligning *pos to the unit width, and leaves *pos just
// past the terminator. With width 2 and *pos 5, a two-character string occupies 6 to 9, its
// terminator 10, and *pos ends at 12. A unit read when the reader has become Corrupt is dropped
// and ends the string.
std::u16string Wide(ImageReader& d, uint64_t* pos, uint32_t width) {
    *pos = Image_AlignUp(*pos, width);
    std::u16string out;
    for (uint32_t u; (u = d.Unit(*pos, width)) != 0 && !d.Corrupt; *pos += width) out.push_back(static_cast<char16_t>(u));
    *pos += width;
    return out;
}

// Like Wide, but for bytes and without alignment: a two-byte string at 10 leaves *pos at 13.
std::string Narrow(ImageReader& d, uint64_t* pos) {
    std::string out;
    for (uint8_t b; (b = d.Byte(*pos)) != 0 && !d.Corrupt; ++*pos) out.push_back(static_cast<char>(b));
    ++*pos;
    return out;
}

// The header, its strings and every sub-dictionary record.
ImageModel Summarise(const unsigned char* data, const ImageLayers& l) {
    ImageReader d = DataReader(data, l);
    ImageModel m;
    m.keyCount = d.U32(HEADER_KEY_COUNT);
    m.entryCount = d.U32(HEADER_ENTRY_COUNT);
    m.subDctCount = d.U32(HEADER_SUB_DCT_COUNT);
    uint64_t pos = IMAGE_HEADER_SIZE;
    m.name = Wide(d, &pos, l.charWidth);
    m.description = Wide(d, &pos, l.charWidth);
    // The strings lie one after another, so the table position below is right only if exactly the
    // strings this version has are read.
    if (Image_HasExtraInfo(l.formatVersion)) m.extraInfo = Wide(d, &pos, l.charWidth);
    const uint64_t table = Image_AlignUp(pos, IMAGE_TABLE_ALIGN);
    const uint64_t tableEnd = table + uint64_t(m.subDctCount) * IMAGE_OFFSET_SIZE;
    for (uint32_t i = 0; i < m.subDctCount; ++i) {
        // Offsets in the table count from its end, not from the start of the data. The 64-bit
        // products keep a large count from wrapping.
        const uint64_t start = tableEnd + d.U32(table + uint64_t(i) * IMAGE_OFFSET_SIZE);
        ImageSubDct s;
        // Stored as a file offset; CrossCount subtracts dataOffset to get back to the reader's
        // positions.
        s.offset = static_cast<size_t>(l.dataOffset + start);
        s.blockSize = d.U32(start + RECORD_BLOCK_SIZE);
        s.keyEncoding = d.U32(start + RECORD_KEY_ENCODING);
        s.content = d.U32(start + RECORD_CONTENT);
        s.representation = d.U32(start + RECORD_REPRESENTATION);
        s.pos = static_cast<int32_t>(d.U32(start + RECORD_POS));
        s.hasLanguage = d.U32(start + RECORD_HAS_LANGUAGE) != 0;
        s.hasModel = d.U32(start + RECORD_HAS_MODEL) != 0;
        s.hasEngine = d.U32(start + RECORD_HAS_ENGINE) != 0;
        s.keyCount = d.U32(start + RECORD_KEY_COUNT);
        s.entryCount = d.U32(start + RECORD_ENTRY_COUNT);
        // Language, model and engine follow the fixed record in this order, each present only if
        // its flag is set.
        uint64_t p = start + IMAGE_RECORD_SIZE;
        if (s.hasLanguage) s.language = Narrow(d, &p);
        if (s.hasModel) {
            // The model is copied by length, since its raw bytes may include zeros.
            for (uint32_t j = 0; j < IMAGE_MODEL_SIZE; ++j) s.model.push_back(static_cast<char>(d.Byte(p + j)));
            p += IMAGE_MODEL_SIZE;
        }
        if (s.hasEngine) s.engine = Narrow(d, &p);
        m.subDcts.push_back(s);
    }
    return m;
}

// The keys of all sub-dictionaries, decoded, counted once each: the
// header's key count must match. The component's check bounds each
// sub-dictionary alone; this count spans them.
void CrossCount(const unsigned char* data, const ImageLayers& l, ImageReport* report) {
    ImageReader d = DataReader(data, l);
    const uint32_t n = d.U32(HEADER_SUB_DCT_COUNT);
    std::unordered_set<std::u16string> keys;
    for (uint32_t i = 0; i < n; ++i) {
        // Summarise filled subDcts from the same header count, so i stays in range.
        const ImageSubDct& s = report->model.subDcts[i];
        const uint64_t start = s.offset - l.dataOffset;
        uint64_t p = start + IMAGE_RECORD_SIZE;
        // Called only to move p past the string; the result is dropped.
        if (s.hasLanguage) Narrow(d, &p);
        if (s.hasModel) p += IMAGE_MODEL_SIZE;
        if (s.hasEngine) Narrow(d, &p);
        const uint64_t keyTable = Image_AlignUp(p, IMAGE_TABLE_ALIGN);
        // The key table has one entry more than there are keys, and key offsets count from its
        // end. With 3 keys, 4-byte entries and the table at 100, the area starts at 116.
        const uint64_t area = keyTable + (uint64_t(s.keyCount) + 1) * IMAGE_OFFSET_SIZE;
        for (uint32_t j = 0; j < s.keyCount; ++j) {
            uint64_t at = area + d.U32(keyTable + uint64_t(j) * IMAGE_OFFSET_SIZE);
            // Both encodings end up as UTF-16, so a key stored wide in one sub-dictionary and as
            // UTF-8 in another counts once.
            if (s.keyEncoding != KEYS_UTF8) {
                keys.insert(Wide(d, &at, l.charWidth));
            } else {
                const std::string bytes = Narrow(d, &at);
                keys.insert(DecodeLexoUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
            }
        }
    }
    if (keys.size() != report->model.keyCount) {
        char offset[32];
        snprintf(offset, sizeof offset, "offset 0x%zX: ", l.dataOffset + HEADER_KEY_COUNT);
        // Unlike a failed check, this problem leaves the report's layers and model filled in.
        report->problems.push_back(std::string(offset) + "the header counts " + std::to_string(report->model.keyCount) +
                                   " keys, the sub-dictionaries hold " + std::to_string(keys.size()) +
                                   " distinct keys");
    }
}

}  // namespace

bool LooksLikeImage(const unsigned char* data, size_t size) {
    // Both the word read and the magic comparisons need four bytes.
    if (size < 4) return false;
    ImageReader r;
    r.Base = data;
    r.Limit = size;
    for (bool big : {false, true}) {
        r.BigEndian = big;
        const uint32_t word = r.U32(0);
        if (word == IMAGE_CONTAINER_TYPE) return true;
        const uint32_t format = Image_FormatByte(word);
        // The order flag in the format byte must agree with the order in which the word was read;
        // a format byte of 0 passes in either.
        const uint32_t order = big ? FORMAT_BIG_ENDIAN : FORMAT_LITTLE_ENDIAN;
        if (Image_VersionKnown(Image_Version(word)) &&
            (format == 0 || format == (order | FORMAT_CHAR2) || format == (order | FORMAT_CHAR4)))
            return true;
    }
    return std::memcmp(data, ENVELOPE_MAGIC_SCRAMBLED, 4) == 0 || std::memcmp(data, ENVELOPE_MAGIC_OPEN, 4) == 0;
}

ImageReport ExamineImage(const unsigned char* data, size_t size, uint32_t depth) {
    ImageReport report;
    LexoImageFacts facts{};
    if (lexo_CheckImage(data, size, depth, &facts, Collect, &report.problems) != LEXO_OK) {
        // Callers can tell failure by a non-empty problems list, so a failure without any message
        // gets one here.
        if (report.problems.empty()) report.problems.push_back("the image check failed");
        return report;
    }
    report.layers = Locate(data, size, facts);
    report.model = Summarise(data, report.layers);
    if (depth == LEXO_CHECK_DEEP) CrossCount(data, report.layers, &report);
    return report;
}

const char* ContentName(uint32_t content) {
    // Indexed by the content value, so the order of the names matters.
    static const char* const names[] = {"LEXO_CONTENT_BROAD_NARROWS", "LEXO_CONTENT_USERWORDS",
                                        "LEXO_CONTENT_ORTHOGRAPHIC", "LEXO_CONTENT_SPEECHUNITS"};
    return content < 4 ? names[content] : nullptr;
}

const char* RepresentationName(uint32_t representation) {
    static const char* const names[] = {"LEXO_REPR_SZZ_STRING", "LEXO_REPR_BINARY", "LEXO_REPR_SZ_STRING",
                                        "LEXO_REPR_WSZ_STRING"};
    return representation < 4 ? names[representation] : nullptr;
}

}  // namespace lexo_tool
