// Keys that the text form cannot carry as they are: the reader strips a key
// word's leading and trailing blanks, so such a key comes back changed, and
// the writer refuses what no quoting carries (an empty or blank key, a
// carriage return, a key that would read as "[SubHeader]"). Images keep
// such keys.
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
