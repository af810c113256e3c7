// The tool's own reading of a text dictionary, to say where and why the
// component's reader refuses it (the component returns only a code) and to
// warn about what reads but is seldom meant. It follows the format's token
// rules and sections step by step, as the reader does, on the text's
// 16-bit units.
#ifndef LEXO_TOOL_TEXT_DIAGNOSE_H
#define LEXO_TOOL_TEXT_DIAGNOSE_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lexo_tool {

struct TextFinding {
    size_t at = 0;  // index of the unit it is about
    std::string message;
};

constexpr size_t kMaxWarnings = 50;

struct TextDiagnosis {
    bool failed = false;
    TextFinding error;                  // the first thing the reader refuses
    std::vector<TextFinding> warnings;  // before it, in text order
    size_t unlistedWarnings = 0;        // found after the first kMaxWarnings
};

// text: the whole stream as units, byte-order mark removed.
TextDiagnosis DiagnoseText(std::u16string_view text);

// 1-based line and column of a unit: columns count characters, a surrogate
// pair once, a tab as one.
void LineColumnOf(std::u16string_view text, size_t at, size_t* line, size_t* column);

// The index of the first non-blank unit on the given 1-based line, or of
// the line's start when it is blank.
size_t FirstUnitOfLine(std::u16string_view text, size_t line);

}  // namespace lexo_tool

#endif
