// lexo lookup: words through a manager over one or more dictionaries.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

#include "args.h"
#include "commands.h"
#include "describe.h"
#include "dict_source.h"
#include "session.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

const char kLookupHelp[] =
    "usage: lexo lookup DICT... -w WORD [-w WORD ...] [filter options]\n"
    "\n"
    "Looks words up in the dictionaries given, registered with one manager in\n"
    "that order: the first dictionary that has a word answers, so a user\n"
    "dictionary named first overrides a base one. Each DICT is a text or an\n"
    "image. Prints, per word, which dictionary answered and each entry: its\n"
    "content and representation, its attributes and its value (string lists\n"
    "and strings as text, binary values as hexadecimal bytes).\n"
    "\n"
    "options:\n"
    "  -w, --word WORD     a word to look up (repeatable, at least one)\n"
    "  --content NAME      only sub-dictionaries of this content type:\n"
    "                      BROAD_NARROWS, USERWORDS, ORTHOGRAPHIC, SPEECHUNITS\n"
    "                      (with or without LEXO_CONTENT_), or 0-3\n"
    "  --language L        only sub-dictionaries for this language\n"
    "  --engine E          only sub-dictionaries for this engine\n"
    "  --model TEXT        only sub-dictionaries for this model\n"
    "  --pos N             only sub-dictionaries with this Pos tag\n"
    "\n"
    "A filter attribute that a text dictionary's sub-dictionary lacks lets it\n"
    "pass; in an image it excludes it (the component's rules).\n"
    "\n"
    "exit status: 0 every word found, 1 some word found nowhere, 2 an error.\n";

namespace {

class MgrHandle {
public:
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

uint32_t ParseContent(const std::string& text) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper.rfind("LEXO_CONTENT_", 0) == 0) upper = upper.substr(13);
    static const char* const names[] = {"BROAD_NARROWS", "USERWORDS", "ORTHOGRAPHIC", "SPEECHUNITS"};
    for (uint32_t i = 0; i < 4; ++i) {
        if (upper == names[i] || upper == std::to_string(i)) return i;
    }
    throw UsageError("lookup", "--content: unknown content type '" + text + "'");
}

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

int RunLookup(const Argv& argv) {
    Args args("lookup",
              {{"word", 'w', true, true},
               {"content", 0, true, false},
               {"language", 0, true, false},
               {"engine", 0, true, false},
               {"model", 0, true, false},
               {"pos", 0, true, false}},
              argv);
    args.ExpectPositional(1, SIZE_MAX, "DICT");
    if (!args.Has("word")) throw UsageError("lookup", "missing -w WORD");

    std::vector<std::u16string> words;
    for (const std::string& word : args.All("word")) {
        std::u16string wide;
        if (!DecodeUtf8(word, &wide)) throw UsageError("lookup", "-w: not valid UTF-8: '" + word + "'");
        if (wide.empty()) throw UsageError("lookup", "-w: empty word");
        words.push_back(wide);
    }

    // The filter: "any" in every field that is not given.
    SubDctDesc filter{0xFFFFFFFFu, -1, nullptr, nullptr, nullptr};
    bool filtered = false;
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
        if (text.size() > 128) throw UsageError("lookup", "--model: longer than 128 bytes");
        std::memset(model, ' ', sizeof model);
        std::memcpy(model, text.c_str(), text.size() + 1);
        filter.Model = model;
        filtered = true;
    }

    std::vector<std::unique_ptr<DictSource>> sources;
    for (const std::string& path : args.positional()) sources.push_back(DictSource::Open(path));

    // Declared after the sources, so it is closed first: a registered
    // dictionary cannot be closed.
    MgrHandle mgr(args.positional()[0]);
    for (const auto& source : sources)
        Check(Lx().DctMgrAdd(mgr.get(), source->handle(), 0), source->path(), "cannot register the dictionary");

    int status = EXIT_OK;
    std::string out;
    for (const std::u16string& word : words) {
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        SafeHandle answered{};
        ResultCode rc = Lx().DctMgrLookup(mgr.get(), word.c_str(), filtered ? &filter : nullptr, &entries, &count,
                                          &answered);
        const std::string shown = EncodeUtf8(word);
        if (rc == LEXO_E_NOT_FOUND) {
            out += shown + ": not found\n";
            status = EXIT_NEGATIVE;
            continue;
        }
        Check(rc, args.positional()[0], "cannot look up '" + shown + "'");
        EntryArray result;
        result.Reset(answered, entries, count);
        const DictSource* from = nullptr;
        for (const auto& source : sources) {
            if (source->handle().Pointer == answered.Pointer && source->handle().Tag == answered.Tag)
                from = source.get();
        }
        out += shown + ": found in " + (from != nullptr ? from->path() : std::string("an unknown dictionary")) +
               " (" + std::to_string(count) + (count == 1 ? " entry" : " entries") + ")\n";
        for (uint32_t i = 0; i < count; ++i) {
            const DctEntry& e = entries[i];
            out += "  [" + std::to_string(i + 1) + "] " + ContentText(e.Content) + " / " +
                   RepresentationText(e.Representation) + ", " +
                   AttributeText(e.Pos, e.Language, e.Model, e.Engine) + "\n";
            out += "      " + ValueText(e) + "\n";
        }
    }
    Print(out);
    return status;
}

}  // namespace lexo_tool
