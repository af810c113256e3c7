// lexo decompile: a dictionary (usually an image) to text.
#include "args.h"
#include "commands.h"
#include "dict_source.h"
#include "files.h"
#include "key_fidelity.h"
#include "progress.h"
#include "text_io.h"
#include "tool_error.h"

namespace lexo_tool {

// Turns a dictionary, image or text, into text in one of four encodings. A DictSource supplies the
// open handle, the keys that text cannot hold exactly are reported from that handle, and WriteText
// then streams the entries into an OutputFile. A single Progress object follows both the opening
// and the writing.
const char kDecompileHelp[] =
    "usage: lexo decompile IMAGE [-o OUTPUT] [--to ENCODING]\n"
    "\n"
    "Writes a dictionary as text. The image is checked, then opened read-only\n"
    "in place; a text dictionary is read and written out again.\n"
    "\n"
    "utf8 is standard UTF-8; --to utf8-lexo writes the component's own form of\n"
    "it instead (U+007F as C1 BF, characters beyond U+FFFF as two three-byte\n"
    "halves). Every encoding compiles back to the same image. -o - is\n"
    "standard output.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the text to write (default: standard output); a file\n"
    "                      is replaced only when complete\n"
    "  --to ENCODING       utf8 (default, no byte-order mark), utf16le or utf16be\n"
    "                      (both with a byte-order mark)\n"
    "\n"
    "Keys that the text form cannot hold as they are (leading or trailing\n"
    "blanks, a tab or line feed without a space, a carriage return) are\n"
    "written all the same, each with a warning naming the key.\n";

int RunDecompile(const Argv& argv) {
    Args args("decompile", {{"output", 'o', true, false}, {"to", 0, true, false}}, argv);
    args.ExpectPositional(1, 1, "IMAGE");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output", "-");
    const int format = TextFormatFromName(args.Choice("to", {"utf8", "utf8-lexo", "utf16le", "utf16be"}, "utf8"));

    Progress progress("decompile " + input, 0);
    // source has to stay in scope until WriteText returns, because the warning pass and the writer
    // both work on the handle it hands out.
    std::unique_ptr<DictSource> source = DictSource::Open(input, false, &progress);
    // The warnings come before the output is set up, so a dictionary that fails to open or to be
    // walked ends the command before OutputFile is constructed.
    WarnUnfaithfulKeys(source->handle(), input);
    OutputFile out(output);
    progress.Stage("writing " + (output == "-" ? std::string("the text") : output), 0);
    WriteText(source->handle(), format, &out, input, &progress);
    out.Commit();
    progress.Finish();
    return EXIT_OK;
}

}  // namespace lexo_tool
