// lexo compile: a text dictionary to a binary image.
#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "args.h"
#include "dict_source.h"
#include "commands.h"
#include "files.h"
#include <lexo/lexo_check.h>

#include "image_summary.h"
#include "progress.h"
#include "session.h"
#include "text_io.h"
#include "tool_error.h"
#include "write_window.h"

namespace lexo_tool {

const char kCompileHelp[] =
    "usage: lexo compile INPUT -o OUTPUT [options]\n"
    "       (INPUT - reads standard input, -o - writes standard output)\n"
    "\n"
    "Reads a text dictionary and writes its binary image. The same text always\n"
    "gives the same image, byte for byte.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE     the image to write (replaced only when complete)\n"
    "  --from ENCODING       utf8, utf8-lexo, utf16le or utf16be; by default a\n"
    "                        byte-order mark decides, else how \"[Header]\" is\n"
    "                        written, else UTF-8. utf8 reads standard UTF-8 and\n"
    "                        also the component's own form of it (U+007F as\n"
    "                        C1 BF, surrogates one by one); utf8-lexo hands the\n"
    "                        bytes to the component as they are\n"
    "  --strict              warnings are errors (a quoted key word or value\n"
    "                        that runs over the end of its line)\n"
    "  --byte-order ORDER    native (default), little or big\n"
    "  --char-width N        2 (default) or 4 bytes per wide character\n"
    "  --scramble            wrap the data in the scrambled envelope\n"
    "\n"
    "Images for another byte order or with 4-byte characters are meant for\n"
    "other hosts; this host opens only its own order with 2-byte characters.\n"
    "Dictionaries holding binary entries cannot be written in the other order.\n"
    "\n"
    "Errors and warnings name the place as FILE:LINE:COLUMN (columns count\n"
    "characters). 'lexo help format' describes the text format.\n";

namespace {

int FormatOption(const Args& args, const unsigned char* data, size_t size) {
    std::string from = args.Choice("from", {"utf8", "utf8-lexo", "utf16le", "utf16be"}, "");
    if (!from.empty()) return TextFormatFromName(from);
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
               {"scramble", 0, false, false},
               {"strict", 0, false, false}},
              argv);
    args.ExpectPositional(1, 1, "INPUT");
    if (!args.Has("output")) throw UsageError("compile", "missing -o OUTPUT");
    const std::string input = args.positional()[0];
    const std::string output = args.Get("output");
    const uint32_t flags = WriteFlags(args);

    // "-" is standard input, read within the stream limit.
    MappedFile text(input, MappedFile::Mode::ReadOnly);
    if (KindOf(text.data(), text.size()) == FileKind::Image)
        throw ToolError(input, "a binary image, not a text ('lexo decompile' turns it into one)");
    const int format = FormatOption(args, text.data(), text.size());
    TextReadOptions readOptions;
    readOptions.strict = args.Has("strict");
    readOptions.releasePages = text.data() != nullptr && !text.privatePages();
    CompileText(text.data(), text.size(), format, input, output, flags, readOptions);
    return EXIT_OK;
}

void CompileText(const unsigned char* data, size_t textSize, int format, const std::string& input,
                 const std::string& output, uint32_t flags, const TextReadOptions& readOptions) {
    // Created before the work, so that an output that names the input is
    // refused at once; its temporary file goes if the run fails or is ended.
    OutputFile out(output);
    Progress progress("compile " + input, textSize);

    SafeHandle raw{};
    Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), input,
          "cannot open a dictionary");
    DctHandle dct(raw);
    ReadText(dct.get(), data, textSize, format, input, &progress, readOptions);

    progress.Stage("writing " + output, 0);
    WriteImageFile(&dct, flags, &out, input);
    progress.Finish();
}

void WriteImageFile(DctHandle* dct, uint32_t flags, OutputFile* out, const std::string& input) {
    const std::string& output = out->path();
    // What the tool freed while the dictionary was built (the pieces of
    // decoded text) malloc would keep at the top of its heap; the image is
    // written beside the whole dictionary, so it goes back now.
    malloc_trim(0);
    // Measure, then write into a buffer of exactly that size: the output
    // file's own mapping where it has one, so that the image is never held
    // in memory beside the file.
    uint32_t size = 0;
    Check(Lx().DctWriteBinary(dct->get(), nullptr, &size, flags), input, "cannot write the image");
    std::vector<unsigned char> buffer;
    unsigned char* image = out->Map(size);
    if (image == nullptr) {
        buffer.resize(size);
        image = buffer.data();
    }
    uint32_t written = size;
    {
        WriteWindow window(buffer.empty() ? image : nullptr, size);
        Check(Lx().DctWriteBinary(dct->get(), image, &written, flags), input, "cannot write the image");
    }
    if (written != size)
        throw ToolError(output, "internal error: the component measured " + std::to_string(size) +
                                    " bytes but wrote " + std::to_string(written));
    // The dictionary is done with; its memory goes before the check reads
    // the image back.
    Check(dct->Close(), input, "cannot close the dictionary");

    // What is written must pass the same check as what is read: a fault
    // of the writer shows here rather than on the device.
    ImageReport report = ExamineImage(image, size, LEXO_CHECK_DEEP);
    if (!report.problems.empty())
        throw ToolError(output, "internal error: the image written fails its check: " + report.problems.front());

    if (buffer.size() != 0) out->Write(buffer.data(), buffer.size());
    out->Commit();
}

}  // namespace lexo_tool
