// How lookup prints what it found: terse lines, the verbose text layout,
// tab-separated records or JSON. One record per entry: the word asked for,
// the form that matched, the dictionary that answered, the entry's content,
// representation, language and value.
#ifndef LEXO_TOOL_LOOKUP_OUTPUT_H
#define LEXO_TOOL_LOOKUP_OUTPUT_H

#include <lexo/lexo.h>

#include <string>
#include <vector>

namespace lexo_tool {

enum class LookupFormat { Terse, Text, Tsv, Json };

class LookupOutput {
public:
    explicit LookupOutput(LookupFormat format);
    // word: as asked; matched: the form found (differs under --ignore-case).
    void Found(const std::string& word, const std::string& matched, const std::string& dictionary,
               const DctEntry* entries, uint32_t count);
    // Text layout only: the line for a word found nowhere (other formats
    // leave those to standard error).
    void NotFound(const std::string& word);
    // Everything, closed (the JSON array).
    std::string Finish();
    // Text that belongs on standard output so far; taken out, so that long
    // batches are printed as they go.
    std::string Take();

private:
    LookupFormat format_;
    std::string out_;
    bool anyRecord_ = false;
};

// An entry's value in standard UTF-8: the strings of a string list (before
// the first empty one), or the one string, or the bytes as hexadecimal
// pairs "0A 1B".
std::vector<std::string> EntryStrings(const DctEntry& entry);
std::string EntryString(const DctEntry& entry);
std::string EntryHex(const DctEntry& entry);
// The value as the text format spells it: "//a//b", the string, or pairs.
std::string EntryValueLine(const DctEntry& entry);

}  // namespace lexo_tool

#endif
