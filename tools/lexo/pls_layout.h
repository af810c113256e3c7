// How a PLS lexicon sits in a lexo dictionary (docs/pls.md tells it in
// full). Every grapheme of a lexeme is a key; under it:
//  - each phoneme is one LEXO_CONTENT_BROAD_NARROWS / SZZ entry holding the
//    one pronunciation, in the sub-dictionary whose Model names its alphabet;
//  - each alias is one LEXO_CONTENT_ORTHOGRAPHIC / SZ entry;
//  - one LEXO_CONTENT_USERWORDS / BINARY entry, the layout record, in the
//    sub-dictionary with Engine "pls" whose Model is the lexicon's alphabet:
//    which lexeme this is (its ordinal in the document and the grapheme's
//    place in it), its xml:id and role, and the order, kind and attributes
//    of its phonemes and aliases.
// Every sub-dictionary carries the lexicon's xml:lang as its Language and
// Pos -1, as entries read from text have.
#ifndef LEXO_TOOL_PLS_LAYOUT_H
#define LEXO_TOOL_PLS_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace lexo_tool {

inline constexpr char kPlsNamespace[] = "http://www.w3.org/2005/01/pronunciation-lexicon";
inline constexpr char kPlsEngine[] = "pls";
inline constexpr int32_t kPlsPos = -1;

struct PlsItem {
    bool alias = false;
    bool preferGiven = false;  // the attribute was written
    bool prefer = false;
    bool alphabetGiven = false;
    std::string alphabet;  // lexo byte form; phonemes with alphabetGiven only
};

struct PlsLayout {
    uint32_t ordinal = 0;        // the lexeme's place in the document, from 1
    uint32_t graphemeIndex = 0;  // this key's place among the lexeme's graphemes
    bool hasId = false;
    std::string id;  // standard UTF-8, as the attribute read
    bool hasRole = false;
    std::string role;
    // The namespaces that the prefixes of role's names stood for: (prefix,
    // URI), in the order the names use them.
    std::vector<std::pair<std::string, std::string>> roleNamespaces;
    std::vector<PlsItem> items;  // phonemes and aliases in document order
};

// The layout record's bytes: a version byte, then unsigned LEB128 numbers
// and length-prefixed strings, so that the record reads the same in either
// byte order.
std::string PlsLayout_Encode(const PlsLayout& layout);
// False when the bytes are not a layout record of this version.
bool PlsLayout_Decode(const unsigned char* data, size_t size, PlsLayout* out);

// The 128-byte Model block for a name of at most 128 bytes, as the text
// reader builds it: the name, a zero byte, spaces after it.
void PlsLayout_ModelBlock(const std::string& name, unsigned char block[129]);

}  // namespace lexo_tool

#endif
