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

// The encoding of a text: a byte-order mark decides; without one, the
// encoding in which the text begins with "[Header]" after blanks; else -1.
int ProbeTextFormat(const unsigned char* data, size_t size);
// As above, but UTF-8 when nothing decides.
int TextFormatOf(const unsigned char* data, size_t size);
const char* TextFormatName(int format);

// Reads the text into the editable dictionary. On failure throws
// ToolError(file, "line N: <component's text>"), N being the line on which
// the component's reader stopped (see ReadText in text_io.cpp).
void ReadText(SafeHandle dct, const unsigned char* data, size_t size, int format, const std::string& file,
              Progress* progress);

// Writes the dictionary as text. format LEXO_TEXT_UTF16LE or
// LEXO_TEXT_UTF16BE is written whatever this host's byte order, with a
// byte-order mark in front.
void WriteText(SafeHandle dct, int format, OutputFile* out, const std::string& file, Progress* progress);

}  // namespace lexo_tool

#endif
