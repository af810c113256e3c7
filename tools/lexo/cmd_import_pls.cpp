// lexo import-pls: a PLS 1.0 lexicon to a lexo dictionary (text or image).
// The document streams through expat: only the lexeme being read is held,
// so memory beyond the dictionary itself stays small whatever the file's
// size.
#include <expat.h>
#include <lexo/lexo_check.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "files.h"
#include "image_summary.h"
#include "key_fidelity.h"
#include "pls_layout.h"
#include "session.h"
#include "text_io.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

// Reads a PLS lexicon with a streaming XML parser and adds each lexeme to an open dictionary as
// soon as its end tag arrives. Expat calls the Importer's handlers, which move a small state
// machine through lexicon, lexeme and text elements and collect the current lexeme; EndLexeme
// turns that into entries for each grapheme. A layout record goes with them so that the grouping
// and order can be restored later. When the parser has finished, the dictionary gets its name and
// is written as an image or as text.
const char kImportPlsHelp[] =
    "usage: lexo import-pls FILE.pls -o OUTPUT [--image] [--name NAME]\n"
    "\n"
    "Reads a W3C PLS 1.0 lexicon (XML; \"-\" reads standard input) and writes it\n"
    "as a lexo dictionary: an image when OUTPUT ends in \".lexo\" or with\n"
    "--image, else a text dictionary (\"-\" writes the text to standard output).\n"
    "\n"
    "Every grapheme of a lexeme becomes a key holding the lexeme's entries; all\n"
    "sub-dictionaries carry the lexicon's xml:lang as Language:\n"
    "  phoneme   LEXO_CONTENT_BROAD_NARROWS / LEXO_REPR_SZZ_STRING, one entry per\n"
    "            phoneme; Model = its alphabet (its own or the lexicon's)\n"
    "  alias     LEXO_CONTENT_ORTHOGRAPHIC / LEXO_REPR_SZ_STRING, one per alias\n"
    "  layout    LEXO_CONTENT_USERWORDS / LEXO_REPR_BINARY, Engine \"pls\", Model =\n"
    "            the lexicon's alphabet: one record per key and lexeme with the\n"
    "            lexeme's ordinal, the grapheme's place in it, xml:id, role, and\n"
    "            the order, kind, prefer and alphabet attributes of its phonemes\n"
    "            and aliases\n"
    "so that 'lexo export-pls' gives the same lexemes back, regrouped and in\n"
    "document order; homographs keep their order under their shared key.\n"
    "<meta>, <metadata> and <example> are dropped with a warning; empty phonemes\n"
    "and aliases too. A document that breaks PLS (no version=\"1.0\", xml:lang or\n"
    "alphabet on <lexicon>; a lexeme without a grapheme, or without a phoneme or\n"
    "alias; elements out of order) or is not well-formed XML is refused with\n"
    "FILE:LINE:COL. See docs/pls.md.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the dictionary to write (replaced only when complete)\n"
    "  --image             write an image whatever OUTPUT's name\n"
    "  --name NAME         the dictionary's Name\n"
    "\n"
    "The layout record is binary data, so an image for the other byte order\n"
    "cannot be written from such a dictionary.\n";

namespace {

// Expat replaces the xml: prefix by this namespace, so xml:lang and xml:id are recognised by it
// and not by their prefix.
constexpr char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kSeparator = ' ';  // between namespace and local name; URIs hold no space

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// True for an empty string too; EndText relies on that to treat an empty element like a blank one.
bool AllSpace(const std::string& s) {
    for (char c : s)
        if (!IsXmlSpace(c)) return false;
    return true;
}
bool AnySpace(const std::string& s) {
    for (char c : s)
        if (IsXmlSpace(c)) return true;
    return false;
}

struct Name {
    std::string ns;
    std::string local;
};
// Takes apart the form in which the namespace-aware parser reports names, URI, separator, local
// name. A name in no namespace comes without the separator and gets an empty ns.
Name SplitName(const char* qualified) {
    const char* sep = strchr(qualified, kSeparator);
    if (sep == nullptr) return {std::string(), qualified};
    return {std::string(qualified, sep), std::string(sep + 1)};
}

struct Location {
    unsigned long line = 0;
    unsigned long column = 0;
};

// Handles one document. Run feeds the parser to its end, so another document needs another
// Importer. The handlers share the fields below, and those of the current lexeme and text element
// are reset when the next one starts.
class Importer {
public:
    Importer(const std::string& file, SafeHandle dct) : file_(file), dct_(dct) {
        parser_ = XML_ParserCreateNS(nullptr, kSeparator);
        if (parser_ == nullptr) throw ToolError(file, "cannot create the XML parser");
        // The static handlers get this pointer back as self and pass the call on to the object.
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Importer::OnStart, &Importer::OnEnd);
        XML_SetCharacterDataHandler(parser_, &Importer::OnText);
        XML_SetNamespaceDeclHandler(parser_, &Importer::OnNamespaceStart, &Importer::OnNamespaceEnd);
    }
    ~Importer() { XML_ParserFree(parser_); }
    // A copy would share parser_, free it a second time, and leave the user data pointing at the
    // first object.
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;

    void Run(int fd);
    uint32_t lexemes() const { return ordinal_; }

private:
    // Which element is open. The usual path is Document, Lexicon, Lexeme, Text and back again,
    // ending in Done; Skip covers a dropped element with all it contains and returns to the state
    // in afterSkip_.
    enum class State { Document, Lexicon, Lexeme, Text, Skip, Done };
    enum class TextKind { Grapheme, Phoneme, Alias };

    XML_Parser parser_;
    std::string file_;
    SafeHandle dct_;
    State state_ = State::Document;
    int skipDepth_ = 0;  // elements open inside what is being skipped
    State afterSkip_ = State::Lexicon;
    bool failed_ = false;
    Location errorAt_;
    std::string error_;

    // The lexicon.
    std::string language_;  // lexo byte form
    std::string alphabet_;
    bool seenLexeme_ = false;
    uint32_t ordinal_ = 0;
    // Kept for the whole document so that a block is built once per alphabet. Adding to a std::map
    // does not move its other values, so pointers that Model gave out earlier stay good.
    std::map<std::string, std::vector<unsigned char>> models_;  // alphabet -> Model block
    std::map<std::string, unsigned long> dropped_;              // element -> count
    bool warnedNamespace_ = false;
    // The parser reports URIs in place of prefixes for elements and attributes but leaves the
    // prefixes inside a role value alone, so they are tracked here for ResolveRole.
    std::vector<std::pair<std::string, std::string>> namespaces_;  // in scope: (prefix, URI), innermost last

    // The lexeme being read.
    Location lexemeAt_;
    // Moves forward only within a lexeme, and Start refuses an element that belongs to an earlier
    // phase.
    int phase_ = 0;  // 0 graphemes, 1 phonemes and aliases, 2 examples
    PlsLayout layout_;
    std::vector<std::u16string> graphemes_;
    // Runs parallel to layout_.items: values_[i] is the text of item i, and EndText adds to both
    // together.
    std::vector<std::string> values_;  // per item: lexo bytes

    // The text element being read.
    TextKind textKind_ = TextKind::Grapheme;
    Location textAt_;
    PlsItem item_;
    std::string text_;

    Location Here() const {
        // Expat counts lines from 1 but columns from 0, hence the 1 added to the column.
        return {XML_GetCurrentLineNumber(parser_), XML_GetCurrentColumnNumber(parser_) + 1};
    }
    std::string Where(const Location& at) const {
        return file_ + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
    }
    // Records an error instead of throwing, because the handlers are called from expat's C code.
    // The first error is kept and Run throws it once the parser has returned. Stopping the parser
    // does not rule out a further handler call, such as the end of an empty element, which is why
    // Start, Text and End look at failed_ first.
    void Fail(const Location& at, const std::string& message) {
        if (failed_) return;
        failed_ = true;
        errorAt_ = at;
        error_ = message;
        XML_StopParser(parser_, XML_FALSE);
    }
    void Warn(const Location& at, const std::string& message) const {
        fprintf(stderr, "lexo: %s: warning: %s\n", Where(at).c_str(), message.c_str());
    }
    // The first element of a kind is reported with its place, later ones are counted, and Run
    // gives the total at the end.
    void Drop(const std::string& element, const Location& at) {
        if (dropped_[element]++ == 0)
            Warn(at, "<" + element + "> dropped: a lexo dictionary has no place for it");
    }
    // Decides whether an element counts as PLS. Elements in no namespace are accepted with a
    // single warning for the document; those in a foreign namespace are not PLS, and Start then
    // refuses them.
    bool IsPls(const Name& n, const Location& at) {
        if (n.ns == kPlsNamespace) return true;
        if (!n.ns.empty()) return false;
        if (!warnedNamespace_) {
            warnedNamespace_ = true;
            Warn(at, std::string("<") + n.local + "> is in no namespace; taken as PLS (" + kPlsNamespace + ")");
        }
        return true;
    }

    static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** attrs) {
        static_cast<Importer*>(self)->Start(name, attrs);
    }
    static void XMLCALL OnEnd(void* self, const XML_Char* name) { static_cast<Importer*>(self)->End(name); }
    static void XMLCALL OnNamespaceStart(void* self, const XML_Char* prefix, const XML_Char* uri) {
        // Expat passes a null prefix for the default namespace and a null URI where a declaration
        // is undone; both become empty strings. Declarations are reported before the start tag
        // that carries them, so a prefix declared on a <lexeme> is known when its role is
        // resolved.
        static_cast<Importer*>(self)->namespaces_.emplace_back(prefix != nullptr ? prefix : "",
                                                               uri != nullptr ? uri : "");
    }
    static void XMLCALL OnNamespaceEnd(void* self, const XML_Char* prefix) {
        auto& ns = static_cast<Importer*>(self)->namespaces_;
        std::string p = prefix != nullptr ? prefix : "";
        // Searches from the back because the innermost binding of a prefix ends first. If "c" is
        // bound on <lexicon> and again on a <lexeme>, closing the lexeme brings the outer one
        // back.
        for (size_t i = ns.size(); i-- > 0;)
            if (ns[i].first == p) {
                ns.erase(ns.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    void ResolveRole(const Location& at);
    static void XMLCALL OnText(void* self, const XML_Char* s, int len) {
        static_cast<Importer*>(self)->Text(s, len);
    }

    void Start(const char* qualified, const char** attrs);
    void End(const char* qualified);
    void Text(const char* s, int len);
    void StartLexicon(const Location& at, const char** attrs);
    void StartLexeme(const Location& at, const char** attrs);
    void StartText(const Location& at, TextKind kind, const char* element, const char** attrs);
    void EndText();
    void EndLexeme();
    bool ParseBool(const Location& at, const char* element, const char* value, bool* out);
    bool ToLexo(const Location& at, const std::string& utf8, const char* what, std::string* out);
    const unsigned char* Model(const std::string& alphabet);
    // Starts ignoring the element whose start tag was just read. The depth of 1 counts the element
    // itself: with one child inside it goes 1, 2, 1, and its own end tag brings it to 0.
    void SkipElement(State after) {
        afterSkip_ = after;
        state_ = State::Skip;
        skipDepth_ = 1;
    }
};

bool Importer::ToLexo(const Location& at, const std::string& utf8, const char* what, std::string* out) {
    std::u16string wide;
    if (!DecodeUtf8(utf8, &wide)) {
        Fail(at, std::string(what) + " is not valid UTF-8");
        return false;
    }
    *out = EncodeLexoUtf8(wide);
    return true;
}

// Blanks around the value are trimmed before the comparison, and "1" and "0" are taken like "true"
// and "false". The error shows the value as it was written.
bool Importer::ParseBool(const Location& at, const char* element, const char* value, bool* out) {
    std::string v = value;
    while (!v.empty() && IsXmlSpace(v.back())) v.pop_back();
    size_t start = 0;
    while (start < v.size() && IsXmlSpace(v[start])) ++start;
    v.erase(0, start);
    if (v == "true" || v == "1") {
        *out = true;
    } else if (v == "false" || v == "0") {
        *out = false;
    } else {
        Fail(at, std::string("<") + element + "> prefer must be \"true\" or \"false\", not \"" + value + "\"");
        return false;
    }
    return true;
}

const unsigned char* Importer::Model(const std::string& alphabet) {
    auto it = models_.find(alphabet);
    if (it == models_.end()) {
        // One byte more than the 128 that a name may have at most; StartLexicon and StartText
        // refuse longer names before they can get here.
        std::vector<unsigned char> block(129);
        PlsLayout_ModelBlock(alphabet, block.data());
        it = models_.emplace(alphabet, std::move(block)).first;
    }
    return it->second.data();
}

// Checks each start tag against the open state and passes it to the matching handler or refuses
// it. The order of elements that PLS asks for is enforced here, through state_, phase_ and
// seenLexeme_.
void Importer::Start(const char* qualified, const char** attrs) {
    if (failed_) return;
    const Location at = Here();
    // Inside a dropped element the names do not matter, so this comes before IsPls, which might
    // otherwise warn about a namespace there.
    if (state_ == State::Skip) {
        ++skipDepth_;
        return;
    }
    const Name n = SplitName(qualified);
    const bool pls = IsPls(n, at);
    const std::string shown = "<" + n.local + ">";
    switch (state_) {
    case State::Document:
        if (!pls || n.local != "lexicon") return Fail(at, "the root element must be a PLS <lexicon>, not " + shown);
        return StartLexicon(at, attrs);
    case State::Lexicon:
        if (pls && n.local == "lexeme") return StartLexeme(at, attrs);
        if (pls && (n.local == "meta" || n.local == "metadata")) {
            if (seenLexeme_) return Fail(at, shown + " must come before the first <lexeme>");
            Drop(n.local, at);
            return SkipElement(State::Lexicon);
        }
        return Fail(at, shown + " cannot stand in <lexicon>; expected <lexeme>, <meta> or <metadata>");
    case State::Lexeme:
        if (pls && n.local == "grapheme") {
            if (phase_ != 0) return Fail(at, "<grapheme> after a phoneme or alias: graphemes come first");
            return StartText(at, TextKind::Grapheme, "grapheme", attrs);
        }
        if (pls && (n.local == "phoneme" || n.local == "alias")) {
            // The list is tested as well as the phase, so at least one <grapheme> has been read
            // before the first phoneme or alias.
            if (phase_ == 0 && graphemes_.empty())
                return Fail(at, shown + " before any <grapheme>: a lexeme starts with its graphemes");
            if (phase_ == 2) return Fail(at, shown + " after an <example>: examples come last");
            phase_ = 1;
            return StartText(at, n.local == "alias" ? TextKind::Alias : TextKind::Phoneme, n.local.c_str(), attrs);
        }
        if (pls && n.local == "example") {
            if (phase_ == 0)
                return Fail(at, "<example> before any <phoneme> or <alias>: examples come last");
            phase_ = 2;
            Drop("example", at);
            return SkipElement(State::Lexeme);
        }
        return Fail(at, shown + " cannot stand in <lexeme>; expected <grapheme>, <phoneme>, <alias> or <example>");
    case State::Text:
        return Fail(at, shown + " inside <" +
                            (textKind_ == TextKind::Grapheme ? "grapheme" :
                             textKind_ == TextKind::Phoneme ? "phoneme" : "alias") +
                            ">: it holds text only");
    case State::Done:
        return Fail(at, "content after </lexicon>");
    case State::Skip:
        break;
    }
}

void Importer::StartLexicon(const Location& at, const char** attrs) {
    const char* version = nullptr;
    const char* alphabet = nullptr;
    const char* lang = nullptr;
    // Expat passes attributes as name and value in turn, ended by a null pointer. Unknown names in
    // no namespace or in the PLS or XML one are errors; those of other namespaces are dropped with
    // a warning.
    for (const char** a = attrs; *a != nullptr; a += 2) {
        Name n = SplitName(a[0]);
        if (n.ns.empty() && n.local == "version") {
            version = a[1];
        } else if (n.ns.empty() && n.local == "alphabet") {
            alphabet = a[1];
        } else if (n.ns == kXmlNamespace && n.local == "lang") {
            lang = a[1];
        } else if (n.ns.empty() || n.ns == kPlsNamespace || n.ns == kXmlNamespace) {
            return Fail(at, "<lexicon> has no attribute \"" + n.local + "\"");
        } else {
            Warn(at, "attribute {" + n.ns + "}" + n.local + " of <lexicon> dropped");
        }
    }
    // Absence is tested before the value, so the strcmp and the dereferences below do not meet a
    // null pointer.
    if (version == nullptr) return Fail(at, "<lexicon> needs version=\"1.0\"");
    if (strcmp(version, "1.0") != 0)
        return Fail(at, std::string("<lexicon> version must be \"1.0\", not \"") + version + "\"");
    if (lang == nullptr) return Fail(at, "<lexicon> needs xml:lang, the lexicon's language");
    if (alphabet == nullptr) return Fail(at, "<lexicon> needs alphabet, the phonemes' default alphabet");
    if (*lang == 0 || AnySpace(lang)) return Fail(at, std::string("xml:lang \"") + lang + "\" is not a language tag");
    if (*alphabet == 0 || AnySpace(alphabet))
        return Fail(at, std::string("alphabet \"") + alphabet + "\" is not an alphabet name");
    if (!ToLexo(at, lang, "xml:lang", &language_) || !ToLexo(at, alphabet, "alphabet", &alphabet_)) return;
    // Measured after the conversion, since the Model holds bytes of the lexo form. A name of 65
    // characters that take two bytes each comes to 130 and is refused.
    if (alphabet_.size() > 128) return Fail(at, "alphabet: a name of more than 128 bytes does not fit a Model");
    state_ = State::Lexicon;
}

void Importer::StartLexeme(const Location& at, const char** attrs) {
    seenLexeme_ = true;
    lexemeAt_ = at;
    phase_ = 0;
    // Everything the previous lexeme left is cleared, so an id or role is not carried over to a
    // lexeme without one.
    layout_ = PlsLayout();
    graphemes_.clear();
    values_.clear();
    for (const char** a = attrs; *a != nullptr; a += 2) {
        Name n = SplitName(a[0]);
        if (n.ns.empty() && n.local == "role") {
            layout_.hasRole = true;
            layout_.role = a[1];
        } else if (n.ns == kXmlNamespace && n.local == "id") {
            layout_.hasId = true;
            layout_.id = a[1];
        } else {
            return Fail(at, "<lexeme> has no attribute \"" + (n.ns.empty() ? n.local : a[0]) + "\"");
        }
    }
    // Waits until the loop is over, as it reads layout_.role. The namespaces in scope are complete
    // by then.
    if (layout_.hasRole) ResolveRole(at);
    state_ = State::Lexeme;
}

// role holds qualified names; what their prefixes stand for is kept so that
// the exported document can declare them again.
void Importer::ResolveRole(const Location& at) {
    const std::string& role = layout_.role;
    for (size_t i = 0; i < role.size();) {
        while (i < role.size() && IsXmlSpace(role[i])) ++i;
        size_t j = i;
        while (j < role.size() && !IsXmlSpace(role[j])) ++j;
        std::string name = role.substr(i, j - i);
        i = j;
        size_t colon = name.find(':');
        if (colon == std::string::npos) continue;
        std::string prefix = name.substr(0, colon);
        bool known = false;
        for (const auto& [p, uri] : layout_.roleNamespaces) known = known || p == prefix;
        // For the role "c:noun c:verb" the prefix "c" is looked up once and stored once. Names
        // without a colon need no declaration and are passed over above.
        if (known) continue;
        const std::pair<std::string, std::string>* found = nullptr;
        // Goes from the innermost declaration outwards, so an inner binding hides an outer one of
        // the same prefix, as XML scoping has it.
        for (size_t k = namespaces_.size(); k-- > 0 && found == nullptr;)
            if (namespaces_[k].first == prefix) found = &namespaces_[k];
        // An undeclared prefix is no reason to refuse the document: the role is kept as it was
        // read and no namespace is recorded for it.
        if (found == nullptr || found->second.empty())
            Warn(at, "role \"" + name + "\": the prefix \"" + prefix + "\" is not declared");
        else
            layout_.roleNamespaces.push_back(*found);
    }
}

// Prepares item_ and text_ for a grapheme, phoneme or alias. The state changes at the very end, so
// an attribute error returns with the state still at Lexeme.
void Importer::StartText(const Location& at, TextKind kind, const char* element, const char** attrs) {
    textKind_ = kind;
    textAt_ = at;
    text_.clear();
    item_ = PlsItem();
    item_.alias = kind == TextKind::Alias;
    for (const char** a = attrs; *a != nullptr; a += 2) {
        Name n = SplitName(a[0]);
        // A grapheme takes no attributes, an alias takes prefer, and a phoneme takes prefer and
        // alphabet; anything else ends in the error branch.
        bool known = n.ns.empty() && kind != TextKind::Grapheme;
        if (known && n.local == "prefer") {
            item_.preferGiven = true;
            if (!ParseBool(at, element, a[1], &item_.prefer)) return;
        } else if (known && kind == TextKind::Phoneme && n.local == "alphabet") {
            if (*a[1] == 0 || AnySpace(a[1]))
                return Fail(at, std::string("alphabet \"") + a[1] + "\" is not an alphabet name");
            item_.alphabetGiven = true;
            if (!ToLexo(at, a[1], "alphabet", &item_.alphabet)) return;
            if (item_.alphabet.size() > 128)
                return Fail(at, "alphabet: a name of more than 128 bytes does not fit a Model");
        } else {
            return Fail(at, std::string("<") + element + "> has no attribute \"" + (n.ns.empty() ? n.local : a[0]) +
                                "\"");
        }
    }
    state_ = State::Text;
}

void Importer::Text(const char* s, int len) {
    if (failed_) return;
    if (state_ == State::Text) {
        // Expat may deliver the text of one element in several pieces, for instance around an
        // entity, so it is gathered here and looked at in EndText. The pieces are not
        // zero-terminated, hence the length.
        text_.append(s, static_cast<size_t>(len));
        return;
    }
    if (state_ == State::Skip || state_ == State::Done || state_ == State::Document) return;
    // Blanks between elements are ordinary indentation; other text directly inside <lexicon> or
    // <lexeme> is refused.
    for (int i = 0; i < len; ++i)
        if (!IsXmlSpace(s[i])) return Fail(Here(), "text outside <grapheme>, <phoneme> and <alias>");
}

// The state alone tells which element is closing. The parser has already checked that the end tag
// matches, and child elements of the text elements are refused in Start.
void Importer::End(const char* qualified) {
    (void)qualified;
    if (failed_) return;
    switch (state_) {
    case State::Skip:
        if (--skipDepth_ == 0) state_ = afterSkip_;
        return;
    case State::Text:
        EndText();
        return;
    case State::Lexeme:
        EndLexeme();
        return;
    case State::Lexicon:
        state_ = State::Done;
        return;
    default:
        return;
    }
}

void Importer::EndText() {
    state_ = State::Lexeme;
    if (textKind_ == TextKind::Grapheme) {
        std::u16string key;
        if (!DecodeUtf8(text_, &key)) return Fail(textAt_, "<grapheme> is not valid UTF-8");
        // A grapheme of nothing but blanks is still accepted as a key, unlike a phoneme or alias,
        // which is dropped when blank.
        if (key.empty()) return Fail(textAt_, "empty <grapheme>: a grapheme needs its written form");
        graphemes_.push_back(std::move(key));
        return;
    }
    const char* element = textKind_ == TextKind::Alias ? "alias" : "phoneme";
    // The item is left out of layout_.items as well, so the record does not name an entry that
    // does not exist. A lexeme whose one phoneme is blank then fails in EndLexeme for want of
    // items.
    if (AllSpace(text_)) {
        Warn(textAt_, std::string("empty <") + element + "> dropped");
        return;
    }
    std::string bytes;
    if (!ToLexo(textAt_, text_, element, &bytes)) return;
    layout_.items.push_back(item_);
    values_.push_back(std::move(bytes));
}

void Importer::EndLexeme() {
    state_ = State::Lexicon;
    if (graphemes_.empty()) return Fail(lexemeAt_, "<lexeme> without a <grapheme>");
    if (layout_.items.empty()) return Fail(lexemeAt_, "<lexeme> without a <phoneme> or <alias>");
    // Tested before the increment, so the ordinal cannot wrap round to 0; the first lexeme gets 1.
    if (ordinal_ == UINT32_MAX) return Fail(lexemeAt_, "too many lexemes");
    layout_.ordinal = ++ordinal_;

    // One layout entry, then the phonemes and aliases in document order;
    // every grapheme gets the same entries but for its layout record.
    std::vector<DctEntry> entries(1 + layout_.items.size());
    // Sized in advance and not grown afterwards, because the entries hold pointers into these
    // strings. A reallocation would leave them dangling, short strings included.
    std::vector<std::string> data(layout_.items.size());
    for (size_t i = 0; i < layout_.items.size(); ++i) {
        const PlsItem& item = layout_.items[i];
        DctEntry& e = entries[1 + i];
        e.Pos = kPlsPos;
        e.Language = language_.c_str();
        e.Engine = nullptr;
        data[i] = values_[i];
        // An alias ends in one zero and a phoneme list in two, one for the string and one for the
        // list, and DataSize counts them: "ab" takes 3 bytes as an alias and 4 as a phoneme.
        data[i].push_back('\0');
        if (item.alias) {
            e.Content = LEXO_CONTENT_ORTHOGRAPHIC;
            e.Representation = LEXO_REPR_SZ_STRING;
            e.Model = nullptr;
        } else {
            e.Content = LEXO_CONTENT_BROAD_NARROWS;
            e.Representation = LEXO_REPR_SZZ_STRING;
            e.Model = Model(item.alphabetGiven ? item.alphabet : alphabet_);
            data[i].push_back('\0');
        }
        e.Data = data[i].data();
        e.DataSize = static_cast<uint32_t>(data[i].size());
    }
    DctEntry& head = entries[0];
    head.Content = LEXO_CONTENT_USERWORDS;
    head.Representation = LEXO_REPR_BINARY;
    head.Pos = kPlsPos;
    head.Language = language_.c_str();
    head.Model = Model(alphabet_);
    head.Engine = kPlsEngine;
    // The record is encoded again for each grapheme because its place is part of it; the other
    // entries are shared. record lasts for one turn of the loop, so head.Data is set afresh before
    // each DctAdd. A grapheme after the first that fails leaves the earlier ones added, but the
    // error ends the import before anything is written.
    for (size_t g = 0; g < graphemes_.size(); ++g) {
        layout_.graphemeIndex = static_cast<uint32_t>(g);
        std::string record = PlsLayout_Encode(layout_);
        head.Data = record.data();
        head.DataSize = static_cast<uint32_t>(record.size());
        ResultCode rc = Lx().DctAdd(dct_, graphemes_[g].c_str(), entries.data(), static_cast<uint32_t>(entries.size()));
        if (Failed(rc)) return Fail(lexemeAt_, "cannot add the lexeme: " + CodeText(rc));
    }
}

// Feeds the document to the parser in pieces of up to 1 MiB and reports what the handlers
// recorded. Reading straight into the parser's own buffer saves a copy, and a buffer must be asked
// for again before each read.
void Importer::Run(int fd) {
    constexpr int kChunk = 1 << 20;
    for (;;) {
        void* buffer = XML_GetBuffer(parser_, kChunk);
        if (buffer == nullptr) throw ToolError(file_, "out of memory in the XML parser");
        ssize_t n;
        do {
            n = read(fd, buffer, kChunk);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw ToolError(file_, std::string("cannot read: ") + strerror(errno));
        // A read of 0 bytes is passed on as the final call, which lets expat notice a document
        // that breaks off early. A handler's Fail also makes this call return an error, so failed_
        // is asked first; otherwise the user would see expat's message about an aborted parse.
        if (XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
            if (failed_) throw ToolError(Where(errorAt_), error_);
            throw ToolError(Where(Here()), std::string("not well-formed XML: ") +
                                               XML_ErrorString(XML_GetErrorCode(parser_)));
        }
        if (n == 0) break;
    }
    for (const auto& [element, count] : dropped_)
        if (count > 1)
            fprintf(stderr, "lexo: %s: warning: %lu <%s> elements dropped in all\n", file_.c_str(), count,
                    element.c_str());
    if (ordinal_ == 0)
        fprintf(stderr, "lexo: %s: warning: no lexemes; the lexicon's alphabet and language are not kept\n",
                file_.c_str());
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Asks for the size with a null buffer, then writes into one of that size. The image is complete
// and examined in memory before OutputFile is constructed.
void WriteImage(SafeHandle dct, const std::string& input, const std::string& output) {
    uint32_t size = 0;
    Check(Lx().DctWriteBinary(dct, nullptr, &size, 0), input, "cannot write the image");
    std::vector<unsigned char> image(size);
    uint32_t written = size;
    Check(Lx().DctWriteBinary(dct, image.data(), &written, 0), input, "cannot write the image");
    if (written != size)
        throw ToolError(output, "internal error: the component measured " + std::to_string(size) +
                                    " bytes but wrote " + std::to_string(written));
    // The same check as every image the tool reads.
    ImageReport report = ExamineImage(image.data(), image.size(), LEXO_CHECK_DEEP);
    if (!report.problems.empty())
        throw ToolError(output, "internal error: the image written fails its check: " + report.problems.front());
    OutputFile out(output);
    out.Write(image.data(), image.size());
    out.Commit();
}

}  // namespace

int RunImportPls(const Argv& argv) {
    Args args("import-pls", {{"output", 'o', true, false}, {"image", 0, false, false}, {"name", 0, true, false}},
              argv);
    args.ExpectPositional(1, 1, "FILE.pls");
    if (!args.Has("output")) throw UsageError("import-pls", "missing -o OUTPUT");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output");
    const bool image = args.Has("image") || EndsWith(output, ".lexo");
    std::u16string name;
    if (args.Has("name") && !DecodeUtf8(args.Get("name"), &name))
        throw UsageError("import-pls", "--name: not valid UTF-8");
    if (name.find(u'\n') != std::u16string::npos)
        throw UsageError("import-pls", "--name: a line break cannot stand in the Name");

    // Standard input is duplicated, so the closer below can close its descriptor in both cases
    // without closing descriptor 0.
    int fd = input == "-" ? dup(STDIN_FILENO) : open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(input, std::string("cannot open: ") + strerror(errno));
    // Closes the descriptor on the way out, also when the parser or the dictionary throws.
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); }
    } closer{fd};

    // Opened with no image, so the dictionary starts empty. DctHandle takes the raw handle over at
    // once, before the import can throw.
    SafeHandle raw{};
    Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), input,
          "cannot open a dictionary");
    DctHandle dct(raw);
    const std::string shownInput = input == "-" ? std::string("standard input") : input;
    {
        // The inner block ends the Importer, and with it the parser, before the output is made;
        // what was read lives on in dct.
        Importer importer(shownInput, dct.get());
        importer.Run(fd);
    }
    if (!name.empty()) {
        DctInfo info{};
        info.Name = name.c_str();
        Check(Lx().DctSetInfo(dct.get(), &info), input, "cannot set the name");
    }

    if (image) {
        WriteImage(dct.get(), input, output);
    } else {
        // Applies to the text output alone: an image does not pass through the text form, so its
        // keys have no need of the warning.
        WarnUnfaithfulKeys(dct.get(), output == "-" ? std::string("standard output") : output);
        OutputFile out(output);
        WriteText(dct.get(), LEXO_TEXT_UTF8, &out, input, nullptr);
        out.Commit();
    }
    return EXIT_OK;
}

}  // namespace lexo_tool
