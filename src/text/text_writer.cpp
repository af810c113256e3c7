// The text writer.
#include "text/text_writer.h"

#include <string.h>

#include "binary/byte_order.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"
#include "dctops/dct_ops.h"
#include "dictionary/dct.h"
#include "text/text_format.h"
#include "text/text_walk.h"

namespace {

// Grows an owned buffer to exactly `bytes`; it never shrinks.
ResultCode GrowExactly(RsrcContext* rsrc, void** buffer, uint32_t* capBytes, uint64_t bytes) {
    if (bytes <= *capBytes) return LEXO_OK;
    if (bytes > UINT32_MAX) return LEXO_E_OUT_OF_MEMORY;
    void* block = heap_Realloc(rsrc->Heap, *buffer, static_cast<uint32_t>(bytes));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    *buffer = block;
    *capBytes = static_cast<uint32_t>(bytes);
    return LEXO_OK;
}

// TextWriter_PutBytes for the common case of bytes that fit in the room
// left, without a call.
inline ResultCode Put(TextWriter* writer, const void* bytes, uint32_t count) {
    if (count <= writer->room) {
        memcpy(writer->writePos, bytes, count);
        writer->writePos += count;
        writer->room -= count;
        return LEXO_OK;
    }
    return TextWriter_PutBytes(writer, bytes, count);
}

// ASCII bytes in the stream's encoding: as they are, or widened to 16-bit
// units of the host's order (the same as decoding them as UTF-8).
ResultCode PutAsciiN(TextWriter* writer, const char* s, uint32_t n) {
    if (writer->format == LEXO_TEXT_UTF8) return Put(writer, s, n);
    LexoWChar units[64];
    while (n > 0) {
        const uint32_t k = n < 64 ? n : 64;
        for (uint32_t i = 0; i < k; ++i) units[i] = static_cast<unsigned char>(s[i]);
        ResultCode rc = Put(writer, units, 2 * k);
        if (Lexo_Failed(rc)) return rc;
        s += k;
        n -= k;
    }
    return LEXO_OK;
}

ResultCode PutLineEnd(TextWriter* writer) { return PutAsciiN(writer, TEXT_LINE_END, 2); }

// "key = " before a value.
ResultCode PutKey(TextWriter* writer, const char* key) {
    ResultCode rc = TextWriter_PutAscii(writer, key);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutAscii(writer, TEXT_KEY_SEPARATOR);
    return rc;
}

// What a string holds that quoting cares about, in one pass.
struct Scan {
    uint64_t length = 0;
    uint64_t escapes = 0;  // quotes and backslashes
    bool space = false, tab = false, lf = false, cr = false;
    bool high = false;     // a unit of 0x7F or above: not its own UTF-8 byte
};

template <typename Unit>
Scan ScanText(const Unit* text) {
    Scan sc;
    for (;; ++sc.length) {
        const uint32_t u = static_cast<uint32_t>(text[sc.length]);
        if (u > TEXT_CHAR_BACKSLASH) {
            sc.high |= u >= 0x7F;
            continue;
        }
        if (u == 0) break;
        if (u == TEXT_CHAR_SPACE) sc.space = true;
        else if (u == TEXT_CHAR_QUOTE || u == TEXT_CHAR_BACKSLASH) ++sc.escapes;
        else if (u == TEXT_CHAR_TAB) sc.tab = true;
        else if (u == TEXT_CHAR_LF) sc.lf = true;
        else if (u == TEXT_CHAR_CR) sc.cr = true;
    }
    return sc;
}

// Whether the text goes in quotes: always for a space; for what else ends
// its token outside quotes when that is asked for.
inline bool Encloses(const Scan& sc, bool carry, TextPlace place) {
    return sc.space || (carry && (sc.lf || (place == TEXT_PLACE_KEY_WORD && sc.tab)));
}

template <typename Unit>
ResultCode Quote(TextWriter* writer, const Unit* text, bool carry, TextPlace place, const Unit** out) {
    const Scan sc = ScanText(text);
    const bool enclose = Encloses(sc, carry, place);
    const uint64_t length = sc.length;
    const uint64_t extra = sc.escapes + (enclose ? 2 : 0);
    if (extra == 0) {
        *out = text;
        return LEXO_OK;
    }
    ResultCode rc = GrowExactly(writer->rsrc, &writer->quoteBuf, &writer->quoteCap,
                                (length + extra + 1) * sizeof(Unit));
    if (Lexo_Failed(rc)) return rc;
    Unit* q = static_cast<Unit*>(writer->quoteBuf);
    uint64_t k = 0;
    if (enclose) q[k++] = static_cast<Unit>(TEXT_CHAR_QUOTE);
    for (uint64_t i = 0; i < length; ++i) {
        const Unit u = text[i];
        if (u == static_cast<Unit>(TEXT_CHAR_QUOTE) || u == static_cast<Unit>(TEXT_CHAR_BACKSLASH)) {
            q[k++] = static_cast<Unit>(TEXT_CHAR_BACKSLASH);
        }
        q[k++] = u;
    }
    if (enclose) q[k++] = static_cast<Unit>(TEXT_CHAR_QUOTE);
    q[k] = 0;
    *out = q;
    return LEXO_OK;
}

template <typename Unit>
bool IsSectionSubHeader(const Unit* text, uint64_t length) {
    uint64_t start = 0, end = length;
    while (start < end && TextFormat_IsBlank(static_cast<uint32_t>(text[start]))) ++start;
    while (end > start && TextFormat_IsBlank(static_cast<uint32_t>(text[end - 1]))) --end;
    constexpr uint64_t n = sizeof(TEXT_SECTION_SUBHEADER) - 1;
    if (end - start != n) return false;
    for (uint64_t i = 0; i < n; ++i) {
        if (static_cast<uint32_t>(text[start + i]) != static_cast<unsigned char>(TEXT_SECTION_SUBHEADER[i])) return false;
    }
    return true;
}

template <typename Unit>
bool OnlyBlanks(const Unit* text) {
    for (; *text != 0; ++text) {
        if (!TextFormat_IsBlank(static_cast<uint32_t>(*text))) return false;
    }
    return true;
}

// TextWriter_CheckKeyWord on a key already scanned.
template <typename Unit>
ResultCode CheckScannedKey(const Unit* key, const Scan& sc) {
    if (sc.cr || TextFormat_IsBlank(static_cast<uint32_t>(key[0])) || key[0] == 0) {
        if (sc.cr || OnlyBlanks(key)) return LEXO_E_FORMAT;
    }
    return sc.length >= sizeof(TEXT_SECTION_SUBHEADER) - 1 && IsSectionSubHeader(key, sc.length) ? LEXO_E_FORMAT
                                                                                                   : LEXO_OK;
}

// The key word and its tab in the stream's encoding, into writer->keyLine,
// once per key: every data line of the key starts with these bytes.
ResultCode BuildKeyLine(TextWriter* writer, const LexoWChar* key) {
    const Scan sc = ScanText(key);
    if (Lexo_Failed(CheckScannedKey(key, sc))) return LEXO_E_FORMAT;
    const bool enclose = Encloses(sc, true, TEXT_PLACE_KEY_WORD);
    if (writer->format == LEXO_TEXT_UTF8) {
        // Keys of units below 0x7F are their own UTF-8 bytes: quoted and
        // narrowed in one step.
        if (!sc.high) {
            const uint64_t size = sc.length + sc.escapes + (enclose ? 2 : 0) + 1;
            void* block = writer->keyLine;
            ResultCode rc = GrowExactly(writer->rsrc, &block, &writer->keyLineCap, size);
            writer->keyLine = static_cast<unsigned char*>(block);
            if (Lexo_Failed(rc)) return rc;
            unsigned char* q = writer->keyLine;
            uint32_t k = 0;
            if (enclose) q[k++] = TEXT_CHAR_QUOTE;
            if (sc.escapes == 0) {
                for (uint64_t i = 0; i < sc.length; ++i) q[k++] = static_cast<unsigned char>(key[i]);
            } else {
                for (uint64_t i = 0; i < sc.length; ++i) {
                    const unsigned char u = static_cast<unsigned char>(key[i]);
                    if (u == TEXT_CHAR_QUOTE || u == TEXT_CHAR_BACKSLASH) q[k++] = TEXT_CHAR_BACKSLASH;
                    q[k++] = u;
                }
            }
            if (enclose) q[k++] = TEXT_CHAR_QUOTE;
            q[k++] = TEXT_CHAR_TAB;
            writer->keyLineSize = k;
            return LEXO_OK;
        }
    }
    const LexoWChar* quoted;
    ResultCode rc = Quote(writer, key, true, TEXT_PLACE_KEY_WORD, &quoted);
    if (Lexo_Failed(rc)) return rc;
    uint64_t size;
    if (writer->format == LEXO_TEXT_UTF8) {
        size = Utf8_EncodedLength(quoted);  // the tab takes the terminator's place
    } else {
        size = (uint64_t(Wide_Length(quoted)) + 1) * 2;
    }
    void* block = writer->keyLine;
    rc = GrowExactly(writer->rsrc, &block, &writer->keyLineCap, size);
    writer->keyLine = static_cast<unsigned char*>(block);
    if (Lexo_Failed(rc)) return rc;
    if (writer->format == LEXO_TEXT_UTF8) {
        Utf8_Encode(quoted, reinterpret_cast<char*>(writer->keyLine));
        writer->keyLine[size - 1] = TEXT_CHAR_TAB;
        writer->keyLineSize = uint32_t(size);
    } else {
        memcpy(writer->keyLine, quoted, size - 2);
        const LexoWChar tab = TEXT_CHAR_TAB;
        memcpy(writer->keyLine + size - 2, &tab, 2);
        writer->keyLineSize = uint32_t(size);
    }
    return LEXO_OK;
}

// "//" and the string for each string of the list, up to its first empty
// string or the end of the data.
ResultCode PutSzz(TextWriter* writer, const char* p, const char* end) {
    if (p == end) return LEXO_E_INVALID_ENTRY;
    if (writer->format == LEXO_TEXT_UTF8 && static_cast<uint64_t>(end - p) * 2 + 2 <= writer->room) {
        // The whole value fits in the room left (each string takes at most
        // twice its bytes with its mark): written in place.
        unsigned char* out = writer->writePos;
        const char* q = p;
        while (q < end && *q != 0) {
            const char* zero = static_cast<const char*>(memchr(q, 0, static_cast<size_t>(end - q)));
            if (zero == nullptr) break;
            out[0] = TEXT_SZZ_MARK[0];
            out[1] = TEXT_SZZ_MARK[1];
            memcpy(out + 2, q, static_cast<size_t>(zero - q));
            out += 2 + (zero - q);
            q = zero + 1;
        }
        if (q >= end || *q == 0) {
            const uint32_t n = static_cast<uint32_t>(out - writer->writePos);
            writer->writePos = out;
            writer->room -= n;
            return LEXO_OK;
        }
        // A string not terminated within the data: written as the slow path
        // writes it, up to the refusal.
    }
    while (p < end && *p != 0) {
        const char* zero = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
        if (zero == nullptr) return LEXO_E_INVALID_ENTRY;
        ResultCode rc = PutAsciiN(writer, TEXT_SZZ_MARK, 2);
        if (Lexo_Succeeded(rc)) {
            rc = writer->format == LEXO_TEXT_UTF8 ? Put(writer, p, static_cast<uint32_t>(zero - p))
                                                   : TextWriter_PutNarrow(writer, p);
        }
        if (Lexo_Failed(rc)) return rc;
        p = zero + 1;
    }
    return LEXO_OK;
}

// Two upper-case digits and a space per byte; after 17 bytes, when more
// follow, a backslash ends the line and the next line goes on.
ResultCode PutBinary(TextWriter* writer, const unsigned char* data, uint32_t size) {
    char line[TEXT_BINARY_BREAK_COLUMN + TEXT_BINARY_PAIR_WIDTH + 3];
    uint32_t used = 0;
    for (uint32_t i = 0; i < size; ++i) {
        if (used > TEXT_BINARY_BREAK_COLUMN) {
            line[used++] = TEXT_CONTINUATION[0];
            line[used++] = TEXT_LINE_END[0];
            line[used++] = TEXT_LINE_END[1];
            ResultCode rc = PutAsciiN(writer, line, used);
            if (Lexo_Failed(rc)) return rc;
            used = 0;
        }
        line[used++] = TEXT_HEX_DIGITS[data[i] >> 4];
        line[used++] = TEXT_HEX_DIGITS[data[i] & 15];
        line[used++] = ' ';
    }
    return PutAsciiN(writer, line, used);
}

ResultCode PutWsz(TextWriter* writer, const void* data, uint32_t size) {
    const uint32_t units = size / 2;
    if (units == 0) return LEXO_E_INVALID_ENTRY;
    const LexoWChar* text = static_cast<const LexoWChar*>(data);
    // Data that does not lie on a unit boundary (a read-only image may place
    // it anywhere) is read through an aligned copy.
    if (reinterpret_cast<uintptr_t>(data) % alignof(LexoWChar) != 0) {
        void* block = writer->wideBuf;
        uint32_t capBytes = writer->wideCap * 2;
        ResultCode rc = GrowExactly(writer->rsrc, &block, &capBytes, uint64_t(units) * 2);
        writer->wideBuf = static_cast<LexoWChar*>(block);
        writer->wideCap = capBytes / 2;
        if (Lexo_Failed(rc)) return rc;
        memcpy(writer->wideBuf, data, uint64_t(units) * 2);
        text = writer->wideBuf;
    }
    uint32_t i = 0;
    while (i < units && text[i] != 0) ++i;
    if (i == units) return LEXO_E_INVALID_ENTRY;
    const LexoWChar* quoted;
    ResultCode rc = TextWriter_QuoteWideFor(writer, text, TEXT_PLACE_VALUE, &quoted);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutWide(writer, quoted);
    return rc;
}

ResultCode PutSz(TextWriter* writer, const void* data, uint32_t size) {
    if (size == 0 || memchr(data, 0, size) == nullptr) return LEXO_E_INVALID_ENTRY;
    const char* quoted;
    ResultCode rc = TextWriter_QuoteNarrowFor(writer, static_cast<const char*>(data), TEXT_PLACE_VALUE, &quoted);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutNarrow(writer, quoted);
    return rc;
}

// Header lines: "[Header]", then Name and Description as they are.
ResultCode PutHeader(TextWriter* writer, const DctInfo* info) {
    if (info->Name != nullptr && Lexo_Failed(TextWriter_CheckLineValue(info->Name))) return LEXO_E_FORMAT;
    if (info->Description != nullptr && Lexo_Failed(TextWriter_CheckLineValue(info->Description))) {
        return LEXO_E_FORMAT;
    }
    ResultCode rc = TextWriter_PutAscii(writer, TEXT_SECTION_HEADER);
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    const char* keys[2] = {TEXT_KEY_NAME, TEXT_KEY_DESCRIPTION};
    const LexoWChar* values[2] = {info->Name, info->Description};
    for (int i = 0; i < 2 && Lexo_Succeeded(rc); ++i) {
        if (values[i] == nullptr) continue;
        rc = PutKey(writer, keys[i]);
        if (Lexo_Succeeded(rc)) rc = TextWriter_PutWide(writer, values[i]);
        if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    }
    return rc;
}

// The whole data line of a pronunciation list in a UTF-8 stream, when it
// fits in the room left: key word, "//" and each string, line end, checked
// and copied in one pass and handed to the buffer only once complete, so a
// refusal leaves nothing of the line behind. False when the line must go
// the general way (it may not fit, or a string is not terminated within
// the data); otherwise *rc is the line's result.
bool PutPronunciationLine(TextWriter* writer, const DctEntry& e, ResultCode* rc) {
    if (writer->format != LEXO_TEXT_UTF8 || e.Content != LEXO_CONTENT_BROAD_NARROWS ||
        e.Representation != LEXO_REPR_SZZ_STRING || e.DataSize == 0) {
        return false;
    }
    if (uint64_t(writer->keyLineSize) + uint64_t(e.DataSize) * 2 + 2 > writer->room) return false;
    unsigned char* out = writer->writePos;
    memcpy(out, writer->keyLine, writer->keyLineSize);
    out += writer->keyLineSize;
    const unsigned char* q = static_cast<const unsigned char*>(e.Data);
    const unsigned char* end = q + e.DataSize;
    while (q < end && *q != 0) {
        *out++ = TEXT_SZZ_MARK[0];
        *out++ = TEXT_SZZ_MARK[1];
        for (;;) {
            if (q == end) return false;
            const unsigned char c = *q;
            // Phonemes are printable: one test passes nearly every byte.
            if (c > TEXT_CHAR_CR) {
                *out++ = c;
                ++q;
                continue;
            }
            if (c == 0) break;
            if (c == TEXT_CHAR_LF || c == TEXT_CHAR_CR) {
                // Cannot be read back; a string without its zero is left
                // to the general way's own refusal.
                if (memchr(q, 0, static_cast<size_t>(end - q)) == nullptr) return false;
                *rc = LEXO_E_FORMAT;
                return true;
            }
            *out++ = c;
            ++q;
        }
        ++q;  // past the string's zero
    }
    *out++ = TEXT_LINE_END[0];
    *out++ = TEXT_LINE_END[1];
    const uint32_t n = static_cast<uint32_t>(out - writer->writePos);
    writer->writePos = out;
    writer->room -= n;
    *rc = LEXO_OK;
    return true;
}

// One key of the walk: a data line per entry, each with the key word. The
// key word is refused before any of its lines is written, and each value
// before its own line.
ResultCode PutKeyEntries(TextWriter* writer, const LexoWChar* key, const DctEntry* entries, uint32_t count) {
    if (count == 0) return LEXO_OK;
    // Refuses the key word (TextWriter_CheckKeyWord) before building it.
    ResultCode rc = BuildKeyLine(writer, key);
    for (uint32_t i = 0; i < count && Lexo_Succeeded(rc); ++i) {
        const DctEntry& e = entries[i];
        if (PutPronunciationLine(writer, e, &rc)) continue;
        rc = TextWriter_CheckValue(writer, e.Content, e.Representation, e.Data, e.DataSize);
        if (Lexo_Succeeded(rc)) rc = Put(writer, writer->keyLine, writer->keyLineSize);
        if (Lexo_Succeeded(rc)) rc = TextWriter_PutValue(writer, e.Content, e.Representation, e.Data, e.DataSize);
    }
    return rc;
}

// The walk over every key, in the order an iterator of the writer's own
// would take, read in place (text_walk.h).
ResultCode PutEntries(TextWriter* writer, Dct* dct) {
    TextWalk walk;
    ResultCode rc = TextWalk_Open(&walk, writer->rsrc, dct);
    // A sub-header is written with the first key that has entries, so that
    // a key reported with none cannot lose its sub-dictionary's block.
    bool subHeaderDue = false;
    while (Lexo_Succeeded(rc) && !walk.ended) {
        rc = TextWalk_Read(&walk);
        if (Lexo_Failed(rc)) break;
        if (walk.newSubDct != 0) subHeaderDue = true;
        walk.newSubDct = 0;
        if (walk.count != 0 && subHeaderDue) {
            rc = TextWriter_PutSubHeader(writer, &walk.entries[0]);
            if (Lexo_Failed(rc)) break;
            subHeaderDue = false;
        }
        rc = PutKeyEntries(writer, walk.key, walk.entries, walk.count);
        if (Lexo_Failed(rc)) break;
        rc = TextWalk_Next(&walk);
    }
    TextWalk_Close(&walk);
    return rc;
}

}  // namespace

ResultCode TextWriter_Init(TextWriter* writer, RsrcContext* rsrc, WriteStream write, int32_t format,
                           void* streamData, uint32_t* result) {
    memset(writer, 0, sizeof(*writer));
    writer->write = write;
    writer->format = format;
    writer->streamData = streamData;
    writer->result = result;
    writer->rsrc = rsrc;
    writer->buffer = static_cast<unsigned char*>(heap_Alloc(rsrc->Heap, TEXT_CHUNK_SIZE));
    if (writer->buffer == nullptr) return LEXO_E_OUT_OF_MEMORY;
    writer->writePos = writer->buffer;
    writer->room = TEXT_CHUNK_SIZE;
    // 16-bit units go out in the host's byte order, so only that order can
    // be written.
    const uint32_t little = HostIsLittleEndian();
    const bool supported = format == LEXO_TEXT_UTF8 || (format == LEXO_TEXT_UTF16LE && little) ||
                           (format == LEXO_TEXT_UTF16BE && !little);
    if (!supported) {
        heap_Free(rsrc->Heap, writer->buffer);
        writer->buffer = nullptr;
        return LEXO_E_NOT_SUPPORTED;
    }
    return LEXO_OK;
}

ResultCode TextWriter_Close(TextWriter* writer) {
    ResultCode rc = LEXO_OK;
    if (writer->streamFailed) {
        // The piece the callback refused is lost to the host; handing over
        // what came after it would leave a gap in its text.
        rc = LEXO_E_WRITESTREAM;
    } else if (writer->buffer != nullptr) {
        const uint32_t rv = writer->write(writer->streamData, writer->buffer, TEXT_CHUNK_SIZE - writer->room);
        *writer->result = rv;
        if (rv != 0) rc = LEXO_E_WRITESTREAM;
    }
    void* heap = writer->rsrc->Heap;
    heap_Free(heap, writer->narrowBuf);
    heap_Free(heap, writer->wideBuf);
    heap_Free(heap, writer->quoteBuf);
    heap_Free(heap, writer->keyLine);
    heap_Free(heap, writer->buffer);
    writer->narrowBuf = nullptr;
    writer->wideBuf = nullptr;
    writer->quoteBuf = nullptr;
    writer->keyLine = nullptr;
    writer->buffer = nullptr;
    writer->narrowCap = writer->wideCap = writer->quoteCap = writer->keyLineCap = writer->keyLineSize = 0;
    return rc;
}

ResultCode TextWriter_PutBytes(TextWriter* writer, const void* bytes, uint32_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (count > writer->room) {
        if (writer->streamFailed) return LEXO_E_WRITESTREAM;
        memcpy(writer->writePos, p, writer->room);
        p += writer->room;
        count -= writer->room;
        writer->writePos += writer->room;
        writer->room = 0;
        const uint32_t rv = writer->write(writer->streamData, writer->buffer, TEXT_CHUNK_SIZE);
        *writer->result = rv;
        if (rv != 0) {
            writer->streamFailed = 1;
            return LEXO_E_WRITESTREAM;
        }
        writer->writePos = writer->buffer;
        writer->room = TEXT_CHUNK_SIZE;
    }
    memcpy(writer->writePos, p, count);
    writer->writePos += count;
    writer->room -= count;
    return LEXO_OK;
}

ResultCode TextWriter_PutNarrow(TextWriter* writer, const char* s) {
    if (writer->format == LEXO_TEXT_UTF8) return Put(writer, s, static_cast<uint32_t>(strlen(s)));
    if (!Utf8_IsValid(s)) return LEXO_E_INVALID_CHAR;
    const uint32_t n = Utf8_DecodedLength(s);
    void* block = writer->wideBuf;
    uint32_t capBytes = writer->wideCap * 2;
    ResultCode rc = GrowExactly(writer->rsrc, &block, &capBytes, uint64_t(n) * 2);
    writer->wideBuf = static_cast<LexoWChar*>(block);
    writer->wideCap = capBytes / 2;
    if (Lexo_Failed(rc)) return rc;
    Utf8_Decode(s, writer->wideBuf);
    // The reader turns the units back into bytes with the same codec: bytes
    // in another form than the one it writes (or decoding to U+0000, which
    // ends the string) would come back changed.
    const uint32_t bytes = static_cast<uint32_t>(strlen(s)) + 1;
    if (Wide_Length(writer->wideBuf) != n - 1 || Utf8_EncodedLength(writer->wideBuf) != bytes) {
        return LEXO_E_INVALID_CHAR;
    }
    block = writer->narrowBuf;
    rc = GrowExactly(writer->rsrc, &block, &writer->narrowCap, bytes);
    writer->narrowBuf = static_cast<char*>(block);
    if (Lexo_Failed(rc)) return rc;
    Utf8_Encode(writer->wideBuf, writer->narrowBuf);
    if (memcmp(writer->narrowBuf, s, bytes) != 0) return LEXO_E_INVALID_CHAR;
    return Put(writer, writer->wideBuf, 2 * (n - 1));
}

ResultCode TextWriter_PutWide(TextWriter* writer, const LexoWChar* w) {
    if (writer->format != LEXO_TEXT_UTF8) return Put(writer, w, 2 * Wide_Length(w));
    const uint32_t n = Utf8_EncodedLength(w);
    void* block = writer->narrowBuf;
    ResultCode rc = GrowExactly(writer->rsrc, &block, &writer->narrowCap, n);
    writer->narrowBuf = static_cast<char*>(block);
    if (Lexo_Failed(rc)) return rc;
    Utf8_Encode(w, writer->narrowBuf);
    return Put(writer, writer->narrowBuf, n - 1);
}

ResultCode TextWriter_PutAscii(TextWriter* writer, const char* s) {
    return PutAsciiN(writer, s, static_cast<uint32_t>(strlen(s)));
}

ResultCode TextWriter_QuoteNarrow(TextWriter* writer, const char* text, const char** out) {
    return Quote(writer, text, false, TEXT_PLACE_VALUE, out);
}

ResultCode TextWriter_QuoteWide(TextWriter* writer, const LexoWChar* text, const LexoWChar** out) {
    return Quote(writer, text, false, TEXT_PLACE_VALUE, out);
}

ResultCode TextWriter_QuoteNarrowFor(TextWriter* writer, const char* text, TextPlace place, const char** out) {
    return Quote(writer, text, true, place, out);
}

ResultCode TextWriter_QuoteWideFor(TextWriter* writer, const LexoWChar* text, TextPlace place,
                                   const LexoWChar** out) {
    return Quote(writer, text, true, place, out);
}

ResultCode TextWriter_CheckKeyWord(const LexoWChar* key) { return CheckScannedKey(key, ScanText(key)); }

ResultCode TextWriter_CheckValue(const TextWriter* writer, uint32_t content, uint32_t representation,
                                 const void* data, uint32_t size) {
    if (!TextFormat_Allows(content, representation)) return LEXO_OK;
    if (representation == LEXO_REPR_SZ_STRING) {
        if (size == 0 || memchr(data, 0, size) == nullptr) return LEXO_OK;
        return ScanText(static_cast<const char*>(data)).cr ? LEXO_E_FORMAT : LEXO_OK;
    }
    if (representation == LEXO_REPR_SZZ_STRING) {
        // The strings the writer puts out: up to the first empty one, or
        // up to a string not terminated within the data (the writer's own
        // refusal).
        const unsigned char* p = static_cast<const unsigned char*>(data);
        bool start = true;
        uint32_t i = 0;
        for (;;) {
            // Eight bytes at a time while none is a zero, LF or CR (none
            // below 0x0E); phonemes are printable, so that is nearly all.
            while (size - i >= 8) {
                uint64_t word;
                memcpy(&word, p + i, 8);
                constexpr uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
                if (((word - ones * (TEXT_CHAR_CR + 1)) & ~word & highs) != 0) break;
                start = false;
                i += 8;
            }
            const uint32_t stop = size - i >= 8 ? i + 8 : size;
            if (i == stop) return LEXO_OK;
            for (; i < stop; ++i) {
                const unsigned char b = p[i];
                if (b > TEXT_CHAR_CR) {
                    start = false;
                    continue;
                }
                if (b == 0) {
                    if (start) return LEXO_OK;
                    start = true;
                    continue;
                }
                start = false;
                if (b == TEXT_CHAR_LF || b == TEXT_CHAR_CR) {
                    // Refused only if the string is written at all: it must
                    // be terminated within the data.
                    return memchr(p + i, 0, size - i) != nullptr ? LEXO_E_FORMAT : LEXO_OK;
                }
            }
        }
    }
    if (representation == LEXO_REPR_WSZ_STRING) {
        const uint32_t units = size / 2;
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        for (uint32_t i = 0; i < units; ++i) {
            LexoWChar u;
            memcpy(&u, bytes + 2 * i, 2);
            if (u == 0) return LEXO_OK;
            if (u == TEXT_CHAR_CR) return LEXO_E_FORMAT;
        }
        return LEXO_OK;
    }
    (void)writer;
    return LEXO_OK;
}

ResultCode TextWriter_CheckLineValue(const char* value, uint32_t maxBytes) {
    for (uint32_t i = 0; i < maxBytes && value[i] != 0; ++i) {
        if (value[i] == TEXT_CHAR_LF || value[i] == TEXT_CHAR_CR) return LEXO_E_FORMAT;
    }
    return LEXO_OK;
}

ResultCode TextWriter_CheckLineValue(const LexoWChar* value) {
    const Scan sc = ScanText(value);
    return sc.lf || sc.cr ? LEXO_E_FORMAT : LEXO_OK;
}

ResultCode TextWriter_PutSubHeader(TextWriter* writer, const DctEntry* e) {
    if ((e->Language != nullptr && Lexo_Failed(TextWriter_CheckLineValue(e->Language, UINT32_MAX))) ||
        (e->Model != nullptr &&
         Lexo_Failed(TextWriter_CheckLineValue(reinterpret_cast<const char*>(e->Model), TEXT_MODEL_SIZE))) ||
        (e->Engine != nullptr && Lexo_Failed(TextWriter_CheckLineValue(e->Engine, UINT32_MAX)))) {
        return LEXO_E_FORMAT;
    }
    ResultCode rc = PutLineEnd(writer);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutAscii(writer, TEXT_SECTION_SUBHEADER);
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);

    // The model block up to its first zero byte, never more than its 128 bytes.
    char model[TEXT_MODEL_SIZE + 1];
    if (e->Model != nullptr) {
        uint32_t n = 0;
        while (n < TEXT_MODEL_SIZE && e->Model[n] != 0) ++n;
        memcpy(model, e->Model, n);
        model[n] = 0;
    }
    const char* keys[3] = {TEXT_KEY_LANGUAGE, TEXT_KEY_MODEL, TEXT_KEY_ENGINE};
    const char* values[3] = {e->Language, e->Model != nullptr ? model : nullptr, e->Engine};
    for (int i = 0; i < 3 && Lexo_Succeeded(rc); ++i) {
        if (values[i] == nullptr) continue;
        rc = PutKey(writer, keys[i]);
        if (Lexo_Succeeded(rc)) rc = TextWriter_PutNarrow(writer, values[i]);
        if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    }

    if (Lexo_Succeeded(rc)) rc = PutKey(writer, TEXT_KEY_CONTENT);
    if (Lexo_Failed(rc)) return rc;
    const char* contentName = TextFormat_ContentName(e->Content);
    if (contentName == nullptr) return LEXO_E_NOT_SUPPORTED;
    rc = TextWriter_PutAscii(writer, contentName);
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);

    if (Lexo_Succeeded(rc)) rc = PutKey(writer, TEXT_KEY_REPRESENTATION);
    if (Lexo_Failed(rc)) return rc;
    const char* reprName = TextFormat_RepresentationName(e->Representation);
    if (reprName == nullptr) return LEXO_E_FORMAT;
    rc = TextWriter_PutAscii(writer, reprName);
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);

    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutAscii(writer, TEXT_SECTION_DATA);
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    return rc;
}

ResultCode TextWriter_PutValue(TextWriter* writer, uint32_t content, uint32_t representation, const void* data,
                               uint32_t size) {
    ResultCode rc;
    switch (content) {
        case LEXO_CONTENT_BROAD_NARROWS:
            if (representation != LEXO_REPR_SZZ_STRING) return LEXO_E_FORMAT;
            rc = PutSzz(writer, static_cast<const char*>(data), static_cast<const char*>(data) + size);
            break;
        case LEXO_CONTENT_USERWORDS:
        case LEXO_CONTENT_SPEECHUNITS:
            if (representation != LEXO_REPR_BINARY) return LEXO_E_FORMAT;
            rc = PutBinary(writer, static_cast<const unsigned char*>(data), size);
            break;
        case LEXO_CONTENT_ORTHOGRAPHIC:
            if (representation == LEXO_REPR_SZ_STRING) {
                rc = PutSz(writer, data, size);
            } else if (representation == LEXO_REPR_WSZ_STRING) {
                rc = PutWsz(writer, data, size);
            } else {
                return LEXO_E_FORMAT;
            }
            break;
        default: return LEXO_E_NOT_SUPPORTED;
    }
    if (Lexo_Succeeded(rc)) rc = PutLineEnd(writer);
    return rc;
}

ResultCode TextWriter_Run(SafeHandle dct, HostInstance instance, WriteStream write, int32_t format, void* streamData,
                          uint32_t* result) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    TextWriter writer;
    rc = TextWriter_Init(&writer, rsrc, write, format, streamData, result);
    if (Lexo_Failed(rc)) return rc;

    DctInfo info;
    rc = lexo_DctGetInfo(dct, &info);
    if (Lexo_Succeeded(rc)) {
        rc = PutHeader(&writer, &info);
        const ResultCode freed = lexo_DctFreeInfo(dct, &info);
        if (Lexo_Succeeded(rc)) rc = freed;
    }
    if (Lexo_Succeeded(rc)) {
        // lexo_DctWriteStream holds the dictionary shared; this hold within
        // it gives the record to walk.
        DctHold hold(dct, HoldMode::Shared);
        rc = hold.Held() ? PutEntries(&writer, hold.Get()) : hold.Result();
    }
    const ResultCode closed = TextWriter_Close(&writer);
    return Lexo_Failed(rc) ? rc : closed;
}
