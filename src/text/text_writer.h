// The text writer: the body of lexo_DctWriteStream. Writes the header lines
// from lexo_DctGetInfo, then walks the dictionary with an iterator of its
// own, a sub-header block per sub-dictionary and a data line per entry, and
// hands the text to the host's WriteStream callback in 1024-byte pieces.
// It never changes the dictionary.
#ifndef LEXO_TEXT_TEXT_WRITER_H
#define LEXO_TEXT_TEXT_WRITER_H

#include <lexo/lexo.h>

// The writer's state for one call.
struct TextWriter {
    WriteStream write;
    int32_t format;           // LEXO_TEXT_UTF8, or the 16-bit format of the host's order
    unsigned char* buffer;    // TEXT_CHUNK_SIZE bytes, owned: what the callback is handed
    unsigned char* writePos;  // where the next byte goes
    uint32_t room;            // bytes still free in buffer
    char* narrowBuf;          // UTF-8 form of a wide string (UTF-8 streams), owned, or null
    LexoWChar* wideBuf;       // 16-bit form of a byte string (16-bit streams), owned, or null
    uint32_t wideCap;         // in units
    uint32_t narrowCap;       // in bytes
    void* streamData;         // passed back on every callback call
    uint32_t* result;         // the dictionary's NotifyResult: every callback value goes here
    void* quoteBuf;           // a key word or string value after quoting, owned, or null
    uint32_t quoteCap;        // in bytes
    RsrcContext* rsrc;        // every allocation of the writer comes from its heap
    uint32_t streamFailed;    // 1 once the callback has refused a piece: no more calls
    unsigned char* keyLine;   // the current key word and its tab in the stream's encoding, owned, or null
    uint32_t keyLineCap;      // in bytes
    uint32_t keyLineSize;     // in bytes
};

// Where a string stands decides what quoting must carry: a key word ends at
// a space, a tab or a line feed, a value only at a line feed.
enum TextPlace : uint32_t {
    TEXT_PLACE_KEY_WORD = 0,
    TEXT_PLACE_VALUE = 1,
};

// Writes the dictionary as text to `write`. result is the dictionary's
// NotifyResult. On a failure the host has received the text up to it (the
// buffered rest in the closing call), unless the callback itself failed:
// then nothing more is handed over, so the host never sees a gap.
ResultCode TextWriter_Run(SafeHandle dct, HostInstance instance, WriteStream write, int32_t format, void* streamData,
                          uint32_t* result);

// Inner steps, exposed for tests.

// LEXO_E_OUT_OF_MEMORY; LEXO_E_NOT_SUPPORTED for a 16-bit format of the
// other byte order and for unknown formats (the buffer is then freed).
ResultCode TextWriter_Init(TextWriter* writer, RsrcContext* rsrc, WriteStream write, int32_t format,
                           void* streamData, uint32_t* result);
// The closing call with what is buffered (also 0 bytes), then frees every
// buffer. LEXO_E_WRITESTREAM when the callback refuses (or refused before).
ResultCode TextWriter_Close(TextWriter* writer);
// The only place where pieces are handed over: a buffer that has just become
// full stays until more bytes come or the closing call.
ResultCode TextWriter_PutBytes(TextWriter* writer, const void* bytes, uint32_t count);
// A zero-terminated UTF-8 string in the stream's encoding. 16-bit streams:
// LEXO_E_INVALID_CHAR when it is not valid UTF-8, or would not read back as
// the same bytes.
ResultCode TextWriter_PutNarrow(TextWriter* writer, const char* s);
// A zero-terminated wide string in the stream's encoding.
ResultCode TextWriter_PutWide(TextWriter* writer, const LexoWChar* w);
// A literal of the format (ASCII): the same output as TextWriter_PutNarrow, without a
// conversion buffer.
ResultCode TextWriter_PutAscii(TextWriter* writer, const char* s);
// The quoting rule: enclosed in quotes when the text holds a space; every
// quote and backslash preceded by a backslash. *out is text itself when
// nothing needs quoting, else the writer's quoteBuf.
ResultCode TextWriter_QuoteNarrow(TextWriter* writer, const char* text, const char** out);
ResultCode TextWriter_QuoteWide(TextWriter* writer, const LexoWChar* text, const LexoWChar** out);
// The quoting that makes the text read back as it is: enclosed in quotes
// also when it holds a line feed, and for a key word a tab, since those end
// the token outside quotes; escapes as above. Text that holds none of them
// is quoted exactly as by the rule above.
ResultCode TextWriter_QuoteNarrowFor(TextWriter* writer, const char* text, TextPlace place, const char** out);
ResultCode TextWriter_QuoteWideFor(TextWriter* writer, const LexoWChar* text, TextPlace place,
                                   const LexoWChar** out);
// Refuses, with LEXO_E_FORMAT, what the reader could not give back without
// damage beyond its own entry: a key word that is empty or only blanks, or
// reads as "[SubHeader]"; a carriage return in a key word or value (the
// reader drops it); a line feed or CR in a string of a pronunciation list,
// which takes no quotes. Blanks at either end of a key word or value are
// written: the reader strips them, and that loss stays with the entry.
ResultCode TextWriter_CheckKeyWord(const LexoWChar* key);
// Only shapes the value writer accepts are looked at: a value it refuses for
// its own reasons is left to it. 16-bit streams: a byte string that would
// not come back as the same bytes (not valid, or not in the form the codec
// writes, or holding U+0000) is LEXO_E_INVALID_CHAR.
ResultCode TextWriter_CheckValue(const TextWriter* writer, uint32_t content, uint32_t representation,
                                 const void* data, uint32_t size);
// A line feed or carriage return in the value of a key line (name,
// description, language, model, engine) would end it early and make the
// rest a line of its own: LEXO_E_FORMAT.
ResultCode TextWriter_CheckLineValue(const char* value, uint32_t maxBytes);
ResultCode TextWriter_CheckLineValue(const LexoWChar* value);
// The block that opens a sub-dictionary, from its first entry.
ResultCode TextWriter_PutSubHeader(TextWriter* writer, const DctEntry* e);
// The value of a data line and its line end. Data is read only within
// size bytes: a string not terminated there is LEXO_E_INVALID_ENTRY.
ResultCode TextWriter_PutValue(TextWriter* writer, uint32_t content, uint32_t representation, const void* data,
                               uint32_t size);

#endif
