// The text writer.
#include "text/text_writer.h"

#include <string.h>

#include "binary/byte_order.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"
#include "dctops/dct_ops.h"
#include "iterator/dct_iter.h"
#include "text/text_format.h"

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

// ASCII bytes in the stream's encoding: as they are, or widened to 16-bit
// units of the host's order (the same as decoding them as UTF-8).
ResultCode PutAsciiN(TextWriter* writer, const char* s, uint32_t n) {
    if (writer->format == LEXO_TEXT_UTF8) return TextWriter_PutBytes(writer, s, n);
    LexoWChar units[64];
    while (n > 0) {
        const uint32_t k = n < 64 ? n : 64;
        for (uint32_t i = 0; i < k; ++i) units[i] = static_cast<unsigned char>(s[i]);
        ResultCode rc = TextWriter_PutBytes(writer, units, 2 * k);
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

template <typename Unit>
ResultCode Quote(TextWriter* writer, const Unit* text, const Unit** out) {
    bool hasSpace = false;
    uint64_t extra = 0;
    uint64_t length = 0;
    for (; text[length] != 0; ++length) {
        const Unit u = text[length];
        if (u == static_cast<Unit>(TEXT_CHAR_SPACE)) {
            hasSpace = true;
        } else if (u == static_cast<Unit>(TEXT_CHAR_QUOTE) || u == static_cast<Unit>(TEXT_CHAR_BACKSLASH)) {
            ++extra;
        }
    }
    if (hasSpace) extra += 2;
    if (extra == 0) {
        *out = text;
        return LEXO_OK;
    }
    ResultCode rc = GrowExactly(writer->rsrc, &writer->quoteBuf, &writer->quoteCap,
                                (length + extra + 1) * sizeof(Unit));
    if (Lexo_Failed(rc)) return rc;
    Unit* q = static_cast<Unit*>(writer->quoteBuf);
    uint64_t k = 0;
    if (hasSpace) q[k++] = static_cast<Unit>(TEXT_CHAR_QUOTE);
    for (uint64_t i = 0; i < length; ++i) {
        const Unit u = text[i];
        if (u == static_cast<Unit>(TEXT_CHAR_QUOTE) || u == static_cast<Unit>(TEXT_CHAR_BACKSLASH)) {
            q[k++] = static_cast<Unit>(TEXT_CHAR_BACKSLASH);
        }
        q[k++] = u;
    }
    if (hasSpace) q[k++] = static_cast<Unit>(TEXT_CHAR_QUOTE);
    q[k] = 0;
    *out = q;
    return LEXO_OK;
}

// "//" and the string for each string of the list, up to its first empty
// string or the end of the data.
ResultCode PutSzz(TextWriter* writer, const char* p, const char* end) {
    if (p == end) return LEXO_E_INVALID_ENTRY;
    while (p < end && *p != 0) {
        const char* zero = static_cast<const char*>(memchr(p, 0, static_cast<size_t>(end - p)));
        if (zero == nullptr) return LEXO_E_INVALID_ENTRY;
        ResultCode rc = PutAsciiN(writer, TEXT_SZZ_MARK, 2);
        if (Lexo_Succeeded(rc)) rc = TextWriter_PutNarrow(writer, p);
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
    ResultCode rc = TextWriter_QuoteWide(writer, text, &quoted);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutWide(writer, quoted);
    return rc;
}

ResultCode PutSz(TextWriter* writer, const void* data, uint32_t size) {
    if (size == 0 || memchr(data, 0, size) == nullptr) return LEXO_E_INVALID_ENTRY;
    const char* quoted;
    ResultCode rc = TextWriter_QuoteNarrow(writer, static_cast<const char*>(data), &quoted);
    if (Lexo_Succeeded(rc)) rc = TextWriter_PutNarrow(writer, quoted);
    return rc;
}

// Header lines: "[Header]", then Name and Description as they are.
ResultCode PutHeader(TextWriter* writer, const DctInfo* info) {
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

// One key of the walk: a data line per entry, each with the key word.
ResultCode PutKeyEntries(TextWriter* writer, const LexoWChar* key, const DctEntry* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const LexoWChar* quoted;
        ResultCode rc = TextWriter_QuoteWide(writer, key, &quoted);
        if (Lexo_Succeeded(rc)) rc = TextWriter_PutWide(writer, quoted);
        if (Lexo_Succeeded(rc)) rc = PutAsciiN(writer, TEXT_TAB, 1);
        if (Lexo_Succeeded(rc)) {
            const DctEntry& e = entries[i];
            rc = TextWriter_PutValue(writer, e.Content, e.Representation, e.Data, e.DataSize);
        }
        if (Lexo_Failed(rc)) return rc;
    }
    return LEXO_OK;
}

// The walk over every key with an iterator of the writer's own.
ResultCode PutEntries(TextWriter* writer, SafeHandle dct, HostInstance instance) {
    SafeHandle iter;
    ResultCode rc = lexo_DctIterOpen(instance, dct, &iter);
    if (Lexo_Failed(rc)) return rc;
    // A sub-header is written with the first key that has entries, so that
    // a key reported with none cannot lose its sub-dictionary's block.
    bool subHeaderDue = false;
    for (;;) {
        uint32_t ended = 0;
        rc = lexo_DctIterAtEnd(iter, &ended);
        if (Lexo_Failed(rc) || ended != 0) break;
        const LexoWChar* key = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t count = 0;
        uint32_t newSubDct = 0;
        rc = lexo_DctIterGet(iter, &key, &entries, &count, &newSubDct);
        if (Lexo_Failed(rc)) break;
        if (newSubDct != 0) subHeaderDue = true;
        if (count != 0 && (key == nullptr || entries == nullptr)) {
            rc = LEXO_E_FAILED;
            break;
        }
        if (count != 0 && subHeaderDue) {
            rc = TextWriter_PutSubHeader(writer, &entries[0]);
            if (Lexo_Failed(rc)) break;
            subHeaderDue = false;
        }
        rc = PutKeyEntries(writer, key, entries, count);
        if (Lexo_Failed(rc)) break;
        rc = lexo_DctIterNext(iter);
        if (Lexo_Failed(rc)) break;
    }
    ResultCode closed = lexo_DctIterClose(iter);
    return Lexo_Failed(rc) ? rc : closed;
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
    heap_Free(heap, writer->buffer);
    writer->narrowBuf = nullptr;
    writer->wideBuf = nullptr;
    writer->quoteBuf = nullptr;
    writer->buffer = nullptr;
    writer->narrowCap = writer->wideCap = writer->quoteCap = 0;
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
    if (writer->format == LEXO_TEXT_UTF8) return TextWriter_PutBytes(writer, s, static_cast<uint32_t>(strlen(s)));
    if (!Utf8_IsValid(s)) return LEXO_E_INVALID_CHAR;
    const uint32_t n = Utf8_DecodedLength(s);
    void* block = writer->wideBuf;
    uint32_t capBytes = writer->wideCap * 2;
    ResultCode rc = GrowExactly(writer->rsrc, &block, &capBytes, uint64_t(n) * 2);
    writer->wideBuf = static_cast<LexoWChar*>(block);
    writer->wideCap = capBytes / 2;
    if (Lexo_Failed(rc)) return rc;
    Utf8_Decode(s, writer->wideBuf);
    return TextWriter_PutBytes(writer, writer->wideBuf, 2 * (n - 1));
}

ResultCode TextWriter_PutWide(TextWriter* writer, const LexoWChar* w) {
    if (writer->format != LEXO_TEXT_UTF8) return TextWriter_PutBytes(writer, w, 2 * Wide_Length(w));
    const uint32_t n = Utf8_EncodedLength(w);
    void* block = writer->narrowBuf;
    ResultCode rc = GrowExactly(writer->rsrc, &block, &writer->narrowCap, n);
    writer->narrowBuf = static_cast<char*>(block);
    if (Lexo_Failed(rc)) return rc;
    Utf8_Encode(w, writer->narrowBuf);
    return TextWriter_PutBytes(writer, writer->narrowBuf, n - 1);
}

ResultCode TextWriter_PutAscii(TextWriter* writer, const char* s) {
    return PutAsciiN(writer, s, static_cast<uint32_t>(strlen(s)));
}

ResultCode TextWriter_QuoteNarrow(TextWriter* writer, const char* text, const char** out) {
    return Quote(writer, text, out);
}

ResultCode TextWriter_QuoteWide(TextWriter* writer, const LexoWChar* text, const LexoWChar** out) {
    return Quote(writer, text, out);
}

ResultCode TextWriter_PutSubHeader(TextWriter* writer, const DctEntry* e) {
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
    if (Lexo_Succeeded(rc)) rc = PutEntries(&writer, dct, instance);
    const ResultCode closed = TextWriter_Close(&writer);
    return Lexo_Failed(rc) ? rc : closed;
}
