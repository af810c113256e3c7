// Stream input and tokens of the text reader.
#include "text/text_input.h"

#include <string.h>

#include "binary/byte_order.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"
#include "text/text_format.h"

namespace {

// Reverses the two bytes of one 16-bit unit of a stream of the other order.
inline LexoWChar SwapUnit(LexoWChar unit) { return ByteSwap16(unit); }

// Every separator of the format is one ASCII unit, so converting the list
// between the two forms never needs more than this and never allocates.
constexpr uint32_t MAX_SEPARATORS = 4;

// Asks the host for the next piece. A callback that claims more bytes than
// it was given room for is refused: the bytes past the piece were never ours.
ResultCode Refill(TextReader* reader) {
    reader->avail = TEXT_CHUNK_SIZE;
    uint32_t rv = reader->read(reader->streamData, reader->chunk, &reader->avail);
    *reader->result = rv;
    reader->pos = 0;
    if (rv != 0 || reader->avail > TEXT_CHUNK_SIZE) {
        reader->avail = 0;
        return LEXO_E_READSTREAM;
    }
    return LEXO_OK;
}

// One unit of the stream; *got false at the end of the stream. The piece
// held is read in place while it holds more than the unit; otherwise
// TextInput_ReadBytes joins pieces and refills a piece used up exactly.
inline ResultCode FetchUnit(TextReader* reader, char* unit, bool* got) {
    if (reader->avail > 1) {
        *unit = static_cast<char>(reader->chunk[reader->pos]);
        reader->pos += 1;
        reader->avail -= 1;
        *got = true;
        return LEXO_OK;
    }
    uint32_t n = 1;
    ResultCode rc = TextInput_ReadBytes(reader, unit, &n);
    if (Lexo_Failed(rc)) return rc;
    *got = n == 1;
    return LEXO_OK;
}

inline ResultCode FetchUnit(TextReader* reader, LexoWChar* unit, bool* got) {
    LexoWChar u;
    if (reader->avail > 2) {
        memcpy(&u, reader->chunk + reader->pos, 2);
        reader->pos += 2;
        reader->avail -= 2;
    } else {
        uint32_t n = 2;
        ResultCode rc = TextInput_ReadBytes(reader, &u, &n);
        if (Lexo_Failed(rc)) return rc;
        if (n == 0) {
            *got = false;
            return LEXO_OK;
        }
        // A last byte that does not make a whole unit is a damaged stream.
        if (n == 1) return LEXO_E_FORMAT;
    }
    *unit = reader->swap ? SwapUnit(u) : u;
    *got = true;
    return LEXO_OK;
}

// The units a token's scan must stop at, as a bit set over 0..127 (every
// separator, the quote and the backslash are below 0x7F): outside quotes
// the separators, CR, NUL and with quoting the quote and the backslash;
// inside quotes the same without the separators.
struct UnitClass {
    uint64_t outside[2] = {0, 0};
    uint64_t inside[2] = {0, 0};

    static void Set(uint64_t* bits, uint32_t u) { bits[u >> 6] |= uint64_t(1) << (u & 63); }
    template <typename Unit>
    UnitClass(const Unit* separators, uint32_t count, bool quoting) {
        uint64_t* const both[2] = {outside, inside};
        for (uint64_t* bits : both) {
            Set(bits, TEXT_CHAR_CR);
            Set(bits, 0);
            if (quoting) {
                Set(bits, TEXT_CHAR_QUOTE);
                Set(bits, TEXT_CHAR_BACKSLASH);
            }
        }
        for (uint32_t i = 0; i < count; ++i) Set(outside, static_cast<uint32_t>(separators[i]) & 0x7F);
    }
    static bool Stops(const uint64_t* bits, uint32_t u) { return u < 128 && ((bits[u >> 6] >> (u & 63)) & 1) != 0; }
};

template <typename Unit>
inline bool IsSeparator(Unit unit, const Unit* separators, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (unit == separators[i]) return true;
    }
    return false;
}

// The run of units at the reader's position, up to the first one the scan
// must stop at, taken straight from the piece held into the token: only
// units that FetchUnit would also take in place (never the piece's last
// unit, whose taking refills the piece). *high |= 1 for a unit of 0x7F or more.
inline ResultCode TakeRun(TextReader* reader, const uint64_t* stops, char** buffer, uint32_t* cap, uint32_t* stored,
                          uint32_t* high) {
    if (reader->avail <= 1) return LEXO_OK;
    const uint32_t units = reader->avail - 1;
    const unsigned char* p = reader->chunk + reader->pos;
    uint32_t n = 0;
    uint32_t bits = 0;
    while (n < units && !UnitClass::Stops(stops, p[n])) {
        bits |= p[n] >= 0x7F;
        ++n;
    }
    if (n == 0) return LEXO_OK;
    if (*stored > UINT32_MAX - 102 - n) return LEXO_E_OUT_OF_MEMORY;
    ResultCode rc = TextInput_ReserveOf(reader->rsrc, buffer, cap, *stored + n + 2, 100);
    if (Lexo_Failed(rc)) return rc;
    memcpy(*buffer + *stored, p, n);
    *stored += n;
    *high |= bits;
    reader->pos += n;
    reader->avail -= n;
    return LEXO_OK;
}

inline ResultCode TakeRun(TextReader* reader, const uint64_t* stops, LexoWChar** buffer, uint32_t* cap,
                          uint32_t* stored, uint32_t* high) {
    if (reader->avail <= 2) return LEXO_OK;
    const uint32_t units = (reader->avail - 1) / 2;
    const unsigned char* p = reader->chunk + reader->pos;
    uint32_t n = 0;
    uint32_t bits = 0;
    const bool swap = reader->swap != 0;
    while (n < units) {
        LexoWChar u;
        memcpy(&u, p + 2 * n, 2);
        if (swap) u = SwapUnit(u);
        if (UnitClass::Stops(stops, u)) break;
        bits |= u >= 0x7F;
        ++n;
    }
    if (n == 0) return LEXO_OK;
    if (*stored > UINT32_MAX - 102 - n) return LEXO_E_OUT_OF_MEMORY;
    ResultCode rc = TextInput_ReserveOf(reader->rsrc, buffer, cap, *stored + n + 2, 100);
    if (Lexo_Failed(rc)) return rc;
    LexoWChar* out = *buffer + *stored;
    memcpy(out, p, 2 * size_t(n));
    if (swap) {
        for (uint32_t i = 0; i < n; ++i) out[i] = SwapUnit(out[i]);
    }
    *stored += n;
    *high |= bits;
    reader->pos += 2 * n;
    reader->avail -= 2 * n;
    return LEXO_OK;
}

// One raw token by the token rules. Runs of ordinary units are taken from
// the piece held in bulk; every unit the rules treat specially, and every
// unit at the edge of a piece, goes through FetchUnit one at a time. A NUL
// unit is refused: it would end the token's string early. *high: 1 when a
// unit stored is 0x7F or above (0: plain ASCII, each byte its own unit).
template <typename Unit>
ResultCode ReadUnits(TextReader* reader, const Unit* separators, uint32_t count, bool quoting, Unit** buffer,
                     uint32_t* cap, Unit** token, uint32_t* length, bool* ended, uint32_t* high) {
    const Unit quote = static_cast<Unit>(TEXT_CHAR_QUOTE);
    const Unit backslash = static_cast<Unit>(TEXT_CHAR_BACKSLASH);
    const Unit cr = static_cast<Unit>(TEXT_CHAR_CR);
    const UnitClass stops(separators, count, quoting);
    uint32_t stored = 0;
    uint32_t bits = 0;
    bool inside = false;
    bool atEnd = false;
    for (;;) {
        ResultCode rc = TakeRun(reader, inside ? stops.inside : stops.outside, buffer, cap, &stored, &bits);
        if (Lexo_Failed(rc)) return rc;
        if (stored + 1 >= *cap) {
            if (stored > UINT32_MAX - 101) return LEXO_E_OUT_OF_MEMORY;
            rc = TextInput_ReserveOf(reader->rsrc, buffer, cap, stored + 101, 0);
            if (Lexo_Failed(rc)) return rc;
        }
        Unit unit;
        bool got;
        rc = FetchUnit(reader, &unit, &got);
        if (Lexo_Failed(rc)) return rc;
        if (!got) {
            atEnd = true;
            break;
        }
        if (quoting) {
            // The unit after a quote is not tested for a quote again, but may
            // still be a backslash; the unit after a backslash goes on to the
            // separator test.
            if (unit == quote) {
                inside = !inside;
                rc = FetchUnit(reader, &unit, &got);
                if (Lexo_Failed(rc)) return rc;
                if (!got) {
                    atEnd = true;
                    break;
                }
            }
            if (unit == backslash) {
                rc = FetchUnit(reader, &unit, &got);
                if (Lexo_Failed(rc)) return rc;
                if (!got) {
                    atEnd = true;
                    break;
                }
            }
        }
        if (!inside && IsSeparator(unit, separators, count)) break;
        if (unit == cr) continue;
        if (unit == 0) return LEXO_E_FORMAT;
        bits |= static_cast<uint32_t>(unit) >= 0x7F;
        (*buffer)[stored++] = unit;
    }
    (*buffer)[stored] = 0;
    *token = *buffer;
    if (length != nullptr) *length = stored;
    *ended = atEnd;
    *high = bits;
    return LEXO_OK;
}

template <typename Unit>
uint32_t Strip(Unit* token) {
    uint32_t start = 0;
    while (token[start] != 0 && TextFormat_IsBlank(static_cast<uint32_t>(token[start]))) ++start;
    uint32_t end = start;
    while (token[end] != 0) ++end;
    while (end > start && TextFormat_IsBlank(static_cast<uint32_t>(token[end - 1]))) --end;
    uint32_t kept = end - start;
    if (start > 0) memmove(token, token + start, kept * sizeof(Unit));
    token[kept] = 0;
    return kept;
}

// Separator lists in the other form; every separator must be one ASCII unit.
ResultCode NarrowSeparators(const LexoWChar* wide, uint32_t count, char* narrow) {
    if (count > MAX_SEPARATORS) return LEXO_E_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        if (wide[i] == 0 || wide[i] >= 0x7F) return LEXO_E_FAILED;
        narrow[i] = static_cast<char>(wide[i]);
    }
    return LEXO_OK;
}

ResultCode WideSeparators(const char* narrow, uint32_t count, LexoWChar* wide) {
    if (count > MAX_SEPARATORS) return LEXO_E_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        unsigned char b = static_cast<unsigned char>(narrow[i]);
        if (b == 0 || b >= 0x7F) return LEXO_E_FAILED;
        wide[i] = b;
    }
    return LEXO_OK;
}

}  // namespace

ResultCode TextInput_Reserve(RsrcContext* rsrc, void** buffer, uint32_t* cap, uint32_t needed, uint32_t spare,
                             uint32_t unitSize) {
    if (needed <= *cap) return LEXO_OK;
    uint64_t target = static_cast<uint64_t>(needed) + spare;
    uint64_t grown = static_cast<uint64_t>(*cap) + *cap / 2;
    if (grown > target) target = grown;
    const uint64_t limit = UINT32_MAX / unitSize;
    if (target > limit) target = limit;
    if (target < needed) return LEXO_E_OUT_OF_MEMORY;
    void* block = heap_Realloc(rsrc->Heap, *buffer, static_cast<uint32_t>(target * unitSize));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    *buffer = block;
    *cap = static_cast<uint32_t>(target);
    return LEXO_OK;
}

ResultCode TextInput_Init(TextReader* reader, RsrcContext* rsrc, ReadStream read, int32_t format, void* streamData,
                          uint32_t* result) {
    memset(reader, 0, sizeof(*reader));
    reader->read = read;
    reader->format = format;
    reader->streamData = streamData;
    reader->result = result;
    reader->rsrc = rsrc;
    reader->swap = 0;
    if (format != LEXO_TEXT_UTF8 && format != LEXO_TEXT_UTF16LE && format != LEXO_TEXT_UTF16BE) {
        return LEXO_E_NOT_SUPPORTED;
    }
    reader->chunk = static_cast<unsigned char*>(heap_Alloc(rsrc->Heap, TEXT_CHUNK_SIZE));
    if (reader->chunk == nullptr) return LEXO_E_OUT_OF_MEMORY;

    if (format == LEXO_TEXT_UTF8) {
        unsigned char probe[3];
        uint32_t n = 3;
        ResultCode rc = TextInput_ReadBytes(reader, probe, &n);
        if (Lexo_Failed(rc)) return rc;
        if (n < 3) return LEXO_E_FORMAT;
        if (memcmp(probe, TEXT_UTF8_BOM, 3) == 0) return LEXO_OK;
        return TextInput_UnreadBytes(reader, 3);
    }
    const uint32_t little = HostIsLittleEndian();
    reader->swap = (format == LEXO_TEXT_UTF16LE) ? (little ? 0 : 1) : (little ? 1 : 0);
    LexoWChar probe;
    uint32_t n = 2;
    ResultCode rc = TextInput_ReadBytes(reader, &probe, &n);
    if (Lexo_Failed(rc)) return rc;
    // A stream of a single byte holds half a unit.
    if (n == 1) return LEXO_E_FORMAT;
    if (n == 2) {
        if (reader->swap) ReverseBytes(&probe, 2);
        if (probe == TEXT_UTF16_BOM) return LEXO_OK;
    }
    return TextInput_UnreadBytes(reader, n);
}

void TextInput_Release(TextReader* reader) {
    if (reader->rsrc == nullptr) return;
    void* heap = reader->rsrc->Heap;
    heap_Free(heap, reader->narrowLine);
    heap_Free(heap, reader->wideLine);
    heap_Free(heap, reader->valueBuf);
    heap_Free(heap, reader->chunk);
    reader->narrowLine = nullptr;
    reader->wideLine = nullptr;
    reader->valueBuf = nullptr;
    reader->chunk = nullptr;
    reader->narrowCap = reader->wideCap = reader->valueCap = 0;
    reader->avail = reader->pos = 0;
}

ResultCode TextInput_ReadBytes(TextReader* reader, void* destination, uint32_t* count) {
    unsigned char* out = static_cast<unsigned char*>(destination);
    const uint32_t asked = *count;
    uint32_t missing = asked;
    ResultCode rc = LEXO_OK;
    if (reader->avail == 0) rc = Refill(reader);
    while (Lexo_Succeeded(rc) && reader->avail != 0) {
        if (reader->avail > missing) {
            memcpy(out, reader->chunk + reader->pos, missing);
            reader->pos += missing;
            reader->avail -= missing;
            missing = 0;
            break;
        }
        memcpy(out, reader->chunk + reader->pos, reader->avail);
        out += reader->avail;
        missing -= reader->avail;
        reader->pos += reader->avail;
        reader->avail = 0;
        rc = Refill(reader);
    }
    *count = asked - missing;
    return rc;
}

ResultCode TextInput_UnreadBytes(TextReader* reader, uint32_t n) {
    if (n > reader->pos) return LEXO_E_FAILED;
    reader->pos -= n;
    reader->avail += n;
    return LEXO_OK;
}

namespace {

// One raw token from a UTF-8 stream into narrowLine (ReadUnitsNarrow) or
// from a 16-bit stream into wideLine (ReadUnitsWide), by the token rules:
// with quoting, a quote flips the quote state and a backslash makes the
// next unit literal; outside quotes a separator ends the token and is
// consumed; CRs are dropped. *length: units before the terminator; *ended:
// the stream ended while the token was read. Codes: LEXO_E_OUT_OF_MEMORY;
// LEXO_E_READSTREAM; LEXO_E_FORMAT (16-bit stream ending in half a unit).
ResultCode ReadUnitsNarrow(TextReader* reader, const char* separators, uint32_t count, bool quoting, char** token,
                           uint32_t* length, bool* ended, uint32_t* high) {
    return ReadUnits(reader, separators, count, quoting, &reader->narrowLine, &reader->narrowCap, token, length,
                     ended, high);
}

ResultCode ReadUnitsWide(TextReader* reader, const LexoWChar* separators, uint32_t count, bool quoting,
                         LexoWChar** token, uint32_t* length, bool* ended, uint32_t* high) {
    return ReadUnits(reader, separators, count, quoting, &reader->wideLine, &reader->wideCap, token, length, ended,
                     high);
}

}  // namespace

ResultCode TextInput_ReadWideToken(TextReader* reader, const LexoWChar* separators, uint32_t count, bool quoting,
                                   TextBlanks blanks, LexoWChar** token, uint32_t* length, bool* ended) {
    char narrowSeparators[MAX_SEPARATORS];
    if (reader->format == LEXO_TEXT_UTF8) {
        ResultCode rc = NarrowSeparators(separators, count, narrowSeparators);
        if (Lexo_Failed(rc)) return rc;
    }
    for (;;) {
        bool atEnd = false;
        LexoWChar* wide = nullptr;
        if (reader->format == LEXO_TEXT_UTF8) {
            char* raw = nullptr;
            uint32_t rawLength = 0;
            uint32_t high = 0;
            ResultCode rc = ReadUnitsNarrow(reader, narrowSeparators, count, quoting, &raw, &rawLength, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
            if (high == 0) {
                // Bytes below 0x7F are valid and decode each to its own unit.
                rc = TextInput_ReserveOf(reader->rsrc, &reader->wideLine, &reader->wideCap, rawLength + 1, 100);
                if (Lexo_Failed(rc)) return rc;
                LexoWChar* out = reader->wideLine;
                for (uint32_t i = 0; i <= rawLength; ++i) out[i] = static_cast<unsigned char>(raw[i]);
            } else {
                if (!Utf8_IsValid(raw)) return LEXO_E_INVALID_CHAR;
                const uint32_t n = Utf8_DecodedLength(raw);
                rc = TextInput_ReserveOf(reader->rsrc, &reader->wideLine, &reader->wideCap, n, 100);
                if (Lexo_Failed(rc)) return rc;
                Utf8_Decode(raw, reader->wideLine);
                // A form that decodes to U+0000 would cut the token short.
                if (Wide_Length(reader->wideLine) != n - 1) return LEXO_E_INVALID_CHAR;
            }
            wide = reader->wideLine;
        } else {
            uint32_t high = 0;
            ResultCode rc = ReadUnitsWide(reader, separators, count, quoting, &wide, nullptr, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
        }
        const uint32_t kept = TextInput_StripToken(wide);
        if (kept != 0 || atEnd || blanks == TEXT_KEEP_EMPTY) {
            *token = wide;
            if (length != nullptr) *length = kept;
            *ended = atEnd;
            return LEXO_OK;
        }
    }
}

ResultCode TextInput_ReadNarrowToken(TextReader* reader, const char* separators, uint32_t count, bool quoting,
                                     TextBlanks blanks, char** token, uint32_t* length, bool* ended) {
    LexoWChar wideSeparators[MAX_SEPARATORS];
    if (reader->format != LEXO_TEXT_UTF8) {
        ResultCode rc = WideSeparators(separators, count, wideSeparators);
        if (Lexo_Failed(rc)) return rc;
    }
    for (;;) {
        bool atEnd = false;
        char* narrow = nullptr;
        uint32_t high = 0;
        if (reader->format == LEXO_TEXT_UTF8) {
            ResultCode rc = ReadUnitsNarrow(reader, separators, count, quoting, &narrow, nullptr, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
        } else {
            LexoWChar* raw = nullptr;
            ResultCode rc = ReadUnitsWide(reader, wideSeparators, count, quoting, &raw, nullptr, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
            const uint32_t n = Utf8_EncodedLength(raw);
            rc = TextInput_ReserveOf(reader->rsrc, &reader->narrowLine, &reader->narrowCap, n, 100);
            if (Lexo_Failed(rc)) return rc;
            Utf8_Encode(raw, reader->narrowLine);
            narrow = reader->narrowLine;
        }
        const uint32_t kept = TextInput_StripToken(narrow);
        if (kept != 0 || atEnd || blanks == TEXT_KEEP_EMPTY) {
            *token = narrow;
            if (length != nullptr) *length = kept;
            *ended = atEnd;
            return LEXO_OK;
        }
    }
}

uint32_t TextInput_StripToken(char* token) { return Strip(token); }
uint32_t TextInput_StripToken(LexoWChar* token) { return Strip(token); }
