/*
 * Reads a text dictionary unit by unit to find the first place that breaks the format, and gathers
 * warnings on the way there. DiagnoseText builds a Diagnoser, whose Scanner cuts the text into
 * tokens that remember where their units stood, so that a finding can name its place. Body takes
 * the [Header] line, then runs KeySection and DataSection in turn; they hand back the section name
 * that stopped them, or the news that the text ended. KeySection stores the content and
 * representation by which Value later reads the data lines, so the sections must be read in text
 * order. An error stops the reading, a warning does not.
 */
#include "text_diagnose.h"

#include <cstdint>

#include "unicode.h"

namespace lexo_tool {

namespace {

// Lies outside the indexes 0 to 3 that content_ and repr_ take, so a key not yet given differs
// from index 0, which is a real choice.
constexpr uint32_t kUnset = 0xFFFFFFFFu;

// The index of a name is what content_ holds, and Value() tests it by number, so moving a name
// here changes the rules its data lines must meet.
const char* const kContentNames[] = {"LEXO_CONTENT_BROAD_NARROWS", "LEXO_CONTENT_USERWORDS",
                                     "LEXO_CONTENT_ORTHOGRAPHIC", "LEXO_CONTENT_SPEECHUNITS"};
// repr_ holds an index into this list: Value() wants 0 for content 0, 1 for contents 1 and 3, and
// 2 or 3 for content 2.
const char* const kReprNames[] = {"LEXO_REPR_SZZ_STRING", "LEXO_REPR_BINARY", "LEXO_REPR_SZ_STRING",
                                  "LEXO_REPR_WSZ_STRING"};
// In the order the reader searches them.
const char* const kKeys[] = {"Name",    "Description",    "Language", "Engine",   "Model",
                             "Content", "Representation", "POS",      "NbrSubDct"};

// CR is left out because Raw() puts none into a token; the constructor looks at the bare text and
// so tests for it separately.
bool IsBlank(char16_t u) { return u == u' ' || u == u'\t' || u == u'\n'; }

// Case and length must both match: "Names" against "Name" passes the loop but fails at the end, 4
// against 5.
bool Equals(const std::u16string& wide, const char* ascii) {
    size_t i = 0;
    for (; ascii[i] != 0; ++i)
        if (i >= wide.size() || wide[i] != static_cast<unsigned char>(ascii[i])) return false;
    return i == wide.size();
}

std::string List(const char* const* names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += std::string(i == 0 ? "" : ", ") + names[i];
    return out;
}

// A token for a message: quoted, escaped, cut when long.
std::string Shown(const std::u16string& text) {
    if (text.size() <= 40) return QuoteWide(text);
    return QuoteWide(text.substr(0, 37)) + "...";
}

// Bytes of the component's own UTF-8 form of the units.
size_t LexoUtf8Length(const std::u16string& text) {
    // The limits lie one below those of standard UTF-8, so 0x7F counts two bytes and 0x7FF three.
    // Each half of a surrogate pair counts three, which makes six for the pair.
    size_t n = 0;
    for (char16_t u : text) n += u < 0x7F ? 1 : u <= 0x7FE ? 2 : 3;
    return n;
}

bool IsHexDigit(char16_t u) {
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

// text and where have the same length and are trimmed together, so where[i] is the place of
// text[i] even after quotes, backslashes and CRs have dropped out.
struct Token {
    std::u16string text;       // stripped of blanks
    std::vector<size_t> where;  // the index of each unit of text
    size_t start = 0;          // where reading began
    size_t end = 0;            // where reading stopped
    bool ended = false;        // the text ended while it was read
    char16_t separator = 0;    // what ended it, when not the end
    bool quoteOverLine = false;
    size_t quoteOpenedAt = 0;

    // An empty token has no unit to point at, so the place where its reading began is given
    // instead.
    size_t at() const { return where.empty() ? start : where.front(); }
};

// Holds a view and not a copy, so the text must outlive it. pos_ moves forward only: a token once
// read cannot be read again.
class Scanner {
public:
    explicit Scanner(std::u16string_view text) : t_(text) {}

    // One token by the format's rules: quotes flip the quote state, a
    // backslash makes the next unit literal, a separator outside quotes
    // ends the token, CRs are dropped; then blanks are stripped.
    Token Raw(std::u16string_view separators, bool quoting) {
        Token tok;
        tok.start = pos_;
        bool inside = false;
        size_t openedAt = 0;
        for (;;) {
            char16_t u;
            size_t at;
            if (!Take(&u, &at)) {
                tok.ended = true;
                break;
            }
            // The unit after a quote is taken at once and is not tested as a quote itself, so in
            // "" the second one becomes text. With blanks as separators, "a b" and a space give
            // the token a b: the closing quote ends the quoting, and the space taken after it ends
            // the token.
            if (quoting && u == u'"') {
                inside = !inside;
                if (inside) openedAt = at;
                if (!Take(&u, &at)) {
                    tok.ended = true;
                    break;
                }
                if (u == u'\\' && !Take(&u, &at)) {
                    tok.ended = true;
                    break;
                }
            } else if (quoting && u == u'\\') {
                // The unit after the backslash still meets the separator test below. A backslash
                // therefore keeps a quote or another backslash from acting, but a separator
                // outside quotes ends the token all the same.
                if (!Take(&u, &at)) {
                    tok.ended = true;
                    break;
                }
            }
            if (!inside && separators.find(u) != std::u16string_view::npos) {
                tok.separator = u;
                break;
            }
            if (u == u'\r') continue;
            // The first line feed inside quotes is recorded with the quote open at that moment;
            // later ones leave the record alone.
            if (inside && u == u'\n' && !tok.quoteOverLine) {
                tok.quoteOverLine = true;
                tok.quoteOpenedAt = openedAt;
            }
            tok.text.push_back(u);
            tok.where.push_back(at);
        }
        // pos_ is already past the separator, so end - 1 is the separator's own index, which
        // WarnQuoted() counts on.
        tok.end = pos_;
        size_t first = 0;
        while (first < tok.text.size() && IsBlank(tok.text[first])) ++first;
        size_t last = tok.text.size();
        while (last > first && IsBlank(tok.text[last - 1])) --last;
        // Blanks at either end go even if they stood inside quotes.
        tok.text = tok.text.substr(first, last - first);
        tok.where = std::vector<size_t>(tok.where.begin() + first, tok.where.begin() + last);
        return tok;
    }

    // Empty tokens are passed over unless keepEmpty or the text ended.
    Token Next(std::u16string_view separators, bool quoting, bool keepEmpty, std::vector<Token>* quoted = nullptr) {
        for (;;) {
            Token tok = Raw(separators, quoting);
            // Noted before the test for emptiness, so a quote that held nothing but blanks and
            // line feeds is still warned about.
            if (quoted != nullptr && tok.quoteOverLine) quoted->push_back(tok);
            // Without the test of ended, a text used up would yield empty tokens forever.
            if (!tok.text.empty() || tok.ended || keepEmpty) return tok;
        }
    }

private:
    bool Take(char16_t* u, size_t* at) {
        if (pos_ >= t_.size()) return false;
        *at = pos_;
        *u = t_[pos_++];
        return true;
    }

    std::u16string_view t_;
    size_t pos_ = 0;
};

class Diagnoser {
public:
    explicit Diagnoser(std::u16string_view text) : text_(text), scan_(text) {
        // Steps back over blanks and CRs to the last unit that shows; a text with none gives 0.
        size_t q = text.size();
        while (q > 0 && (IsBlank(text[q - 1]) || text[q - 1] == u'\r')) --q;
        lastNonBlank_ = q == 0 ? 0 : q - 1;
    }

    TextDiagnosis Run() {
        Body();
        // Moves the result out, so a Diagnoser serves for one run.
        return std::move(d_);
    }

private:
    // Errors found because the text ended point at its last character:
    // that is where the reader stopped.
    bool Fail(size_t at, std::string message) {
        // The result is always false, so a caller can write return Fail(...) and the refusal
        // passes up through the section methods to Body().
        d_.failed = true;
        d_.error.at = at;
        d_.error.message = std::move(message);
        return false;
    }

    void Warn(size_t at, std::string message) {
        if (d_.warnings.size() >= kMaxWarnings) {
            ++d_.unlistedWarnings;
            return;
        }
        d_.warnings.push_back({at, std::move(message)});
    }

    void WarnQuoted(const std::vector<Token>& quoted, const char* what) {
        for (const Token& tok : quoted) {
            // The limit is tested here and not left to Warn(), because LineColumnOf() walks the
            // text from its start and would do so for findings that are not listed.
            if (d_.warnings.size() >= kMaxWarnings) {
                ++d_.unlistedWarnings;
                continue;
            }
            size_t line, column;
            LineColumnOf(text_, tok.end == 0 ? 0 : tok.end - 1, &line, &column);
            std::string until = tok.ended ? std::string("to the end of the text")
                                          : "to line " + std::to_string(line);
            d_.warnings.push_back({tok.quoteOpenedAt, std::string("the quote opened here runs over the end of its line: the ") +
                                                          what + " goes on " + until +
                                                          " (close the quote on the same line)"});
        }
    }

    void Body() {
        Token first = scan_.Next(u"\n", false, false);
        if (first.text.empty() && first.ended) {
            Fail(0, "the text is empty: it must begin with the line [Header]");
            return;
        }
        if (!Equals(first.text, "[Header]")) {
            Fail(first.at(), "the first line must be [Header], not " + Shown(first.text));
            return;
        }
        if (first.ended) {
            Fail(first.at(), "the line [Header] must end with a line feed");
            return;
        }
        Token ending;
        bool ended = false;
        // A text that ends within the header's keys is accepted: it has no data, but breaks no
        // rule.
        if (!KeySection(&ending, &ended) || ended) return;
        if (Equals(ending.text, "[Data]")) {
            // A lone data section after the header: reading stops at the
            // next [SubHeader] or the end.
            DataSection(&ending, &ended);
            return;
        }
        // On each turn ending is a [SubHeader]: KeySection() stops at that or [Data], [Data] was
        // dealt with above, and DataSection() stops at [SubHeader] alone.
        for (;;) {
            Token sub = ending;
            if (!KeySection(&ending, &ended)) return;
            if (ended) {
                size_t line, column;
                LineColumnOf(text_, sub.at(), &line, &column);
                Fail(lastNonBlank_, "the text ends inside the [SubHeader] section of line " + std::to_string(line) +
                                        ": a [SubHeader] section must be followed by [Data]");
                return;
            }
            if (!Equals(ending.text, "[Data]")) {
                Fail(ending.at(), "[SubHeader] out of place: the [SubHeader] section before it has no [Data] section");
                return;
            }
            if (!DataSection(&ending, &ended) || ended) return;
        }
    }

    bool KeySection(Token* ending, bool* ended) {
        for (;;) {
            Token key = scan_.Next(u"=\n", false, false);
            // Tested before the names, so a last line without a line feed counts as the end
            // whatever it holds, even [Data].
            if (key.ended) {
                *ended = true;
                return true;
            }
            if (Equals(key.text, "[Data]") || Equals(key.text, "[SubHeader]")) {
                *ending = key;
                *ended = false;
                return true;
            }
            // The tests for 4, 5 and 6 below mean Model, Content and Representation by their place
            // in kKeys, so a key added there must keep these numbers and the count 9 in step.
            int which = -1;
            for (int i = 0; i < 9; ++i)
                if (Equals(key.text, kKeys[i])) which = i;
            if (which < 0) {
                if (!key.text.empty() && key.text[0] == u'[')
                    return Fail(key.at(), "unknown section " + Shown(key.text) +
                                              ": the sections are [Header] (the first line), [SubHeader] and [Data]");
                std::string message = "unknown key " + Shown(key.text) + ": the keys are " + List(kKeys, 9);
                if (key.separator == u'\n')
                    message += " (a key line reads KEY = VALUE; data lines belong after [Data])";
                return Fail(key.at(), message);
            }
            // Empty values are kept; otherwise a key with nothing after its = would take the next
            // line as its value.
            Token value = scan_.Next(u"\n", false, true);
            if (value.ended)
                return Fail(lastNonBlank_, "the key line " + std::string(kKeys[which]) +
                                               " is cut off by the end of the text: a key line ends with a line feed");
            // An empty value has no text to point at, so the message points at the key.
            const size_t at = value.text.empty() ? key.at() : value.at();
            // The limit counts bytes, not units: 42 three-byte units make 126 and pass, 43 make
            // 129 and fail.
            if (which == 4 && LexoUtf8Length(value.text) > 128)
                return Fail(at, "the Model text is " + std::to_string(LexoUtf8Length(value.text)) +
                                    " bytes long; at most 128 bytes fit");
            if (which == 5) {
                // Cleared first, so that a wrong name is not hidden by the value an earlier
                // section left.
                content_ = kUnset;
                for (uint32_t i = 0; i < 4; ++i)
                    if (Equals(value.text, kContentNames[i])) content_ = i;
                if (content_ == kUnset)
                    return Fail(at, Shown(value.text) + " is not a content type: expected one of " +
                                        List(kContentNames, 4));
            }
            if (which == 6) {
                repr_ = kUnset;
                for (uint32_t i = 0; i < 4; ++i)
                    if (Equals(value.text, kReprNames[i])) repr_ = i;
                if (repr_ == kUnset)
                    return Fail(at, Shown(value.text) + " is not a representation: expected one of " +
                                        List(kReprNames, 4));
            }
        }
    }

    bool DataSection(Token* ending, bool* ended) {
        for (;;) {
            std::vector<Token> quoted;
            Token word = scan_.Next(u" \t\n", true, false, &quoted);
            WarnQuoted(quoted, "key word");
            // A last word with nothing after it, not even a blank, ends the section without being
            // checked for a value.
            if (word.ended) {
                *ended = true;
                return true;
            }
            // The token has lost its quotes by now, so a quoted [SubHeader] ends the section too.
            if (Equals(word.text, "[SubHeader]")) {
                *ending = word;
                *ended = false;
                return true;
            }
            // A key word alone on its line takes the next line as its value.
            if (word.separator == u'\n') {
                if (Equals(word.text, "[Data]") || Equals(word.text, "[Header]"))
                    Warn(word.at(), Shown(word.text) + " inside a [Data] section is a key word, not a section: its "
                                                       "value is read from the next line");
                else
                    Warn(word.at(), "the key word " + Shown(word.text) + " stands alone on its line: its value is "
                                                                          "read from the next line");
            }
            if (!Value(word)) return false;
        }
    }

    // Indexes kContentNames by content_, so call it only once content_ is set; repr_ may still be
    // unset.
    bool WrongRepresentation(const Token& word, const char* wanted) {
        std::string have = repr_ == kUnset ? std::string("none is given") : std::string("not ") + kReprNames[repr_];
        return Fail(word.at(), std::string("content ") + kContentNames[content_] + " takes representation " + wanted +
                                   ", " + have + " (Representation key of the [SubHeader] section)");
    }

    // Reached when the text after the key word begins with =, as in Name = X. Name=X without
    // blanks is one key word and does not come here.
    bool KeyLineInData(const Token& word) {
        return Fail(word.at(), "a key line " + Shown(word.text) + " inside a [Data] section: KEY = VALUE lines belong "
                                                                 "in a [SubHeader] section, before its [Data]");
    }

    // Reads what follows the key word, in the way content_ calls for. Returns false once an error
    // is recorded.
    bool Value(const Token& word) {
        if (content_ == kUnset)
            return Fail(word.at(), "a data line, but no Content is given: the [SubHeader] section before the data "
                                   "names Content and Representation");
        if (content_ == 0) {
            if (repr_ != 0) return WrongRepresentation(word, kReprNames[0]);
            Token value = scan_.Next(u"\n", false, true);
            if (!value.text.empty() && value.text[0] == u'=')
                return KeyLineInData(word);
            // An empty value passes; a single slash does not, since both must be there.
            if (!value.text.empty() && !(value.text.size() >= 2 && value.text[0] == u'/' && value.text[1] == u'/'))
                return Fail(value.at(), "a pronunciation list puts \"//\" before each pronunciation; it begins with " +
                                            Shown(value.text.substr(0, 12)));
            return true;
        }
        if (content_ == 1 || content_ == 3) {
            if (repr_ != 1) return WrongRepresentation(word, kReprNames[1]);
            bool first = true;
            for (;;) {
                // A blank first line is an empty value, but blank lines after a continuation
                // backslash are passed over.
                Token line = scan_.Next(u"\n", false, first);
                if (first && !line.text.empty() && line.text[0] == u'=') return KeyLineInData(word);
                first = false;
                const std::u16string& t = line.text;
                // Quoting is off for these lines, so the backslash is still in the text, and with
                // the blanks stripped it is the last unit.
                const bool more = !t.empty() && t.back() == u'\\';
                const size_t limit = t.empty() ? 0 : t.size() - 1;
                size_t at = 0;
                while (at < t.size() && t[at] == u' ') ++at;
                while (at < limit) {
                    const char16_t a = t[at];
                    const char16_t b = at + 1 < limit || !more ? t[at + 1] : 0;
                    if (!IsHexDigit(a) || !IsHexDigit(b)) {
                        // Finds which half of the pair is wrong, since a tab is reported at its
                        // own place and other faults at the start of the pair.
                        const size_t bad = IsHexDigit(a) ? at + 1 : at;
                        const char16_t c = IsHexDigit(a) ? b : a;
                        if (c == u'\t')
                            return Fail(line.where[bad], "a tab between hexadecimal pairs: only spaces may separate them");
                        if (c == 0)
                            return Fail(line.where[at],
                                        "a single hexadecimal digit before the continuation backslash: bytes are "
                                        "written as pairs of digits, like 0A");
                        return Fail(line.where[at], "bad hexadecimal pair " + Shown(t.substr(at, 2)) +
                                                        ": bytes are written as pairs of digits 0-9, A-F, like 0A 1F");
                    }
                    at += 2;
                    while (at < t.size() && t[at] == u' ') ++at;
                }
                // A backslash at the very end of the text has no line to go on to, and the value
                // is accepted as it stands.
                if (!more || line.ended) return true;
            }
        }
        // ORTHOGRAPHIC
        if (repr_ != 2 && repr_ != 3) return WrongRepresentation(word, "LEXO_REPR_SZ_STRING or LEXO_REPR_WSZ_STRING");
        std::vector<Token> quoted;
        Token value = scan_.Next(u"\n", true, true, &quoted);
        WarnQuoted(quoted, "value");
        // A warning and not an error, unlike in the other contents: here any text is a valid
        // value, even one that begins with =.
        if (!value.text.empty() && value.text[0] == u'=')
            Warn(word.at(), "this reads as the entry " + Shown(word.text) + " with the value " + Shown(value.text) +
                                "; a key line belongs in a [SubHeader] section");
        return true;
    }

    std::u16string_view text_;
    Scanner scan_;
    TextDiagnosis d_;
    size_t lastNonBlank_ = 0;
    // Neither is reset between sections, so a choice made under [Header] or an earlier [SubHeader]
    // holds until a key line replaces it.
    uint32_t content_ = kUnset;
    uint32_t repr_ = kUnset;
};

}  // namespace

// The Diagnoser lives until the result has been moved out, and the findings hold indexes and
// strings, not views into text.
TextDiagnosis DiagnoseText(std::u16string_view text) { return Diagnoser(text).Run(); }

void LineColumnOf(std::u16string_view text, size_t at, size_t* line, size_t* column) {
    size_t l = 1, c = 1;
    // An index past the end gives the place just after the last unit.
    if (at > text.size()) at = text.size();
    for (size_t i = 0; i < at; ++i) {
        char16_t u = text[i];
        if (u == u'\n') {
            ++l;
            c = 1;
        } else if (u >= 0xDC00 && u <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF) {
            // the second half of a pair: one character
        } else if (u != u'\r') {
            ++c;
        }
    }
    *line = l;
    *column = c;
}

size_t FirstUnitOfLine(std::u16string_view text, size_t line) {
    size_t i = 0;
    // Stops at the end of the text when it has fewer lines, and the result is then text.size().
    for (size_t l = 1; l < line && i < text.size(); ++i)
        if (text[i] == u'\n') ++l;
    size_t start = i;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\r')) ++i;
    // Reaching a line feed or the end means the line is blank. CR was skipped with the blanks, so
    // a line of CR LF alone counts as blank too.
    return i < text.size() && text[i] != u'\n' ? i : start;
}

}  // namespace lexo_tool
