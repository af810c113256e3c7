// Text dictionaries in and out of the component, through its stream
// callbacks.
#ifndef LEXO_TOOL_TEXT_IO_H
#define LEXO_TOOL_TEXT_IO_H

#include <lexo/lexo.h>

#include <cstddef>
#include <string>

namespace lexo_tool {

class OutputFile;
class Progress;

// The tool's name for the component's own UTF-8 form as a file encoding.
// LEXO_TEXT_UTF8 in the tool means standard UTF-8 (the component's form
// is read too); texts reach the component as UTF-16, so that four-byte
// forms and U+007F as one byte read, and byte-string values are held in
// the component's form whatever the file's.
constexpr int kTextUtf8Lexo = 16;

struct TextReadOptions {
    bool strict = false;  // warnings are errors
    // The text's pages are a shared mapping of a regular file, which the
    // reader may drop from memory behind itself (the file still has them).
    bool releasePages = false;
};

// The encoding of a text: a byte-order mark decides; without one, the
// encoding in which the text begins with "[Header]" after blanks; else -1.
int ProbeTextFormat(const unsigned char* data, size_t size);
// As above, but UTF-8 when nothing decides.
int TextFormatOf(const unsigned char* data, size_t size);
const char* TextFormatName(int format);

// Reads the text into the editable dictionary. Warnings go to standard
// error as "lexo: FILE:LINE:COL: warning: ...". On failure throws
// ToolError("FILE:LINE:COL", what is wrong and what the format expects,
// with the component's code and text), at the place where the component's
// reader stopped (see ReadText in text_io.cpp).
void ReadText(SafeHandle dct, const unsigned char* data, size_t size, int format, const std::string& file,
              Progress* progress, const TextReadOptions& options = TextReadOptions());

// Writes the dictionary as text. format LEXO_TEXT_UTF8 writes standard
// UTF-8, kTextUtf8Lexo the component's own form byte for byte;
// LEXO_TEXT_UTF16LE or LEXO_TEXT_UTF16BE is written whatever this host's
// byte order, with a byte-order mark in front.
void WriteText(SafeHandle dct, int format, OutputFile* out, const std::string& file, Progress* progress);

// "utf8", "utf8-lexo", "utf16le", "utf16be" to a format; -1 for others.
int TextFormatFromName(const std::string& name);

}  // namespace lexo_tool

#endif
