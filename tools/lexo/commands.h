// The commands of the tool. Each takes the arguments after its name and
// returns the exit status; failures are thrown (tool_error.h).
#ifndef LEXO_TOOL_COMMANDS_H
#define LEXO_TOOL_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lexo_tool {

using Argv = std::vector<std::string>;

struct Command {
    const char* name;
    const char* summary;  // one line for the tool's --help
    const char* help;     // the command's --help
    int (*run)(const Argv& args);
};

int RunCompile(const Argv& args);
int RunDecompile(const Argv& args);
int RunLookup(const Argv& args);
int RunInfo(const Argv& args);
int RunVerify(const Argv& args);
int RunImportCmudict(const Argv& args);
int RunImportPls(const Argv& args);
int RunExportPls(const Argv& args);

extern const char kCompileHelp[];
extern const char kDecompileHelp[];
extern const char kLookupHelp[];
extern const char kInfoHelp[];
extern const char kVerifyHelp[];
extern const char kImportCmudictHelp[];
extern const char kImportPlsHelp[];
extern const char kExportPlsHelp[];

// Writes text to standard output; throws when standard output fails.
void Print(const std::string& text);

// docs/text-format.md, for "lexo help format".
extern const char kFormatHelp[];

// Reads a text (format as in text_io.h) and writes its image to output;
// input names the text in messages. Throws on failure.
struct TextReadOptions;
class DctHandle;
class OutputFile;
void CompileText(const unsigned char* data, size_t size, int format, const std::string& input,
                 const std::string& output, uint32_t flags, const TextReadOptions& options);
// Writes the dictionary's image into out (into the file's own mapping where
// it has one), closes the dictionary, checks the image deeply and commits
// out. input names the dictionary in messages. Throws on failure.
void WriteImageFile(DctHandle* dct, uint32_t flags, OutputFile* out, const std::string& input);

}  // namespace lexo_tool

#endif
