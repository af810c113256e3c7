// Keys that the text form cannot carry as they are: the reader strips a key
// word's leading and trailing blanks, cuts it at an unquoted tab or line
// feed, drops carriage returns and takes "[SubHeader]" for the section.
// Images keep such keys; writing them as text changes them.
#ifndef LEXO_TOOL_KEY_FIDELITY_H
#define LEXO_TOOL_KEY_FIDELITY_H

#include <lexo/lexo.h>

#include <string>
#include <string_view>

namespace lexo_tool {

// Why the key does not survive text, or null when it does.
const char* KeyFidelity_Problem(std::u16string_view key);

// Walks the dictionary and warns on standard error, once per key, about
// every key that the text written to `file` will not hold faithfully.
// Returns their number.
size_t WarnUnfaithfulKeys(SafeHandle dct, const std::string& file);

}  // namespace lexo_tool

#endif
