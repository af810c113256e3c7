// lexo import-cmudict: a CMU-style pronouncing dictionary to our text
// format.
#include <cstdio>
#include <string_view>

#include "args.h"
#include "commands.h"
#include "files.h"
#include "text_io.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

// Converts a pronouncing dictionary line by line into the data section of a text dictionary, then
// puts the header sections in front. All of the input and output is held in memory. The same text
// serves both results: it is written out as it stands, or handed to CompileText to become an
// image. Any bad line stops the command with its line number before output starts.
const char kImportCmudictHelp[] =
    "usage: lexo import-cmudict INPUT -o OUTPUT [options]\n"
    "\n"
    "Turns a CMU-style pronouncing dictionary into a text dictionary, or\n"
    "straight into an image. INPUT (- for standard input) holds lines\n"
    "\"WORD  PH1 PH2 ...\" in UTF-8; \"WORD(2)\", \"WORD(3)\" ... give alternate\n"
    "pronunciations; lines starting with \";;;\" are comments, and so is the\n"
    "rest of a line from a field that begins with \"#\". Each pronunciation\n"
    "becomes one LEXO_CONTENT_BROAD_NARROWS entry of WORD whose string list\n"
    "holds the phones, separated by spaces; alternates follow as further\n"
    "entries of the same word, in file order.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   what to write (- for standard output, as text): a\n"
    "                      text dictionary, or an image when FILE ends in\n"
    "                      .lexo or with --image\n"
    "  --image             write an image whatever the name\n"
    "  --name NAME         the dictionary's Name\n"
    "  --language L        the Language of the sub-dictionary\n"
    "  --lower             words in lower case (as CMUdict's newer releases\n"
    "                      spell them)\n"
    "  --keep-case         words as the file spells them (the default)\n";

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// "WORD(2)" -> "WORD"; anything else stays.
std::string_view StripAlternate(std::string_view word) {
    // The shortest form with an alternate number is four characters, such as "A(2)".
    if (word.size() < 4 || word.back() != ')') return word;
    size_t open = word.rfind('(');
    // For "READ(2)" the bracket is at 4, 4 + 2 is below the size of 7, the digit at 5 passes and
    // "READ" is returned. "AB()" has its bracket at 2, and 2 + 2 reaches the size of 4, so it
    // stays whole, as does a word that begins with its last bracket.
    if (open == std::string_view::npos || open == 0 || open + 2 >= word.size()) return word;
    for (size_t i = open + 1; i + 1 < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return word;
    }
    return word.substr(0, open);
}

// A key word by the writer's quoting rule: in double quotes when it holds a
// space; every double quote and backslash preceded by a backslash.
std::string QuoteKey(const std::string& word) {
    std::string out;
    bool space = word.find(' ') != std::string::npos;
    if (space) out += '"';
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    if (space) out += '"';
    return out;
}

}  // namespace

namespace {

// A key-line value from the command line, in the component's byte form.
std::string KeyValue(const Args& args, const char* option) {
    std::u16string wide;
    if (!DecodeUtf8(args.Get(option), &wide))
        throw UsageError("import-cmudict", std::string("--") + option + ": not valid UTF-8");
    if (wide.find(u'\n') != std::u16string::npos || wide.find(u'\r') != std::u16string::npos)
        throw UsageError("import-cmudict", std::string("--") + option + ": a line break cannot stand in a key line");
    return EncodeLexoUtf8(wide);
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Gives back the whole input as one string. The bytes of a file are copied out, so nothing depends
// on the mapping once this returns.
std::string ReadAll(const std::string& path) {
    std::string all;
    if (path == "-") {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) all.append(buf, n);
        // fread returns 0 at the end of the input and on an error alike; without this test a
        // failed read would pass for a shorter dictionary.
        if (std::ferror(stdin)) throw ToolError("standard input", "cannot read");
        return all;
    }
    MappedFile file(path, MappedFile::Mode::ReadOnly);
    all.assign(reinterpret_cast<const char*>(file.data()), file.size());
    return all;
}

}  // namespace

int RunImportCmudict(const Argv& argv) {
    Args args("import-cmudict",
              {{"output", 'o', true, false},
               {"language", 0, true, false},
               {"name", 0, true, false},
               {"image", 0, false, false},
               {"lower", 0, false, false},
               {"keep-case", 0, false, false}},
              argv);
    args.ExpectPositional(1, 1, "INPUT");
    if (!args.Has("output")) throw UsageError("import-cmudict", "missing -o OUTPUT");
    // --lower alone decides the case of the words. --keep-case asks for what happens anyway, and
    // matters here, where giving both is refused.
    if (args.Has("lower") && args.Has("keep-case"))
        throw UsageError("import-cmudict", "--lower and --keep-case exclude each other");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output");
    const bool image = args.Has("image") || EndsWith(output, ".lexo");
    // This must follow the test of the name and the flag, since --image can ask for an image even
    // when the output is "-".
    if (image && output == "-") throw UsageError("import-cmudict", "an image is not written to standard output");
    const bool lower = args.Has("lower");
    const std::string language = args.Has("language") ? KeyValue(args, "language") : std::string();
    const std::string name = args.Has("name") ? KeyValue(args, "name") : std::string();

    const std::string all = ReadAll(input);
    // text and all the views cut from it point into all, which therefore has to stay unchanged for
    // the length of the loop.
    std::string_view text(all);
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    std::string data;
    size_t entries = 0;
    size_t lineNo = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        // A last line without a line feed runs to the end of the text; pos then becomes size + 1
        // and the loop ends.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the input file.
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto where = [&]() { return "line " + std::to_string(lineNo) + ": "; };

        size_t start = 0;
        while (start < line.size() && IsSpace(line[start])) ++start;
        // Leading blanks go first, so an indented ";;;" still makes a comment and an indented word
        // is still found at position 0.
        line.remove_prefix(start);
        if (line.empty() || line.substr(0, 3) == ";;;") continue;

        size_t wordEnd = 0;
        while (wordEnd < line.size() && !IsSpace(line[wordEnd])) ++wordEnd;
        std::string_view word = StripAlternate(line.substr(0, wordEnd));
        std::u16string wide;
        if (!DecodeUtf8(word, &wide)) throw ToolError(input, where() + "the word is not valid UTF-8");
        // Lower case is applied before the section test below, so with --lower the word
        // "[SubHeader]" has become "[subheader]" and passes.
        if (lower) wide = LowerCase(wide);
        // The reader takes a key word "[SubHeader]" for the section, quoted
        // or not; no spelling of it survives.
        if (wide == u"[SubHeader]") throw ToolError(input, where() + "the word [SubHeader] cannot be written as text");

        std::string phones;
        for (size_t i = wordEnd; i < line.size();) {
            while (i < line.size() && IsSpace(line[i])) ++i;
            size_t j = i;
            while (j < line.size() && !IsSpace(line[j])) ++j;
            // A field that begins with '#' starts a comment to the end of
            // the line (the word itself may begin with one: "#HASH-MARK").
            if (j > i && line[i] == '#') break;
            if (j > i) {
                std::u16string phone;
                if (!DecodeUtf8(line.substr(i, j - i), &phone))
                    throw ToolError(input, where() + "a phone is not valid UTF-8");
                std::string bytes = EncodeLexoUtf8(phone);
                // Tested on each phone in its encoded form, the form that goes into the data line.
                if (bytes.find("//") != std::string::npos)
                    throw ToolError(input, where() + "a phone holds \"//\", which separates pronunciations");
                // Runs of blanks between phones shrink to one space, so two files that differ in
                // their spacing give the same entry.
                if (!phones.empty()) phones += ' ';
                phones += bytes;
            }
            i = j;
        }
        // Also reached when a comment starts right after the word, because the loop above then
        // stops with nothing collected.
        if (phones.empty()) throw ToolError(input, where() + "no phones after the word");
        // The line "READ(2)  R EH1 D" adds READ, a tab, //R EH1 D and CR LF. Alternates are not
        // merged here: each gives another line with the same key, in the order of the file.
        data += QuoteKey(EncodeLexoUtf8(wide)) + "\t//" + phones + "\r\n";
        ++entries;
    }

    // The layout the component's writer produces, CR LF line ends included.
    std::string out = "[Header]\r\n";
    if (!name.empty()) out += "Name = " + name + "\r\n";
    // With no entries the text ends after [Header], and a --language that was given does not
    // appear in it.
    if (entries > 0) {
        out += "\r\n[SubHeader]\r\n";
        if (!language.empty()) out += "Language = " + language + "\r\n";
        out += "Content = LEXO_CONTENT_BROAD_NARROWS\r\n";
        out += "Representation = LEXO_REPR_SZZ_STRING\r\n";
        out += "\r\n[Data]\r\n";
        out += data;
    }
    if (image) {
        // kTextUtf8Lexo has to match how the text was built: words, phones, name and language all
        // went through EncodeLexoUtf8.
        CompileText(reinterpret_cast<const unsigned char*>(out.data()), out.size(), kTextUtf8Lexo, input, output, 0,
                    TextReadOptions());
        return EXIT_OK;
    }
    OutputFile file_out(output);
    file_out.Write(out.data(), out.size());
    file_out.Commit();
    return EXIT_OK;
}

}  // namespace lexo_tool
