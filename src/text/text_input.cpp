// Stream input and tokens of the text reader.
#include "text/text_input.h"

#include <string.h>

#include <bit>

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
// separator, the quote and the backslash are below 0x7F).
//
// UTF-8 runs are scanned eight bytes at a time. The candidates of a word
// are its bytes below 0x21 (NUL, TAB, LF, CR and space are) and those equal
// to one of the other stops: every stop is one, and the first candidate is
// then tested against the set, so the filter may be loose but never lets a
// stop through.
struct StopSet {
    uint64_t bits[2];
    uint64_t others[6];  // each stop of 0x21 and above, in every byte
    uint32_t otherCount;
    bool crowded;        // more such stops than others holds: every byte is a candidate

    bool Stops(uint32_t u) const { return u < 128 && ((bits[u >> 6] >> (u & 63)) & 1) != 0; }
    // Bit 7 of each candidate byte of w. Per byte b, bit 7 of
    // ((b & 0x7F) + 0x80 - m) | b is clear exactly when b < m, and no
    // byte carries into the next.
    uint64_t Candidates(uint64_t w) const {
        if (crowded) return kHighBits;
        uint64_t hit = ~(((w & ~kHighBits) + (0x80 - 0x21) * kEveryByte) | w);
        for (uint32_t i = 0; i < otherCount; ++i) {
            const uint64_t x = w ^ others[i];
            hit |= ~(((x & ~kHighBits) + (0x80 - 0x01) * kEveryByte) | x);
        }
        return hit & kHighBits;
    }
    // For the others list, which may hold a stop twice.
    void AddOther(uint32_t u) {
        if (u < 0x21) return;
        if (otherCount == sizeof others / sizeof others[0]) {
            crowded = true;
            return;
        }
        others[otherCount++] = uint64_t(u) * kEveryByte;
    }

    static constexpr uint64_t kEveryByte = 0x0101010101010101u;
    static constexpr uint64_t kHighBits = 0x8080808080808080u;
};

// Stops of every scan: CR and NUL; with quoting also the quote and the
// backslash, which are all that stop a scan inside quotes.
static_assert(TEXT_CHAR_CR < 64 && TEXT_CHAR_QUOTE < 64 && TEXT_CHAR_BACKSLASH >= 64);
constexpr StopSet kPlainStops = {{(uint64_t(1) << TEXT_CHAR_CR) | 1, 0}, {}, 0, false};
constexpr StopSet kQuotingStops = {
    {(uint64_t(1) << TEXT_CHAR_CR) | 1 | (uint64_t(1) << TEXT_CHAR_QUOTE), uint64_t(1) << (TEXT_CHAR_BACKSLASH - 64)},
    {TEXT_CHAR_QUOTE * StopSet::kEveryByte, TEXT_CHAR_BACKSLASH * StopSet::kEveryByte},
    2,
    false};

// The stops outside quotes: those and the separators.
struct UnitClass {
    StopSet outside;

    template <typename Unit>
    UnitClass(const Unit* separators, uint32_t count, bool quoting) : outside(quoting ? kQuotingStops : kPlainStops) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t u = static_cast<uint32_t>(separators[i]) & 0x7F;
            outside.bits[u >> 6] |= uint64_t(1) << (u & 63);
            outside.AddOther(u);
        }
    }
};

template <typename Unit>
inline bool IsSeparator(Unit unit, const Unit* separators, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (unit == separators[i]) return true;
    }
    return false;
}

// Which byte of a word loaded from memory comes first there, and the bits
// of the bytes before byte k, whatever the host's byte order.
inline uint32_t FirstMarkedByte(uint64_t marks) {
    if constexpr (std::endian::native == std::endian::little) return uint32_t(std::countr_zero(marks)) / 8;
    return uint32_t(std::countl_zero(marks)) / 8;
}
inline uint64_t BytesBefore(uint32_t k) {
    if (k == 0) return 0;
    if constexpr (std::endian::native == std::endian::little) return ~uint64_t(0) >> (64 - 8 * k);
    return ~uint64_t(0) << (64 - 8 * k);
}

// The run of units at the reader's position, up to the first one the scan
// must stop at, taken straight from the piece held into the token: only
// units that FetchUnit would also take in place (never the piece's last
// unit, whose taking refills the piece). *high |= 1 for a unit of 0x7F or more.
inline ResultCode TakeRun(TextReader* reader, const StopSet& stops, char** buffer, uint32_t* cap, uint32_t* stored,
                          uint32_t* high) {
    if (reader->avail <= 1) return LEXO_OK;
    const uint32_t units = reader->avail - 1;
    const unsigned char* p = reader->chunk + reader->pos;
    uint32_t n = 0;
    uint32_t bits = 0;
    uint64_t highWords = 0;  // bit 7 set in some byte: a byte of 0x7F or above was taken
    while (n + 8 <= units) {
        uint64_t w;
        memcpy(&w, p + n, sizeof w);
        const uint64_t candidates = stops.Candidates(w);
        // Per byte b, bit 7 of b | ((b & 0x7F) + 1) is set for b >= 0x7F.
        const uint64_t sevenF = w | ((w & ~StopSet::kHighBits) + StopSet::kEveryByte);
        if (candidates == 0) {
            highWords |= sevenF;
            n += 8;
            continue;
        }
        const uint32_t k = FirstMarkedByte(candidates);
        highWords |= sevenF & BytesBefore(k);
        n += k;
        if (stops.Stops(p[n])) break;
        bits |= p[n] >= 0x7F;
        ++n;
    }
    while (n < units && !stops.Stops(p[n])) {
        bits |= p[n] >= 0x7F;
        ++n;
    }
    bits |= (highWords & StopSet::kHighBits) != 0;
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

inline ResultCode TakeRun(TextReader* reader, const StopSet& stops, LexoWChar** buffer, uint32_t* cap,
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
        if (stops.Stops(u)) break;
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
        ResultCode rc = TakeRun(reader, inside ? kQuotingStops : stops.outside, buffer, cap, &stored, &bits);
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

// Strips a token of length units (its terminator at token[length]).
template <typename Unit>
uint32_t Strip(Unit* token, uint32_t length) {
    uint32_t start = 0;
    while (start < length && TextFormat_IsBlank(static_cast<uint32_t>(token[start]))) ++start;
    uint32_t end = length;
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
        uint32_t wideLength = 0;  // units of wide before its terminator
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
                wideLength = rawLength;
            } else if (rawLength < reader->wideCap) {
                // Never more units than bytes: the buffer holds the token
                // already, so the reservation below would change nothing.
                if (!Utf8_DecodeChecked(raw, rawLength, reader->wideLine, &wideLength)) return LEXO_E_INVALID_CHAR;
            } else {
                if (!Utf8_IsValid(raw)) return LEXO_E_INVALID_CHAR;
                const uint32_t n = Utf8_DecodedLength(raw);
                rc = TextInput_ReserveOf(reader->rsrc, &reader->wideLine, &reader->wideCap, n, 100);
                if (Lexo_Failed(rc)) return rc;
                Utf8_Decode(raw, reader->wideLine);
                // A form that decodes to U+0000 would cut the token short.
                if (Wide_Length(reader->wideLine) != n - 1) return LEXO_E_INVALID_CHAR;
                wideLength = n - 1;
            }
            wide = reader->wideLine;
        } else {
            uint32_t high = 0;
            ResultCode rc = ReadUnitsWide(reader, separators, count, quoting, &wide, &wideLength, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
        }
        const uint32_t kept = Strip(wide, wideLength);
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
        uint32_t narrowLength = 0;  // bytes of narrow before its terminator
        if (reader->format == LEXO_TEXT_UTF8) {
            ResultCode rc = ReadUnitsNarrow(reader, separators, count, quoting, &narrow, &narrowLength, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
        } else {
            LexoWChar* raw = nullptr;
            ResultCode rc = ReadUnitsWide(reader, wideSeparators, count, quoting, &raw, nullptr, &atEnd, &high);
            if (Lexo_Failed(rc)) return rc;
            const uint32_t n = Utf8_EncodedLength(raw);
            rc = TextInput_ReserveOf(reader->rsrc, &reader->narrowLine, &reader->narrowCap, n, 100);
            if (Lexo_Failed(rc)) return rc;
            // No unit of the token is zero, so neither is any byte.
            narrowLength = Utf8_Encode(raw, reader->narrowLine) - 1;
            narrow = reader->narrowLine;
        }
        const uint32_t kept = Strip(narrow, narrowLength);
        if (kept != 0 || atEnd || blanks == TEXT_KEEP_EMPTY) {
            *token = narrow;
            if (length != nullptr) *length = kept;
            *ended = atEnd;
            return LEXO_OK;
        }
    }
}

uint32_t TextInput_StripToken(char* token) { return Strip(token, static_cast<uint32_t>(strlen(token))); }
uint32_t TextInput_StripToken(LexoWChar* token) { return Strip(token, Wide_Length(token)); }
