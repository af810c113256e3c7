/*
 * Decides whether a dictionary key comes back unchanged from the text form, and reports those that
 * do not. The walk steps an iterator over the entries, hands each key to the test and collects the
 * failing ones in a set, whose size serves both as the limit for single warnings and as the
 * result. A failed iterator call leaves the walk through Check as an exception.
 */
#include "key_fidelity.h"

#include <cstdio>
#include <set>

#include "session.h"
#include "unicode.h"

namespace lexo_tool {

namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }

// Beyond this many keys the warnings give way to one count.
constexpr size_t kNamedKeys = 20;

}  // namespace

const char* KeyFidelity_Problem(std::u16string_view key) {
    bool allBlank = true;
    for (char16_t c : key) allBlank = allBlank && IsBlank(c);
    if (allBlank) return "an empty or blank key has no key word: the text write refuses it";
    if (key.find(u'\r') != std::u16string_view::npos)
        return "a carriage return cannot stand in a key word: the text write refuses it";
    if (key == u"[SubHeader]") return "it would read back as a section line: the text write refuses it";
    // front and back need at least one character; the blank test above has already returned for an
    // empty key.
    if (IsBlank(key.front()) || IsBlank(key.back()))
        return "its leading or trailing blanks are stripped when read back";
    return nullptr;
}

size_t WarnUnfaithfulKeys(SafeHandle dct, const std::string& file) {
    IterHandle iter(dct, file);
    std::set<std::u16string> seen;  // a key stands once in each of its sub-dictionaries
    for (;;) {
        uint32_t ended = 0;
        Check(Lx().DctIterAtEnd(iter.get(), &ended), file, "cannot walk the dictionary");
        if (ended) break;
        const LexoWChar* key = nullptr;
        Check(Lx().DctIterGet(iter.get(), &key, nullptr, nullptr, nullptr), file, "cannot walk the dictionary");
        std::u16string_view k(key != nullptr ? key : u"");
        const char* problem = KeyFidelity_Problem(k);
        // The key is inserted before the size is compared, so keys past the limit still count:
        // with 25 bad keys, 20 are named and the closing line says 25.
        if (problem != nullptr && seen.emplace(k).second && seen.size() <= kNamedKeys)
            fprintf(stderr, "lexo: %s: warning: key %s cannot be written faithfully as text: %s\n", file.c_str(),
                    QuoteWide(k).c_str(), problem);
        Check(Lx().DctIterNext(iter.get()), file, "cannot walk the dictionary");
    }
    if (seen.size() > kNamedKeys)
        fprintf(stderr, "lexo: %s: warning: %zu keys in all cannot be written faithfully as text\n", file.c_str(),
                seen.size());
    return seen.size();
}

}  // namespace lexo_tool
