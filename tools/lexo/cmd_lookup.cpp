// lexo lookup: words through a manager over one or more dictionaries.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "args.h"
#include "commands.h"
#include "describe.h"
#include "dict_source.h"
#include "lookup_output.h"
#include "session.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

// The names in this text are repeated in code: the options in RunLookup's Args table, the formats
// in its Choice call, the content names in ParseContent. A change on one side needs the same
// change on the other.
const char kLookupHelp[] =
    "usage: lexo lookup DICT WORD... [options]\n"
    "       lexo lookup -d DICT [-d DICT ...] WORD... [options]\n"
    "       lexo lookup DICT... -w WORD [-w WORD ...] [options]\n"
    "       lexo lookup DICT... -f FILE [options]\n"
    "\n"
    "Looks words up in the dictionaries given, registered with one manager in\n"
    "that order: the first dictionary that has a word answers, so a user\n"
    "dictionary named first overrides a base one. Each DICT is a text or an\n"
    "image. Without -d, -w or -f the first argument is the dictionary and the\n"
    "others are words; with -d every argument is a word; with -w or -f every\n"
    "argument is a dictionary. A word \"-\" reads words from standard input.\n"
    "\n"
    "options:\n"
    "  -d, --dict DICT     a dictionary (repeatable, searched in the order given)\n"
    "  -w, --word WORD     a word to look up (repeatable)\n"
    "  -f, --words FILE    words one a line from FILE, or from standard input\n"
    "                      for -; blank lines are skipped\n"
    "  --format FORMAT     terse (default; with -w: text), text, tsv or json\n"
    "  -i, --ignore-case   try each word as given, then in lower case, then\n"
    "                      capitalised; the first form found answers and the\n"
    "                      output says which one matched\n"
    "  --content NAME      only sub-dictionaries of this content type:\n"
    "                      BROAD_NARROWS, USERWORDS, ORTHOGRAPHIC, SPEECHUNITS\n"
    "                      (with or without LEXO_CONTENT_), or 0-3\n"
    "  --language L        only sub-dictionaries for this language\n"
    "  --engine E          only sub-dictionaries for this engine\n"
    "  --model TEXT        only sub-dictionaries for this model\n"
    "  --pos N             only sub-dictionaries with this Pos tag\n"
    "\n"
    "Formats, one record per entry:\n"
    "  terse   WORD<tab>VALUE, the value as the text format writes it (//a//b,\n"
    "          the string, or hexadecimal pairs); under -i a third field\n"
    "          \"(matched FORM)\" when another form answered\n"
    "  text    per word the dictionary that answered and each entry with its\n"
    "          content, representation, attributes and value\n"
    "  tsv     a header line, then word, matched, dictionary, content,\n"
    "          representation, language, value; tab, line feed, CR and\n"
    "          backslash in a field are written \\t \\n \\r \\\\\n"
    "  json    an array of objects with those keys; language is null when\n"
    "          absent; value is an array of strings for string lists, a string\n"
    "          for strings and for bytes (hexadecimal pairs)\n"
    "Words found nowhere are listed on standard error (in the text layout on\n"
    "standard output, as \"WORD: not found\").\n"
    "\n"
    "A filter attribute that a text dictionary's sub-dictionary lacks lets it\n"
    "pass; in an image it excludes it (the component's rules).\n"
    "\n"
    "exit status: 0 every word found, 1 some word found nowhere, 2 an error.\n";

namespace {

// Owns one manager handle for the length of a scope. Copying is deleted because two copies would
// both close the same handle. When Check throws in the constructor the destructor does not run, so
// DctMgrClose is not called for a manager that failed to open.
class MgrHandle {
public:
    // file serves the error message; the manager itself is not tied to that dictionary until
    // RunLookup registers it.
    explicit MgrHandle(const std::string& file) {
        Check(Lx().DctMgrOpen(Session::Get().instance(), &handle_), file, "cannot open a dictionary manager");
    }
    ~MgrHandle() { Lx().DctMgrClose(handle_); }
    MgrHandle(const MgrHandle&) = delete;
    MgrHandle& operator=(const MgrHandle&) = delete;
    SafeHandle get() const { return handle_; }

private:
    SafeHandle handle_{};
};

// Returns the index of the matching name as the content value, so the order of the names array
// matters. The prefix is cut after upper-casing, so case is free in it too:
// "lexo_content_userwords" becomes "USERWORDS" and gives 1, as does "1".
uint32_t ParseContent(const std::string& text) {
    std::string upper = text;
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char above 0x7F can be.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.rfind("LEXO_CONTENT_", 0) == 0) upper = upper.substr(13);
    static const char* const names[] = {"BROAD_NARROWS", "USERWORDS", "ORTHOGRAPHIC", "SPEECHUNITS"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (upper == names[i] || upper == std::to_string(i)) return i;
    }
    throw UsageError("lookup", "--content: unknown content type '" + text + "'");
}

// Base 0 lets stoll read decimal, 0x hexadecimal and leading-0 octal. The range covers both signed
// and unsigned spellings of 32 bits: 0xFFFFFFFF passes as 4294967295 and the casts turn it into
// -1. Comparing used with the length rejects "12abc", where stoll stops after two characters. Text
// without a number, or too large for long long, makes stoll throw; the empty handler then falls
// through to the same UsageError.
int32_t ParsePos(const std::string& text) {
    try {
        size_t used = 0;
        long long value = std::stoll(text, &used, 0);
        if (used == text.size() && value >= INT32_MIN && value <= UINT32_MAX)
            return static_cast<int32_t>(static_cast<uint32_t>(value));
    } catch (const std::exception&) {
    }
    throw UsageError("lookup", "--pos: not a number: '" + text + "'");
}

// A command-line text in the component's byte form.
std::string ByteForm(const std::string& option, const std::string& text) {
    std::u16string wide;
    if (!DecodeUtf8(text, &wide)) throw UsageError("lookup", option + ": not valid UTF-8");
    return EncodeLexoUtf8(wide);
}

}  // namespace

namespace {

// Lookups take 16-bit units, so the UTF-8 argument is decoded here. where is the label that starts
// the message when decoding fails.
std::u16string WordOf(const std::string& text, const std::string& where) {
    std::u16string wide;
    if (!DecodeUtf8(text, &wide)) throw UsageError("lookup", where + ": not valid UTF-8: '" + text + "'");
    return wide;
}

// What a lookup needs, shared by words from arguments and words from files. The pointers are
// borrowed from RunLookup's locals, which must outlive this object. sources must not be empty,
// since Word reads its first element for messages. missing keeps the words in the order they
// failed, repeats included, and decides the exit status.
struct Lookup {
    SafeHandle mgr{};
    const SubDctDesc* filter = nullptr;
    const std::vector<std::unique_ptr<DictSource>>* sources = nullptr;
    bool ignoreCase = false;
    LookupOutput* output = nullptr;
    std::vector<std::string> missing;

    // Looks one word up and records exactly one outcome, Found or NotFound, unless it throws. A
    // form is put to the whole manager before the next form is tried, so the word as given in a
    // later dictionary wins over its lower-case form in the first one.
    void Word(const std::u16string& word) {
        const std::string shown = EncodeUtf8(word);
        if (word.empty()) throw UsageError("lookup", "empty word");
        // The word as given comes first, and a variant equal to a form already listed is dropped,
        // which saves a repeated search. With ignoreCase, "apple" equals its own lower-case form,
        // so that form is not added again.
        std::vector<std::u16string> forms{word};
        if (ignoreCase) {
            for (const std::u16string& f : {LowerCase(word), Capitalised(word)})
                if (std::find(forms.begin(), forms.end(), f) == forms.end()) forms.push_back(f);
        }
        for (const std::u16string& form : forms) {
            DctEntry* entries = nullptr;
            uint32_t count = 0;
            SafeHandle answered{};
            ResultCode rc = Lx().DctMgrLookup(mgr, form.c_str(), filter, &entries, &count, &answered);
            // Not found moves on to the next form; any other result goes through Check, so a real
            // failure is not mistaken for a missing word. The path in that message is the first
            // dictionary's, whichever one was being searched.
            if (rc == LEXO_E_NOT_FOUND) continue;
            Check(rc, (*sources)[0]->path(), "cannot look up '" + EncodeUtf8(form) + "'");
            EntryArray result;
            // result receives the array together with the handle that answered, and stays in scope
            // until Found has read the entries.
            result.Reset(answered, entries, count);
            const DictSource* from = nullptr;
            // The manager reports a handle, not a path, so the source is found by comparing both
            // parts of the handle. If none matches, from stays null and the output shows "?".
            for (const auto& source : *sources) {
                if (source->handle().Pointer == answered.Pointer && source->handle().Tag == answered.Tag)
                    from = source.get();
            }
            output->Found(shown, EncodeUtf8(form), from != nullptr ? from->path() : std::string("?"), entries,
                          count);
            return;
        }
        output->NotFound(shown);
        missing.push_back(shown);
    }
};

// Words one a line; CR before LF dropped, blank lines skipped.
void ForEachLine(const std::string& path, Lookup* lookup, bool printAsYouGo) {
    // Binary mode delivers the bytes unchanged, which is why flush strips the CR itself. stdin is
    // borrowed, so each fclose below is guarded against it.
    FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (in == nullptr) throw ToolError(path, std::string("cannot open: ") + std::strerror(errno));
    const std::string shownPath = path == "-" ? std::string("standard input") : path;
    std::string line;
    size_t lineNo = 0;
    // Handles the line gathered so far. Blank lines are counted too, so the number in an error
    // matches the file. Blanks are trimmed at the ends but kept inside: "  New York " followed by
    // CR loses the CR, then a is 2 and b is the index of the "k", giving "New York".
    auto flush = [&]() {
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t a = line.find_first_not_of(" \t");
        if (a != std::string::npos) {
            size_t b = line.find_last_not_of(" \t");
            std::u16string wide;
            if (!DecodeUtf8(line.substr(a, b - a + 1), &wide)) {
                if (in != stdin) std::fclose(in);
                throw ToolError(shownPath + ":" + std::to_string(lineNo), "the word is not valid UTF-8");
            }
            lookup->Word(wide);
            // Taking the output after each word lets answers appear while more words are still
            // being typed.
            if (printAsYouGo) Print(lookup->output->Take());
        }
        line.clear();
    };
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = std::getc(in)) != EOF) {
        if (c == '\n')
            flush();
        else
            line.push_back(static_cast<char>(c));
    }
    // getc returns EOF both at the end and on an error. The error flag must be read before fclose,
    // and it is tested before the last flush so that a line cut short by a failed read is not
    // looked up.
    const bool failed = std::ferror(in) != 0;
    if (in != stdin) std::fclose(in);
    if (failed) throw ToolError(shownPath, "cannot read");
    // Covers a last line without a line feed. When the file ends in one, line is already empty
    // here and no extra line is counted.
    if (!line.empty()) flush();
}

}  // namespace

// Sorts the arguments, then decodes and checks words and filters before any dictionary is opened,
// so a mistake in them costs no loading. Files given with -f are opened later, when their turn
// comes.
int RunLookup(const Argv& argv) {
    Args args("lookup",
              {{"word", 'w', true, true},
               {"dict", 'd', true, true},
               {"words", 'f', true, true},
               {"format", 0, true, false},
               {"ignore-case", 'i', false, false},
               {"content", 0, true, false},
               {"language", 0, true, false},
               {"engine", 0, true, false},
               {"model", 0, true, false},
               {"pos", 0, true, false}},
              argv);

    // Which arguments are dictionaries and which are words.
    std::vector<std::string> dicts = args.All("dict");
    std::vector<std::string> wordArgs = args.All("word");
    const bool listsGiven = args.Has("word") || args.Has("words");
    // "-d A -d B x y" gives dictionaries A, B and words x, y; "A B -w x" gives A, B and x; "A x y"
    // gives A and x, y. With both -d and a word list, a bare argument would be ambiguous and is
    // refused.
    if (!dicts.empty()) {
        if (listsGiven && !args.positional().empty())
            throw UsageError("lookup", "with -d, arguments are words: give them as arguments or with -w/-f, not both");
        for (const std::string& p : args.positional()) wordArgs.push_back(p);
    } else if (listsGiven) {
        dicts = args.positional();
    } else {
        // At least one argument is required here, which makes the [0] and begin() + 1 below valid.
        // With just one, wordArgs stays empty and the missing WORD test reports it unless a file
        // was given.
        args.ExpectPositional(1, SIZE_MAX, "DICT");
        dicts.push_back(args.positional()[0]);
        wordArgs.insert(wordArgs.end(), args.positional().begin() + 1, args.positional().end());
    }
    if (dicts.empty()) throw UsageError("lookup", "missing DICT");
    if (wordArgs.empty() && !args.Has("words")) throw UsageError("lookup", "missing WORD (or -w WORD, -f FILE)");

    // -w keeps the layout it always had.
    const std::string fallback = args.Has("word") ? "text" : "terse";
    const std::string formatName = args.Choice("format", {"terse", "text", "tsv", "json"}, fallback);
    // The last branch catches whatever was not matched, so a format added to the list above needs
    // its own branch or it would print as terse.
    const LookupFormat format = formatName == "text"  ? LookupFormat::Text
                                : formatName == "tsv" ? LookupFormat::Tsv
                                : formatName == "json" ? LookupFormat::Json
                                                       : LookupFormat::Terse;
    // Holds the decoded arguments without the "-" ones, which stay in wordArgs to mark where
    // standard input is read. For x - y it holds x and y, and the lookup loop steps next past x,
    // reads standard input, then takes y. Both loops must skip "-" alike or the index goes wrong.
    std::vector<std::u16string> words;
    size_t stdinUses = 0;
    for (const std::string& word : wordArgs) {
        if (word == "-") {
            ++stdinUses;
            continue;
        }
        words.push_back(WordOf(word, "word"));
        if (words.back().empty()) throw UsageError("lookup", "empty word");
    }
    // A "-" word and "-f -" share one stream, which the first reader runs to its end, so they are
    // counted together.
    for (const std::string& file : args.All("words"))
        if (file == "-") ++stdinUses;
    if (stdinUses > 1) throw UsageError("lookup", "standard input can be read once");

    // The filter: "any" in every field that is not given.
    SubDctDesc filter{0xFFFFFFFFu, -1, nullptr, nullptr, nullptr};
    // Stays false when no filter option is given; the manager then gets a null filter.
    bool filtered = false;
    // The filter stores raw pointers into these strings and the model block, so they are declared
    // at function level and must not change once their address is taken.
    std::string language, engine;
    unsigned char model[129];
    if (args.Has("content")) {
        filter.Content = ParseContent(args.Get("content"));
        filtered = true;
    }
    if (args.Has("pos")) {
        filter.Pos = ParsePos(args.Get("pos"));
        filtered = true;
    }
    if (args.Has("language")) {
        language = ByteForm("--language", args.Get("language"));
        filter.Language = language.c_str();
        filtered = true;
    }
    if (args.Has("engine")) {
        engine = ByteForm("--engine", args.Get("engine"));
        filter.Engine = engine.c_str();
        filtered = true;
    }
    if (args.Has("model")) {
        // The block as the text reader builds it: the text, a zero byte,
        // spaces up to 128 bytes.
        std::string text = ByteForm("--model", args.Get("model"));
        // The limit applies to the encoded bytes, not to characters.
        if (text.size() > 128) throw UsageError("lookup", "--model: longer than 128 bytes");
        // Spaces go in first and the text with its zero byte overwrites the start: "m1" gives m,
        // 1, 0, then spaces. A text of exactly 128 bytes puts its zero at model[128], the reason
        // the array has 129.
        std::memset(model, ' ', sizeof model);
        std::memcpy(model, text.c_str(), text.size() + 1);
        filter.Model = model;
        filtered = true;
    }

    // All dictionaries are opened before the first lookup, so one that cannot be opened stops the
    // command before it prints any answer.
    std::vector<std::unique_ptr<DictSource>> sources;
    for (const std::string& path : dicts) sources.push_back(DictSource::Open(path));

    // Declared after the sources, so it is closed first: a registered
    // dictionary cannot be closed.
    MgrHandle mgr(dicts[0]);
    // Registration follows the order of the command line, on which the rule that the first
    // dictionary answers depends.
    for (const auto& source : sources)
        Check(Lx().DctMgrAdd(mgr.get(), source->handle(), 0), source->path(), "cannot register the dictionary");

    LookupOutput output(format);
    Lookup lookup;
    lookup.mgr = mgr.get();
    lookup.filter = filtered ? &filter : nullptr;
    lookup.sources = &sources;
    lookup.ignoreCase = args.Has("ignore-case");
    lookup.output = &output;
    size_t next = 0;
    for (const std::string& word : wordArgs) {
        if (word == "-")
            ForEachLine("-", &lookup, true);
        else
            lookup.Word(words[next++]);
    }
    for (const std::string& file : args.All("words")) {
        // Writes what has been gathered before the next file is read, so earlier answers are out
        // even if that file fails or standard input makes the tool wait.
        Print(output.Take());
        ForEachLine(file, &lookup, file == "-");
    }
    Print(output.Finish());
    // The text layout reports missing words within its output, so they are repeated on standard
    // error just for the other formats, after the results.
    if (format != LookupFormat::Text)
        for (const std::string& word : lookup.missing) fprintf(stderr, "lexo lookup: not found: %s\n", word.c_str());
    return lookup.missing.empty() ? EXIT_OK : EXIT_NEGATIVE;
}

}  // namespace lexo_tool
