// Text conversions of the tool. Three forms meet here:
//  - wide strings: the component's keys and header texts, UTF-16 units;
//  - the component's byte form ("lexo UTF-8"): one to three bytes per
//    16-bit unit, with thresholds one below the usual ones (0x7F takes two
//    bytes, 0x7FF three) and surrogates encoded one by one. Text files and
//    binary images hold this form;
//  - standard UTF-8: what terminals and command lines speak.
#ifndef LEXO_TOOL_UNICODE_H
#define LEXO_TOOL_UNICODE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lexo_tool {

// Decodes standard UTF-8 and also the lexo forms (overlong 0x7F and 0x7FF,
// surrogates as three-byte sequences), so that text from the command line
// and from the component's own files come out the same. False on a
// malformed sequence.
bool DecodeUtf8(std::string_view bytes, std::u16string* out);

// Standard UTF-8 for display; unpaired surrogates become U+FFFD.
std::string EncodeUtf8(std::u16string_view wide);

// The component's byte form of a wide string.
std::string EncodeLexoUtf8(std::u16string_view wide);

// The component's own validity rule for its byte form: a lead byte below
// 0x7F stands alone; 0xC0-0xDF needs one and 0xE0-0xFF two following bytes
// with the top bit set; 0x7F-0xBF cannot lead.
bool IsValidLexoUtf8(const unsigned char* bytes, size_t size);
// Decodes the byte form (valid input assumed, as checked above).
std::u16string DecodeLexoUtf8(const unsigned char* bytes, size_t size);

// A text file's bytes in UTF-8 as 16-bit units: standard UTF-8 (four-byte
// forms become surrogate pairs, 0x7F is one byte) and what the
// component's own writer produces (0xC1 0xBF for U+007F, surrogates as
// three-byte sequences) decode alike. Zero bytes are kept. Returns
// SIZE_MAX, or the offset of the first byte that starts no sequence of
// either form.
size_t DecodeTextUtf8(const unsigned char* bytes, size_t size, std::u16string* out);

// Standard UTF-8 of 16-bit units, written piece by piece: a high surrogate
// that ends a piece waits in *pending for the next one (0 when none).
// Surrogates without a partner cannot be standard UTF-8; they are written
// in their three-byte form, as the component writes them, and counted in
// *unpaired. Call with n == 0 at the end to flush a waiting surrogate.
void AppendStandardUtf8(const char16_t* units, size_t n, std::string* out, char16_t* pending, size_t* unpaired);

// Case forms for matching words: lower case throughout, or capitalised
// (first character upper, the rest lower). One table of the tool's own,
// the same on every host whatever its locale: ASCII, Latin-1, Latin
// Extended-A and Additional, Greek, Cyrillic and fullwidth Latin; other
// characters keep their case.
std::u16string LowerCase(std::u16string_view word);
std::u16string Capitalised(std::u16string_view word);

// A byte string of the component (lexo UTF-8) as quoted, escaped standard
// UTF-8 for display: "text", with \" \\ \t \n \r and \xNN for other control
// bytes and for bytes that do not decode.
std::string QuoteBytes(const unsigned char* bytes, size_t size);
// The same for a wide string.
std::string QuoteWide(std::u16string_view wide);

}  // namespace lexo_tool

#endif
