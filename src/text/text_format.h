// The text form of a dictionary: every literal the reader and the writer
// share, and the names of content types and representations.
//
// Every literal here is plain ASCII below 0x7F, so its UTF-8 form is its
// bytes and its 16-bit form is the same values widened unit by unit. The
// writer therefore puts literals out without a conversion buffer, and the
// reader compares wide tokens against them directly.
#ifndef LEXO_TEXT_TEXT_FORMAT_H
#define LEXO_TEXT_TEXT_FORMAT_H

#include <lexo/lexo.h>

// Pieces of the stream handed to and taken from the host callbacks.
constexpr uint32_t TEXT_CHUNK_SIZE = 1024;

// Section lines, each standing alone on its line.
inline constexpr char TEXT_SECTION_HEADER[] = "[Header]";
inline constexpr char TEXT_SECTION_SUBHEADER[] = "[SubHeader]";
inline constexpr char TEXT_SECTION_DATA[] = "[Data]";

// Key names of key lines.
inline constexpr char TEXT_KEY_NAME[] = "Name";
inline constexpr char TEXT_KEY_DESCRIPTION[] = "Description";
inline constexpr char TEXT_KEY_LANGUAGE[] = "Language";
inline constexpr char TEXT_KEY_MODEL[] = "Model";
inline constexpr char TEXT_KEY_ENGINE[] = "Engine";
inline constexpr char TEXT_KEY_CONTENT[] = "Content";
inline constexpr char TEXT_KEY_REPRESENTATION[] = "Representation";
inline constexpr char TEXT_KEY_POS[] = "POS";
inline constexpr char TEXT_KEY_NBR_SUBDCT[] = "NbrSubDct";

// Separators and markers as written.
inline constexpr char TEXT_KEY_SEPARATOR[] = " = ";
inline constexpr char TEXT_TAB[] = "\t";
inline constexpr char TEXT_LINE_END[] = "\r\n";
inline constexpr char TEXT_SZZ_MARK[] = "//";
inline constexpr char TEXT_CONTINUATION[] = "\\";
// One byte of a binary value: two upper-case digits and a space.
inline constexpr char TEXT_HEX_PAIR_FORMAT[] = "%02X ";
inline constexpr char TEXT_HEX_DIGITS[] = "0123456789ABCDEF";
// A binary line carries at most 17 pairs (51 characters): the writer breaks
// the line once its column has passed 50.
constexpr uint32_t TEXT_BINARY_PAIR_WIDTH = 3;
constexpr uint32_t TEXT_BINARY_BREAK_COLUMN = 50;

// Single units the token rules treat specially.
constexpr char16_t TEXT_CHAR_LF = 0x0A;
constexpr char16_t TEXT_CHAR_CR = 0x0D;
constexpr char16_t TEXT_CHAR_TAB = 0x09;
constexpr char16_t TEXT_CHAR_SPACE = 0x20;
constexpr char16_t TEXT_CHAR_QUOTE = 0x22;
constexpr char16_t TEXT_CHAR_BACKSLASH = 0x5C;
constexpr char16_t TEXT_CHAR_EQUALS = 0x3D;

// Byte-order marks the reader consumes at the start of a stream.
inline constexpr unsigned char TEXT_UTF8_BOM[3] = {0xEF, 0xBB, 0xBF};
constexpr char16_t TEXT_UTF16_BOM = 0xFEFF;

// The Model attribute: a 128-byte block; the reader builds 129 bytes (text,
// zero byte, spaces) so that a text of 128 bytes keeps its terminator.
constexpr uint32_t TEXT_MODEL_SIZE = 128;
constexpr uint32_t TEXT_MODEL_BLOCK = 129;
constexpr unsigned char TEXT_MODEL_FILL = 0x20;

// Blanks: what stripping removes and what makes a line empty.
constexpr bool TextFormat_IsBlank(uint32_t unit) {
    return unit == TEXT_CHAR_SPACE || unit == TEXT_CHAR_TAB || unit == TEXT_CHAR_LF;
}

// Exact, case-sensitive comparison of a whole zero-terminated token with an
// ASCII literal; unit values compare unsigned, so no token unit above 0x7F
// can match a literal character.
template <typename Unit>
constexpr bool TextFormat_Equals(const Unit* token, const char* literal) {
    uint32_t i = 0;
    for (; literal[i] != 0; ++i) {
        if (static_cast<uint32_t>(token[i]) != static_cast<unsigned char>(literal[i])) return false;
    }
    return token[i] == 0;
}

// Names in the order of their numbers.
inline constexpr const char* TEXT_CONTENT_NAMES[4] = {
    "LEXO_CONTENT_BROAD_NARROWS",
    "LEXO_CONTENT_USERWORDS",
    "LEXO_CONTENT_ORTHOGRAPHIC",
    "LEXO_CONTENT_SPEECHUNITS",
};
inline constexpr const char* TEXT_REPRESENTATION_NAMES[4] = {
    "LEXO_REPR_SZZ_STRING",
    "LEXO_REPR_BINARY",
    "LEXO_REPR_SZ_STRING",
    "LEXO_REPR_WSZ_STRING",
};

// The name of a number from 0 to 3; null for any other number.
constexpr const char* TextFormat_ContentName(uint32_t content) {
    return content < 4 ? TEXT_CONTENT_NAMES[content] : nullptr;
}
constexpr const char* TextFormat_RepresentationName(uint32_t representation) {
    return representation < 4 ? TEXT_REPRESENTATION_NAMES[representation] : nullptr;
}

// The number whose name equals the whole wide token; LEXO_E_FORMAT when the
// token is none of the four names (number left unchanged).
constexpr ResultCode TextFormat_FindName(const char* const (&names)[4], const LexoWChar* name, uint32_t* number) {
    for (uint32_t i = 0; i < 4; ++i) {
        if (TextFormat_Equals(name, names[i])) {
            *number = i;
            return LEXO_OK;
        }
    }
    return LEXO_E_FORMAT;
}
constexpr ResultCode TextFormat_ContentFromName(const LexoWChar* name, uint32_t* content) {
    return TextFormat_FindName(TEXT_CONTENT_NAMES, name, content);
}
constexpr ResultCode TextFormat_RepresentationFromName(const LexoWChar* name, uint32_t* representation) {
    return TextFormat_FindName(TEXT_REPRESENTATION_NAMES, name, representation);
}

// Whether a representation is one the content type allows: each content
// type has exactly one, except orthographic forms, which take SZ or WSZ.
constexpr bool TextFormat_Allows(uint32_t content, uint32_t representation) {
    switch (content) {
        case LEXO_CONTENT_BROAD_NARROWS: return representation == LEXO_REPR_SZZ_STRING;
        case LEXO_CONTENT_USERWORDS:
        case LEXO_CONTENT_SPEECHUNITS: return representation == LEXO_REPR_BINARY;
        case LEXO_CONTENT_ORTHOGRAPHIC:
            return representation == LEXO_REPR_SZ_STRING || representation == LEXO_REPR_WSZ_STRING;
        default: return false;
    }
}

namespace text_format_detail {
constexpr bool TextFormat_IsAscii(const char* s) {
    for (; *s != 0; ++s) {
        if (static_cast<unsigned char>(*s) >= 0x7F) return false;
    }
    return true;
}
static_assert(TextFormat_IsAscii(TEXT_SECTION_HEADER) && TextFormat_IsAscii(TEXT_SECTION_SUBHEADER) &&
              TextFormat_IsAscii(TEXT_SECTION_DATA));
static_assert(TextFormat_IsAscii(TEXT_CONTENT_NAMES[0]) && TextFormat_IsAscii(TEXT_CONTENT_NAMES[1]) &&
              TextFormat_IsAscii(TEXT_CONTENT_NAMES[2]) && TextFormat_IsAscii(TEXT_CONTENT_NAMES[3]));
static_assert(TextFormat_IsAscii(TEXT_REPRESENTATION_NAMES[0]) && TextFormat_IsAscii(TEXT_REPRESENTATION_NAMES[1]) &&
              TextFormat_IsAscii(TEXT_REPRESENTATION_NAMES[2]) && TextFormat_IsAscii(TEXT_REPRESENTATION_NAMES[3]));
static_assert(TEXT_BINARY_PAIR_WIDTH * 17 > TEXT_BINARY_BREAK_COLUMN &&
              TEXT_BINARY_PAIR_WIDTH * 16 <= TEXT_BINARY_BREAK_COLUMN);
}  // namespace text_format_detail

#endif
