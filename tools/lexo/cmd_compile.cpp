// lexo compile: a text dictionary to a binary image.
#include <vector>

#include "args.h"
#include "dict_source.h"
#include "commands.h"
#include "envelope_key.h"
#include "files.h"
#include "image_check.h"
#include "progress.h"
#include "session.h"
#include "text_io.h"
#include "tool_error.h"

namespace lexo_tool {

const char kCompileHelp[] =
    "usage: lexo compile INPUT -o OUTPUT [options]\n"
    "\n"
    "Reads a text dictionary and writes its binary image. The same text always\n"
    "gives the same image, byte for byte.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     the image to write (replaced only when complete)\n"
    "  --from ENCODING       utf8, utf16le or utf16be; by default a byte-order\n"
    "                        mark decides, else how \"[Header]\" is written, else\n"
    "                        UTF-8\n"
    "  --byte-order ORDER    native (default), little or big\n"
    "  --char-width N        2 (default) or 4 bytes per wide character\n"
    "  --scramble            wrap the data in the scrambled envelope\n"
    "\n"
    "Images for another byte order or with 4-byte characters are meant for\n"
    "other hosts; this host opens only its own order with 2-byte characters.\n"
    "Dictionaries holding binary entries cannot be written in the other order.\n";

namespace {

int FormatOption(const Args& args, const unsigned char* data, size_t size) {
    std::string from = args.Choice("from", {"utf8", "utf16le", "utf16be"}, "");
    if (from == "utf8") return LEXO_TEXT_UTF8;
    if (from == "utf16le") return LEXO_TEXT_UTF16LE;
    if (from == "utf16be") return LEXO_TEXT_UTF16BE;
    return TextFormatOf(data, size);
}

uint32_t WriteFlags(const Args& args) {
    uint32_t flags = 0;
    std::string order = args.Choice("byte-order", {"native", "little", "big"}, "native");
    if (order == "little") flags |= LEXO_WRITE_LITTLE_ENDIAN;
    if (order == "big") flags |= LEXO_WRITE_BIG_ENDIAN;
    if (args.Choice("char-width", {"2", "4"}, "2") == "4") flags |= LEXO_WRITE_CHAR4;
    if (args.Has("scramble")) flags |= LEXO_WRITE_SCRAMBLE;
    return flags;
}

}  // namespace

int RunCompile(const Argv& argv) {
    Args args("compile",
              {{"output", 'o', true, false},
               {"from", 0, true, false},
               {"byte-order", 0, true, false},
               {"char-width", 0, true, false},
               {"scramble", 0, false, false}},
              argv);
    args.ExpectPositional(1, 1, "INPUT");
    if (!args.Has("output")) throw UsageError("compile", "missing -o OUTPUT");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output");
    const uint32_t flags = WriteFlags(args);

    MappedFile text(input, MappedFile::Mode::ReadOnly);
    if (KindOf(text.data(), text.size()) == FileKind::Image)
        throw ToolError(input, "a binary image, not a text ('lexo decompile' turns it into one)");
    const int format = FormatOption(args, text.data(), text.size());
    // Created before the work, so that an output that names the input is
    // refused at once; its temporary file goes if the run fails or is ended.
    OutputFile out(output);
    Progress progress("compile " + input, text.size());

    SafeHandle raw{};
    Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), input,
          "cannot open a dictionary");
    DctHandle dct(raw);
    ReadText(dct.get(), text.data(), text.size(), format, input, &progress);

    // Measure, then write into a buffer of exactly that size.
    progress.Stage("writing " + output, 0);
    uint32_t size = 0;
    Check(Lx().DctWriteBinary(dct.get(), nullptr, &size, flags), input, "cannot write the image");
    std::vector<unsigned char> image(size);
    uint32_t written = size;
    Check(Lx().DctWriteBinary(dct.get(), image.data(), &written, flags), input, "cannot write the image");
    if (written != size)
        throw ToolError(output, "internal error: the component measured " + std::to_string(size) +
                                    " bytes but wrote " + std::to_string(written));

    // What is written must pass the same check as what is read: a fault
    // of the writer shows here rather than on the device.
    LibraryKeySource key;
    ImageLayers layers;
    size_t offset = 0;
    std::string failure = LocateLayers(image.data(), image.size(), key, &layers, &offset);
    if (!failure.empty()) throw ToolError(output, "internal error: the image written fails its check: " + failure);
    std::vector<unsigned char> plain =
        layers.scrambled ? UnscrambledCopy(image.data(), image.size(), layers, key.Get()) : image;
    ImageReport report = CheckImage(plain.data(), plain.size(), layers);
    if (report.problemCount != 0)
        throw ToolError(output, "internal error: the image written fails its check: " +
                                    FormatProblem(report.problems.front()));

    out.Write(image.data(), image.size());
    out.Commit();
    progress.Finish();
    return EXIT_OK;
}

}  // namespace lexo_tool
