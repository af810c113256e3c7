// Readable forms of what the component hands out: entries, their
// attributes and values, and the names of content types and representations.
#ifndef LEXO_TOOL_DESCRIBE_H
#define LEXO_TOOL_DESCRIBE_H

#include <lexo/lexo.h>

#include <cstdint>
#include <string>

namespace lexo_tool {

std::string ContentText(uint32_t content);            // the name, or the number when unknown
std::string RepresentationText(uint32_t representation);

// "pos -1, language \"en-US\", model \"m1\", engine \"e\"" (absent ones left out).
std::string AttributeText(int32_t pos, const char* language, const unsigned char* model, const char* engine);

// The 128-byte model block as the text it holds: up to its first zero byte.
std::string ModelText(const unsigned char* model);

// The value of an entry: "strings: ...", "text: ...", "bytes: ..."; never
// reads past DataSize, whatever the data holds.
std::string ValueText(const DctEntry& entry);

// A wide string of the component (zero-terminated) as quoted text; "(none)"
// for null.
std::string WideText(const LexoWChar* text);

}  // namespace lexo_tool

#endif
