// The lower layer of the text reader: pulls the stream from the host's
// ReadStream callback in pieces of up to 1024 bytes, consumes a byte-order
// mark, and cuts the stream into tokens (separators, quoting, dropped CRs,
// stripping, passing over blank tokens). Tokens come out in wide or UTF-8
// form whatever the stream's encoding.
#ifndef LEXO_TEXT_TEXT_INPUT_H
#define LEXO_TEXT_TEXT_INPUT_H

#include <lexo/lexo.h>

// The reader's state for one read. Both token buffers hold one token at a
// time: a token is valid only until the next token is read. A wide token of
// a UTF-8 stream passes through narrowLine on its way to wideLine, a byte
// token of a 16-bit stream through wideLine on its way to narrowLine.
struct TextReader {
    char* narrowLine;        // the current 8-bit token (UTF-8), owned, or null
    LexoWChar* wideLine;     // the current wide token, owned, or null
    uint32_t wideCap;        // capacity of wideLine in units
    uint32_t narrowCap;      // capacity of narrowLine in bytes
    RsrcContext* rsrc;       // every allocation of the reader comes from its heap
    unsigned char* chunk;    // TEXT_CHUNK_SIZE bytes, owned: the piece last delivered
    uint32_t avail;          // bytes of chunk not consumed yet
    uint32_t pos;            // index in chunk of the next byte to consume
    ReadStream read;
    int32_t format;          // LEXO_TEXT_*
    uint32_t swap;           // 1: reverse the two bytes of every 16-bit unit
    void* streamData;        // passed back on every callback call
    uint32_t* result;        // the dictionary's NotifyResult: every callback value goes here
    unsigned char* valueBuf; // data of the entry being built (upper layer), owned, or null
    uint32_t valueCap;       // capacity of valueBuf in bytes
};

// Whether a token read passes over tokens that are empty after stripping
// (first line, keys, key words, binary continuation lines) or hands them
// out as empty values (values of key lines and data lines).
enum TextBlanks : uint32_t {
    TEXT_SKIP_EMPTY = 0,
    TEXT_KEEP_EMPTY = 1,
};

// Sets the record up and consumes a byte-order mark. Codes:
// LEXO_E_NOT_SUPPORTED (format not 0, 1 or 2; no callback call);
// LEXO_E_OUT_OF_MEMORY; LEXO_E_READSTREAM; LEXO_E_FORMAT (UTF-8 stream
// shorter than 3 bytes, 16-bit stream of one byte); LEXO_E_FAILED (no mark
// and the first piece no longer than the probe, so it cannot be given back).
// The caller releases the record with TextInput_Release on every path.
ResultCode TextInput_Init(TextReader* reader, RsrcContext* rsrc, ReadStream read, int32_t format, void* streamData,
                          uint32_t* result);
// Frees narrowLine, wideLine, valueBuf and chunk; safe after any failure.
void TextInput_Release(TextReader* reader);

// The next *count bytes of the stream into destination; *count comes back
// as the number delivered, fewer only at the end of the stream. A piece used
// up exactly is refilled at once. Codes: LEXO_E_READSTREAM (the callback
// returned non-zero, or claimed more than the 1024 bytes it was given).
ResultCode TextInput_ReadBytes(TextReader* reader, void* destination, uint32_t* count);
// Gives back the last n bytes taken from the piece held; LEXO_E_FAILED when
// they are not all in it.
ResultCode TextInput_UnreadBytes(TextReader* reader, uint32_t n);

// A stripped token in wide (TextInput_ReadWideToken) or UTF-8 form
// (TextInput_ReadNarrowToken). The token rules: with quoting, a quote flips
// the quote state and a backslash makes the next unit literal; outside
// quotes a separator ends the token and is consumed; CRs are dropped. With
// TEXT_SKIP_EMPTY, tokens empty after stripping are passed over, so the
// token is empty only when *ended. Separators must be single units below
// 0x7F (every separator of the format is). *length: units before the
// terminator (stripped). Codes: LEXO_E_OUT_OF_MEMORY; LEXO_E_READSTREAM;
// LEXO_E_FORMAT (16-bit stream ending in half a unit; a NUL unit, which no
// string of the format can hold); LEXO_E_INVALID_CHAR
// (UTF-8 stream: a wide token that is not valid UTF-8 or decodes to U+0000;
// 16-bit stream: none, every unit converts).
ResultCode TextInput_ReadWideToken(TextReader* reader, const LexoWChar* separators, uint32_t count, bool quoting,
                                   TextBlanks blanks, LexoWChar** token, uint32_t* length, bool* ended);
ResultCode TextInput_ReadNarrowToken(TextReader* reader, const char* separators, uint32_t count, bool quoting,
                                     TextBlanks blanks, char** token, uint32_t* length, bool* ended);

// Removes leading and trailing blanks (space, tab, LF) in place, moving the
// kept text to the start; returns its length in units.
uint32_t TextInput_StripToken(char* token);
uint32_t TextInput_StripToken(LexoWChar* token);

// Makes *buffer hold at least `needed` elements of `unitSize` bytes,
// growing it to max(needed + spare, half again its capacity) so that a
// long run of growth costs linear copying. Fails with LEXO_E_OUT_OF_MEMORY
// (buffer unchanged) when the heap refuses or the size overflows.
ResultCode TextInput_Reserve(RsrcContext* rsrc, void** buffer, uint32_t* cap, uint32_t needed, uint32_t spare,
                             uint32_t unitSize);

// The same for a typed buffer; capacities count elements of T.
template <typename T>
inline ResultCode TextInput_ReserveOf(RsrcContext* rsrc, T** buffer, uint32_t* cap, uint32_t needed, uint32_t spare) {
    void* block = *buffer;
    ResultCode rc = TextInput_Reserve(rsrc, &block, cap, needed, spare, sizeof(T));
    *buffer = static_cast<T*>(block);
    return rc;
}

#endif
