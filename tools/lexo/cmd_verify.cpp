// lexo verify: the deep structural check of an image.
#include "args.h"
#include "commands.h"
#include "dict_source.h"
#include "files.h"
#include "image_summary.h"

#include <lexo/lexo_check.h>
#include "tool_error.h"

namespace lexo_tool {

const char kVerifyHelp[] =
    "usage: lexo verify IMAGE\n"
    "\n"
    "Checks the structure of a binary image without handing it to the\n"
    "component: every declared size and offset inside its bounds (container,\n"
    "envelope, dictionary data, tables, keys, values), the keys of every\n"
    "sub-dictionary strictly ascending, the counts consistent with what the\n"
    "image holds, and every value terminated as its representation requires.\n"
    "Images for any byte order and character width are checked; a scrambled\n"
    "one is unscrambled in memory (the file is not changed).\n"
    "\n"
    "Each problem is printed as\n"
    "  IMAGE: sub-dictionary S, key \"K\", offset 0xN: what is wrong\n"
    "(sub-dictionaries counted from 0, a key that cannot be shown by its\n"
    "index, offsets from the start of the file), then a summary line.\n"
    "\n"
    "exit status: 0 no problems, 1 problems found, 2 an error.\n";

namespace {

// Problems printed before the rest are only counted.
constexpr size_t kMaxListed = 200;

// The singular is used for exactly 1, so zero reads "0 entries".
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Examines the mapped bytes and ends in one of two ways: a list of problems with status 1, or a
// single "ok" line with status 0. A file that is no image is an error and throws instead.
int RunVerify(const Argv& argv) {
    Args args("verify", {}, argv);
    args.ExpectPositional(1, 1, "IMAGE");
    const std::string path = args.positional()[0];
    MappedFile file(path, MappedFile::Mode::ReadOnly);
    FileKind kind = KindOf(file.data(), file.size());
    if (kind == FileKind::Text) throw ToolError(path, "a text dictionary, not an image ('lexo compile' makes one)");
    // Tested before Unknown so that an empty file gets the more exact message.
    if (file.size() == 0) throw ToolError(path, "the file is empty");
    if (kind == FileKind::Unknown) throw ToolError(path, "not a dictionary image");

    // Unlike CheckBeforeUse, which throws at the first problem, this keeps the whole report so
    // that the problems can be listed.
    ImageReport report = ExamineImage(file.data(), file.size(), LEXO_CHECK_DEEP);
    const ImageLayers& layers = report.layers;

    std::string out;
    const size_t problems = report.problems.size();
    // With 250 problems this prints 200 lines, then "... and 50 more problems", then the total of
    // 250.
    for (size_t i = 0; i < problems && i < kMaxListed; ++i) out += path + ": " + report.problems[i] + "\n";
    if (problems > kMaxListed)
        out += path + ": ... and " + std::to_string(problems - kMaxListed) + " more problems\n";
    // Returning here means the model's counts are printed just for an image without problems.
    if (problems != 0) {
        out += path + ": " + std::to_string(problems) + (problems == 1 ? " problem\n" : " problems\n");
        Print(out);
        return EXIT_NEGATIVE;
    }
    const ImageModel& m = report.model;
    // The envelope part is left out when there is none, and "scrambled" is looked at just for an
    // enveloped image. A plain one reads "little-endian, 2-byte characters, 1 sub-dictionary, 3
    // keys, ...".
    out += path + ": ok: format version " + std::to_string(layers.formatVersion) + ", " +
           (layers.bigEndian ? "big-endian" : "little-endian") + ", " + std::to_string(layers.charWidth) +
           "-byte characters" + (layers.enveloped ? (layers.scrambled ? ", scrambled envelope" : ", envelope") : "") +
           ", " + Count(m.subDctCount, "sub-dictionary", "sub-dictionaries") + ", " + Count(m.keyCount, "key", "keys") +
           ", " + Count(m.entryCount, "entry", "entries") + "\n";
    Print(out);
    return EXIT_OK;
}

}  // namespace lexo_tool
