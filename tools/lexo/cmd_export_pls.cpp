// lexo export-pls: a lexo dictionary to a PLS 1.0 lexicon. Layout records
// (pls_layout.h) regroup the graphemes of each lexeme and put its phonemes
// and aliases back in document order; keys without one, as in a dictionary
// that never was PLS, become one lexeme each.
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "describe.h"
#include "dict_source.h"
#include "files.h"
#include "pls_layout.h"
#include "session.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

// Rebuilds a PLS lexicon from the flat key and entry form of a dictionary. The Exporter works in
// two passes over shared state: Collect walks the dictionary and sorts entries by key into
// layouts, phonemes and aliases while settling the language and alphabet, then Document has Build
// regroup them into lexemes and prints the XML. Collect must run first, since Document relies on
// the keys, language and alphabet it leaves behind. Strings taken from entries are checked against
// what XML can carry on the way in, keys when they are printed.
const char kExportPlsHelp[] =
    "usage: lexo export-pls DICT [-o OUTPUT.pls] [--language L] [--alphabet A]\n"
    "\n"
    "Writes a dictionary (an image or a text) as a W3C PLS 1.0 lexicon in UTF-8.\n"
    "A dictionary imported with 'lexo import-pls' gives its lexemes back as they\n"
    "were read: graphemes regrouped, phonemes and aliases in their order, with\n"
    "xml:id, role, prefer and alphabet; importing the result again gives the same\n"
    "image. Other keys become one lexeme each: every string of a\n"
    "LEXO_CONTENT_BROAD_NARROWS entry a phoneme (its sub-dictionary's Model\n"
    "names the alphabet), every LEXO_CONTENT_ORTHOGRAPHIC entry an alias. Other\n"
    "content types are dropped with a warning. See docs/pls.md.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the document to write (default: standard output); a\n"
    "                      file is replaced only when complete\n"
    "  --language L        the lexicon's xml:lang; needed when the dictionary\n"
    "                      names none; with several, only sub-dictionaries of L\n"
    "                      (or of no language) are written\n"
    "  --alphabet A        the lexicon's alphabet when the dictionary does not\n"
    "                      name one (sub-dictionaries without a Model use it)\n";

namespace {

// One BROAD_NARROWS entry with the strings of its list. Entries stay separate here because a
// layout item claims a whole entry, not a single string.
struct Phoneme {
    std::vector<std::string> strings;  // standard UTF-8
};

// What Collect found under one key. The three lists keep the order in which the iterator gave the
// entries, and Build depends on that: layout records name their phonemes and aliases by position
// alone.
struct KeyData {
    std::vector<PlsLayout> layouts;
    // Per alphabet (the Model text, lexo form; "" for no Model), the
    // BROAD_NARROWS entries in order.
    std::map<std::string, std::vector<Phoneme>> phonemes;
    std::vector<std::string> aliases;  // standard UTF-8
};

// One phoneme or alias element to print. preferGiven is kept apart from prefer so that an
// attribute that was absent stays absent and is not printed as prefer="false".
struct OutItem {
    bool alias = false;
    bool preferGiven = false;
    bool prefer = false;
    std::string alphabet;  // standard UTF-8; empty: the lexicon's
    std::string text;
};

// A lexeme being put together from records that may lie under several keys. graphemes is a map so
// that the place numbers decide the printed order, not the order in which the keys are visited.
struct Lexeme {
    bool hasId = false, hasRole = false;
    std::string id, role;
    std::vector<std::pair<std::string, std::string>> roleNamespaces;
    std::map<uint32_t, std::u16string> graphemes;  // by place in the lexeme
    std::vector<OutItem> items;
    bool itemsSet = false;
    uint32_t itemsFrom = 0;  // the grapheme whose record gave the items
};

// The Model block's text: its bytes up to the first zero.
std::string RawModel(const unsigned char* model) {
    // A name that fills the whole block has no zero, so the search stops at 128 bytes and the full
    // 128 are taken as the text.
    const void* zero = memchr(model, 0, 128);
    size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - model) : 128;
    return std::string(reinterpret_cast<const char*>(model), length);
}

// Text as XML 1.0 can carry it, or an error naming what cannot.
std::string XmlUtf8(std::u16string_view wide, const std::string& file, const std::string& what) {
    // Walks UTF-16 units, not characters. For D83D DE00 the high half checks its partner and the
    // extra step of i passes over DE00; without that step the low half would be met alone and
    // refused. A high half at the very end fails because i + 1 is already the size.
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t u = wide[i];
        bool ok = u >= 0x20 || u == u'\t' || u == u'\n' || u == u'\r';
        // These two lie above 0x20 and would pass the range test, but XML 1.0 excludes them from
        // its character range.
        if (u == 0xFFFE || u == 0xFFFF) ok = false;
        if (u >= 0xD800 && u <= 0xDBFF) {
            ok = i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            ok = false;
        }
        if (!ok) throw ToolError(file, what + " holds a character that XML 1.0 cannot carry: " + QuoteWide(wide));
    }
    return EncodeUtf8(wide);
}

// Turns stored bytes into text for the document. The validity test comes before the decoder, so
// DecodeLexoUtf8 is not given malformed bytes, and the error names the item through what.
std::string FromLexo(const unsigned char* bytes, size_t size, const std::string& file, const std::string& what) {
    if (!IsValidLexoUtf8(bytes, size)) throw ToolError(file, what + " is not valid UTF-8");
    return XmlUtf8(DecodeLexoUtf8(bytes, size), file, what);
}

// Appends text with the characters replaced that would be read as markup or changed by a parser.
// Quotes, tabs and line feeds need a reference in attribute values alone, so element text keeps
// them as they are: a tab in a phoneme stays a tab, in a role it becomes &#9;.
void Escape(std::string* out, const std::string& text, bool attribute) {
    for (char c : text) {
        switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        // A parser turns line ends into LF and, in attributes, blanks
        // into spaces: references keep them.
        case '\r': *out += "&#13;"; break;
        case '"':
            if (attribute) *out += "&quot;";
            else *out += c;
            break;
        case '\t':
            if (attribute) *out += "&#9;";
            else *out += c;
            break;
        case '\n':
            if (attribute) *out += "&#10;";
            else *out += c;
            break;
        default: *out += c;
        }
    }
}

// A namespace prefix as it was read: an XML name, written unchanged unless
// it would break the start tag.
std::string XmlUtf8Name(const std::string& prefix) {
    // The prefix becomes part of an attribute name, where references do not work, so Escape cannot
    // help here and a character that would end the name early is refused.
    for (char c : prefix)
        if (c == '"' || c == '<' || c == '>' || c == '&' || c == '=' || c == ' ' || c == '\'' || c == '/')
            throw ToolError("", "a role prefix \"" + prefix + "\" is not an XML name");
    return prefix;
}

void Attribute(std::string* out, const char* name, const std::string& value) {
    *out += ' ';
    *out += name;
    *out += "=\"";
    Escape(out, value, true);
    *out += '"';
}

// The strings of an SZZ value: up to the first empty one, or the end.
std::vector<std::string> SzzStrings(const DctEntry& e, const std::string& file, const std::string& what) {
    std::vector<std::string> out;
    const unsigned char* p = static_cast<const unsigned char*>(e.Data);
    size_t i = 0;
    // For the five bytes a, 0, b, 0, 0 the steps are i = 0 giving "a", i = 2 giving "b", and a
    // stop at i = 4 on the zero there. A list without its last zeros ends at DataSize instead, and
    // its last string is still returned.
    while (i < e.DataSize && p[i] != 0) {
        size_t j = i;
        while (j < e.DataSize && p[j] != 0) ++j;
        out.push_back(FromLexo(p + i, j - i, file, what));
        i = j + 1;
    }
    return out;
}

// The text of an ORTHOGRAPHIC entry up to its first zero or the end of its data. Both
// representations that Collect lets through end up as standard UTF-8, so Build need not know which
// one an alias came from.
std::string AliasText(const DctEntry& e, const std::string& file, const std::string& what) {
    if (e.Representation == LEXO_REPR_WSZ_STRING) {
        std::u16string wide;
        const unsigned char* p = static_cast<const unsigned char*>(e.Data);
        // The condition i + 1 < DataSize keeps each two-byte read inside the data: with 5 bytes
        // the units at 0 and 2 are read and the odd last byte is left. memcpy is used because Data
        // carries no promise of alignment for char16_t.
        for (size_t i = 0; i + 1 < e.DataSize; i += 2) {
            char16_t u;
            memcpy(&u, p + i, 2);
            if (u == 0) break;
            wide.push_back(u);
        }
        return XmlUtf8(wide, file, what);
    }
    const unsigned char* p = static_cast<const unsigned char*>(e.Data);
    size_t n = 0;
    while (n < e.DataSize && p[n] != 0) ++n;
    return FromLexo(p, n, file, what);
}

// Holds the state of one export. alphabet_ is the standard UTF-8 name that is printed, while
// defaultModel_ is the same name in lexo form, used to compare with Models; the two must be
// changed together.
class Exporter {
public:
    Exporter(const DictSource& source, std::string language, std::string alphabet)
        : file_(source.path()), dct_(source.handle()), language_(std::move(language)),
          alphabet_(std::move(alphabet)) {}

    void Collect();
    std::string Document();

private:
    std::string file_;
    SafeHandle dct_;
    std::string language_;  // --language, or found
    std::string alphabet_;  // --alphabet, or found
    std::string defaultModel_;  // lexo form of the alphabet the layout names
    bool layoutSeen_ = false;
    std::map<std::u16string, KeyData> keys_;

    std::string Show(std::u16string_view key) const { return "key " + QuoteWide(key); }
    void Build(std::map<uint32_t, Lexeme>* pls, std::vector<Lexeme>* plain);
    OutItem PlainPhoneme(const std::string& model, const std::string& text);
};

// Fills keys_ and settles language_ and alphabet_. The language has to be known before the walk
// because it decides which entries are taken; the alphabet may come after it, since it can depend
// on the layout records or the Models that the walk finds.
void Exporter::Collect() {
    // The sub-dictionaries to take: first settle the language.
    SubDctDesc* descs = nullptr;
    uint32_t count = 0;
    Check(Lx().DctGetSubDcts(dct_, &descs, &count), file_, "cannot list the sub-dictionaries");
    std::set<std::string> languages;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t c = descs[i].Content;
        // Languages are counted from sub-dictionaries that can end up in the lexicon. One with
        // other content, which the walk drops anyway, does not force the user to choose a
        // language.
        if ((c == LEXO_CONTENT_BROAD_NARROWS || c == LEXO_CONTENT_ORTHOGRAPHIC ||
             (c == LEXO_CONTENT_USERWORDS && descs[i].Engine != nullptr && strcmp(descs[i].Engine, kPlsEngine) == 0)) &&
            descs[i].Language != nullptr)
            languages.insert(descs[i].Language);
    }
    // The descriptors can go here because the set holds copies of the Language strings, and no
    // exception can arise from the language choice before they are freed.
    Lx().DctFreeSubDcts(dct_, descs, count);
    std::string wantedLanguage;  // lexo form; empty: any
    if (!language_.empty()) {
        std::u16string wide;
        if (!DecodeUtf8(language_, &wide)) throw UsageError("export-pls", "--language: not valid UTF-8");
        // The option arrives as standard UTF-8 but entries store the lexo form, so it is converted
        // before the byte comparison in the walk. language_ keeps the standard form for printing.
        wantedLanguage = EncodeLexoUtf8(wide);
    } else if (languages.size() > 1) {
        std::string list;
        for (const std::string& l : languages)
            list += (list.empty() ? "" : ", ") +
                    FromLexo(reinterpret_cast<const unsigned char*>(l.data()), l.size(), file_, "a Language");
        throw ToolError(file_, "entries for several languages (" + list +
                                   "); a lexicon has one: choose it with --language");
    } else if (languages.size() == 1) {
        const std::string& l = *languages.begin();
        language_ = FromLexo(reinterpret_cast<const unsigned char*>(l.data()), l.size(), file_, "the Language");
        wantedLanguage = l;
    }

    std::set<std::string> droppedSubs;
    IterHandle iter(dct_, file_);
    for (;;) {
        uint32_t ended = 0;
        Check(Lx().DctIterAtEnd(iter.get(), &ended), file_, "cannot walk the dictionary");
        if (ended) break;
        const LexoWChar* rawKey = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t n = 0;
        Check(Lx().DctIterGet(iter.get(), &rawKey, &entries, &n, nullptr), file_, "cannot walk the dictionary");
        std::u16string key(rawKey != nullptr ? rawKey : u"");
        for (uint32_t i = 0; i < n; ++i) {
            const DctEntry& e = entries[i];
            std::string model = e.Model != nullptr ? RawModel(e.Model) : std::string();
            // An entry without a Language fits any lexicon. The others must match byte for byte,
            // so "en" does not take in "en-US".
            bool languageOk = e.Language == nullptr || wantedLanguage.empty() || wantedLanguage == e.Language;
            bool layout = e.Content == LEXO_CONTENT_USERWORDS && e.Engine != nullptr && strcmp(e.Engine, kPlsEngine) == 0;
            bool plain = e.Engine == nullptr &&
                         ((e.Content == LEXO_CONTENT_BROAD_NARROWS && e.Representation == LEXO_REPR_SZZ_STRING) ||
                          (e.Content == LEXO_CONTENT_ORTHOGRAPHIC && (e.Representation == LEXO_REPR_SZ_STRING ||
                                                                      e.Representation == LEXO_REPR_WSZ_STRING)));
            if (!languageOk || (!layout && !plain)) {
                std::string sub = ContentText(e.Content) + ", " +
                                  AttributeText(e.Pos, e.Language, e.Model, e.Engine);
                // The description of the sub-dictionary serves as the key of the set, so a
                // sub-dictionary with thousands of entries gives one warning. The test comes
                // before keys_ is touched, which means that a key with nothing but dropped entries
                // does not appear in keys_ at all.
                if (droppedSubs.insert(sub).second)
                    fprintf(stderr, "lexo: %s: warning: sub-dictionary %s dropped: PLS has no place for it\n",
                            file_.c_str(), sub.c_str());
                continue;
            }
            const std::string what = Show(key);
            KeyData& k = keys_[key];
            if (layout) {
                PlsLayout record;
                if (!PlsLayout_Decode(static_cast<const unsigned char*>(e.Data), e.DataSize, &record))
                    throw ToolError(file_, what + ": a damaged PLS layout record");
                // The first layout record fixes the lexicon's alphabet. A second one cannot be
                // honoured: an item without an alphabet of its own means the lexicon's, and a PLS
                // document has one alphabet attribute to say what that is.
                if (!layoutSeen_) {
                    layoutSeen_ = true;
                    defaultModel_ = model;
                } else if (model != defaultModel_) {
                    throw ToolError(file_, what + ": PLS layout records name two lexicon alphabets");
                }
                k.layouts.push_back(std::move(record));
            } else if (e.Content == LEXO_CONTENT_BROAD_NARROWS) {
                k.phonemes[model].push_back(Phoneme{SzzStrings(e, file_, what)});
            } else {
                k.aliases.push_back(AliasText(e, file_, what));
            }
        }
        Check(Lx().DctIterNext(iter.get()), file_, "cannot walk the dictionary");
    }
    if (layoutSeen_) {
        // The imported lexicon names its alphabet; the phonemes that did not
        // name theirs are in it.
        std::string named = FromLexo(reinterpret_cast<const unsigned char*>(defaultModel_.data()),
                                     defaultModel_.size(), file_, "the alphabet");
        // A layout record outranks the option. Build looks up phonemes without an alphabet of
        // their own under defaultModel_, so another name on <lexicon> would put them in the wrong
        // alphabet.
        if (!alphabet_.empty() && alphabet_ != named)
            fprintf(stderr, "lexo: %s: warning: --alphabet %s ignored: the lexicon's alphabet is %s\n",
                    file_.c_str(), alphabet_.c_str(), named.c_str());
        alphabet_ = named;
    }
    if (!layoutSeen_ && alphabet_.empty()) {
        // One Model among the pronunciations names the alphabet.
        std::set<std::string> models;
        for (const auto& [key, k] : keys_)
            for (const auto& [model, list] : k.phonemes) models.insert(model);
        // A guess is made when it can have one answer. If all phonemes carry "ipa", that is the
        // name; if some carry "ipa" and others no Model, the set holds "" and "ipa", its size is
        // 2, and the user is asked for --alphabet further down. Aliases alone leave the set empty
        // and end the same way.
        if (models.size() == 1 && !models.begin()->empty()) {
            defaultModel_ = *models.begin();
            alphabet_ = FromLexo(reinterpret_cast<const unsigned char*>(defaultModel_.data()), defaultModel_.size(),
                                 file_, "the alphabet");
        }
    } else if (!layoutSeen_) {
        std::u16string wide;
        if (!DecodeUtf8(alphabet_, &wide)) throw UsageError("export-pls", "--alphabet: not valid UTF-8");
        defaultModel_ = EncodeLexoUtf8(wide);
    }
    // Checked after all sources have been tried: the option, then what the dictionary names.
    // Document prints both values without testing them again.
    if (language_.empty())
        throw ToolError(file_, "no Language names the lexicon's xml:lang: give it with --language");
    if (alphabet_.empty())
        throw ToolError(file_, "no Model names the lexicon's alphabet: give it with --alphabet");
}

// Makes the item for a phoneme that no layout record claimed. The alphabet is left empty when the
// Model is missing or equals the lexicon's, so the document carries the attribute where it differs
// from the default.
OutItem Exporter::PlainPhoneme(const std::string& model, const std::string& text) {
    OutItem item;
    if (!model.empty() && model != defaultModel_)
        item.alphabet = FromLexo(reinterpret_cast<const unsigned char*>(model.data()), model.size(), file_,
                                 "a Model");
    item.text = text;
    return item;
}

// Joins the two kinds of lexeme: those described by layout records go to pls under their ordinal,
// the leftovers of each key go to plain. The cursors nextPhoneme and nextAlias start afresh for
// each key and mark how much of its lists the records have used up.
void Exporter::Build(std::map<uint32_t, Lexeme>* pls, std::vector<Lexeme>* plain) {
    for (auto& [key, k] : keys_) {
        const std::string what = Show(key);
        std::map<std::string, size_t> nextPhoneme;
        size_t nextAlias = 0;
        // Records take entries from the lists in turn. If "read" has two records with one phoneme
        // each in the same alphabet, the first gets list element 0 and the second element 1, so
        // homographs sharing a key get their own pronunciations back. Going through the records in
        // another order would swap them.
        for (const PlsLayout& record : k.layouts) {
            Lexeme& lx = (*pls)[record.ordinal];
            // A place in a lexeme can belong to one key. Without this test the second key would
            // silently replace the first and a grapheme would be missing from the document.
            if (lx.graphemes.count(record.graphemeIndex) != 0)
                throw ToolError(file_, what + ": two layout records claim grapheme " +
                                           std::to_string(record.graphemeIndex) + " of lexeme " +
                                           std::to_string(record.ordinal));
            lx.graphemes[record.graphemeIndex] = key;
            std::vector<OutItem> items;
            for (const PlsItem& item : record.items) {
                OutItem out;
                out.alias = item.alias;
                out.preferGiven = item.preferGiven;
                out.prefer = item.prefer;
                if (item.alias) {
                    if (nextAlias >= k.aliases.size())
                        throw ToolError(file_, what + ": lexeme " + std::to_string(record.ordinal) +
                                                   " names more aliases than the key holds");
                    out.text = k.aliases[nextAlias++];
                } else {
                    // The cursor is kept per alphabet because k.phonemes is. An item without an
                    // alphabet attribute draws from the list of the lexicon's alphabet, the same
                    // one as an item that names that alphabet itself.
                    const std::string& model = item.alphabetGiven ? item.alphabet : defaultModel_;
                    auto list = k.phonemes.find(model);
                    size_t& next = nextPhoneme[model];
                    if (list == k.phonemes.end() || next >= list->second.size())
                        throw ToolError(file_, what + ": lexeme " + std::to_string(record.ordinal) +
                                                   " names more phonemes in alphabet \"" + model +
                                                   "\" than the key holds");
                    const Phoneme& ph = list->second[next++];
                    // A layout item stands for one phoneme element, so the first string of the
                    // entry is its text. An entry with no strings gives an empty phoneme.
                    out.text = ph.strings.empty() ? std::string() : ph.strings.front();
                    // Tests whether the attribute was given, not whether it differs from the
                    // default, so an alphabet spelled out in the source is written again even when
                    // it repeats the lexicon's.
                    if (item.alphabetGiven)
                        out.alphabet = FromLexo(reinterpret_cast<const unsigned char*>(model.data()), model.size(),
                                                file_, "an alphabet");
                }
                items.push_back(std::move(out));
            }
            // The first grapheme's record gives the lexeme its attributes
            // and items; the others repeat them.
            if (!lx.itemsSet || record.graphemeIndex < lx.itemsFrom) {
                lx.itemsSet = true;
                lx.itemsFrom = record.graphemeIndex;
                lx.items = std::move(items);
                lx.hasId = record.hasId;
                lx.id = record.id;
                lx.hasRole = record.hasRole;
                lx.role = record.role;
                lx.roleNamespaces = record.roleNamespaces;
            }
        }
        // What no layout record claims makes a lexeme of its own.
        Lexeme rest;
        // An alphabet that no record touched gets a cursor of 0 from the map, so its whole list is
        // left over. Each string becomes its own phoneme: an entry with two strings gives two
        // elements.
        for (const auto& [model, list] : k.phonemes)
            for (size_t i = nextPhoneme[model]; i < list.size(); ++i)
                for (const std::string& s : list[i].strings) rest.items.push_back(PlainPhoneme(model, s));
        for (size_t i = nextAlias; i < k.aliases.size(); ++i) {
            OutItem item;
            item.alias = true;
            item.text = k.aliases[i];
            rest.items.push_back(std::move(item));
        }
        if (!rest.items.empty()) {
            rest.graphemes[0] = key;
            // A key that is partly claimed appears twice in the document, once in its layout
            // lexeme and once here with the entries that were left.
            plain->push_back(std::move(rest));
        } else if (k.layouts.empty()) {
            fprintf(stderr, "lexo: %s: warning: %s dropped: it has no pronunciation or alias\n", file_.c_str(),
                    what.c_str());
        }
    }
}

// Prints the whole document into one string. Lexemes with a layout come first in ordinal order,
// which is the order of the imported file, and the leftovers follow in key order.
std::string Exporter::Document() {
    std::map<uint32_t, Lexeme> pls;
    std::vector<Lexeme> plain;
    Build(&pls, &plain);
    std::string out;

    // The prefixes of roles: one that means the same everywhere is declared
    // once on <lexicon>, others on their lexemes.
    std::map<std::string, std::set<std::string>> prefixes;
    // Collects the URIs per prefix over all lexemes before anything is printed. If "c" stands for
    // the same URI throughout, its set has size 1 and <lexicon> declares it; if two lexemes bind
    // it differently the size is 2 and each of them declares its own.
    for (const auto& [ordinal, lx] : pls)
        for (const auto& [prefix, uri] : lx.roleNamespaces) prefixes[prefix].insert(uri);
    auto declare = [&](const std::string& prefix, const std::string& uri) {
        std::string name = "xmlns:" + XmlUtf8Name(prefix);
        Attribute(&out, name.c_str(), uri);
    };
    auto global = [&](const std::string& prefix) {
        auto it = prefixes.find(prefix);
        return it != prefixes.end() && it->second.size() == 1;
    };

    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<lexicon";
    Attribute(&out, "version", "1.0");
    Attribute(&out, "xmlns", kPlsNamespace);
    for (const auto& [prefix, uris] : prefixes)
        if (uris.size() == 1) declare(prefix, *uris.begin());
    Attribute(&out, "alphabet", alphabet_);
    Attribute(&out, "xml:lang", language_);
    out += ">\n";
    // Prints one lexeme in the order that PLS asks for: graphemes first, then phonemes and aliases
    // as they stand in items. Prefixes already declared on <lexicon> are left off the start tag.
    auto write = [&](const Lexeme& lx) {
        out += "  <lexeme";
        if (lx.hasId) Attribute(&out, "xml:id", lx.id);
        if (lx.hasRole) Attribute(&out, "role", lx.role);
        for (const auto& [prefix, uri] : lx.roleNamespaces)
            if (!global(prefix)) declare(prefix, uri);
        out += ">\n";
        for (const auto& [index, key] : lx.graphemes) {
            out += "    <grapheme>";
            Escape(&out, XmlUtf8(key, file_, "a key"), false);
            out += "</grapheme>\n";
        }
        for (const OutItem& item : lx.items) {
            out += item.alias ? "    <alias" : "    <phoneme";
            if (!item.alphabet.empty()) Attribute(&out, "alphabet", item.alphabet);
            if (item.preferGiven) Attribute(&out, "prefer", item.prefer ? "true" : "false");
            out += ">";
            Escape(&out, item.text, false);
            out += item.alias ? "</alias>\n" : "</phoneme>\n";
        }
        out += "  </lexeme>\n";
    };
    for (const auto& [ordinal, lx] : pls) {
        // A lexeme can arrive here without items when its layout record lists none. The importer
        // refuses such a lexeme, so writing it would give a document that cannot be read back.
        if (!lx.itemsSet || lx.items.empty())
            throw ToolError(file_, "lexeme " + std::to_string(ordinal) + " has no phoneme or alias");
        write(lx);
    }
    for (const Lexeme& lx : plain) write(lx);
    out += "</lexicon>\n";
    return out;
}

}  // namespace

// The document is finished in memory before OutputFile is constructed, so a damaged record or a
// missing language ends the command with no output begun.
int RunExportPls(const Argv& argv) {
    Args args("export-pls",
              {{"output", 'o', true, false}, {"language", 0, true, false}, {"alphabet", 0, true, false}}, argv);
    args.ExpectPositional(1, 1, "DICT");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output", "-");

    std::unique_ptr<DictSource> source = DictSource::Open(input, false, nullptr);
    // An option that was not given reaches the Exporter as an empty string, which Collect takes as
    // the signal to look in the dictionary.
    Exporter exporter(*source, args.Get("language"), args.Get("alphabet"));
    exporter.Collect();
    std::string document = exporter.Document();
    OutputFile out(output);
    out.Write(document.data(), document.size());
    out.Commit();
    return EXIT_OK;
}

}  // namespace lexo_tool
