// The component's own UTF-8 variant over 16-bit code units: one to three
// bytes per unit, no four-byte forms, thresholds 0x7F and 0x7FF (one below
// standard UTF-8). Stored images and texts depend on these thresholds, so
// never replace this with a general UTF-8 library.
#ifndef LEXO_FOUNDATION_UTF8_H
#define LEXO_FOUNDATION_UTF8_H

#include <lexo/lexo.h>

// Writes the sequences of src and a zero byte; returns bytes written,
// terminator included.
uint32_t Utf8_Encode(const LexoWChar* src, char* dst);
// What Utf8_Encode would return.
uint32_t Utf8_EncodedLength(const LexoWChar* src);
// Writes one unit per sequence and a zero unit; returns units written,
// terminator included. Stops at the terminator even inside a cut sequence.
uint32_t Utf8_Decode(const char* src, LexoWChar* dst);
// What Utf8_Decode would return.
uint32_t Utf8_DecodedLength(const char* src);
// 1 when src is acceptable input for Utf8_Decode, else 0.
uint32_t Utf8_IsValid(const char* src);
// Utf8_IsValid and Utf8_Decode in one pass over the bytes bytes of src
// (none of them zero, src[bytes] the terminator) into dst, which has room
// for bytes + 1 units. 1 with *units the units before the terminator; 0
// when src is not valid or a sequence decodes to U+0000, which would cut
// the decoded string short (dst then holds nothing of use).
uint32_t Utf8_DecodeChecked(const char* src, uint32_t bytes, LexoWChar* dst, uint32_t* units);
// Compares what two valid strings decode to, unit by unit as unsigned
// values (a proper prefix first): below 0, 0 or above 0. Byte order is not
// enough, since two different byte strings may decode alike.
int32_t Utf8_CompareDecoded(const char* a, const char* b);

// The same counts in 64 bits, for strings whose sizes are formed from outside
// data (an image's key) or a host's key before anything is allocated for
// them: a count that passes 32 bits must be refused, never wrapped.
uint64_t Utf8_EncodedLength64(const LexoWChar* src);
uint64_t Utf8_DecodedLength64(const char* src);
uint64_t Wide_Length64(const LexoWChar* s);

// Wide-string helpers (LexoWChar is 16 bits; the platform's wcs* are not).
uint32_t Wide_Length(const LexoWChar* s);
int32_t Wide_Compare(const LexoWChar* a, const LexoWChar* b);

#endif
