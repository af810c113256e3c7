// lexo decompile: a dictionary (usually an image) to text.
#include "args.h"
#include "commands.h"
#include "dict_source.h"
#include "files.h"
#include "progress.h"
#include "text_io.h"
#include "tool_error.h"

namespace lexo_tool {

const char kDecompileHelp[] =
    "usage: lexo decompile IMAGE [-o OUTPUT] [--to ENCODING]\n"
    "\n"
    "Writes a dictionary as text. The image is checked, then opened read-only\n"
    "in place; a text dictionary is read and written out again.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the text to write (default: standard output); a file\n"
    "                      is replaced only when complete\n"
    "  --to ENCODING       utf8 (default, no byte-order mark), utf16le or utf16be\n"
    "                      (both with a byte-order mark)\n";

int RunDecompile(const Argv& argv) {
    Args args("decompile", {{"output", 'o', true, false}, {"to", 0, true, false}}, argv);
    args.ExpectPositional(1, 1, "IMAGE");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output", "-");
    std::string to = args.Choice("to", {"utf8", "utf16le", "utf16be"}, "utf8");
    const int format = to == "utf8" ? LEXO_TEXT_UTF8 : to == "utf16le" ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;

    Progress progress("decompile " + input, 0);
    std::unique_ptr<DictSource> source = DictSource::Open(input, false, &progress);
    OutputFile out(output);
    progress.Stage("writing " + (output == "-" ? std::string("the text") : output), 0);
    WriteText(source->handle(), format, &out, input, &progress);
    out.Commit();
    progress.Finish();
    return EXIT_OK;
}

}  // namespace lexo_tool
