// lexo: the command-line tool for lexo dictionaries. It is a host of the
// component like any other: it uses the interface table and the host layer
// only.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "commands.h"
#include "files.h"
#include "session.h"
#include "tool_error.h"

#ifndef LEXO_TOOL_VERSION
// Stands in when the build defines no version; --version then prints "lexo 0".
#define LEXO_TOOL_VERSION "0"
#endif

namespace lexo_tool {

namespace {

// The table drives both the help listing, in this order, and the dispatch in Main, so a new
// command needs a row here with its name, summary, help text and function. Names must differ: on a
// duplicate, the help command would take the first row and the dispatch the last.
const Command kCommands[] = {
    {"compile", "a text dictionary to a binary image", kCompileHelp, RunCompile},
    {"decompile", "a dictionary (an image, say) to text", kDecompileHelp, RunDecompile},
    {"lookup", "look words up in one or more dictionaries", kLookupHelp, RunLookup},
    {"info", "what a dictionary holds", kInfoHelp, RunInfo},
    {"verify", "check the structure of an image", kVerifyHelp, RunVerify},
    {"import-cmudict", "a CMU-style pronouncing dictionary to text", kImportCmudictHelp, RunImportCmudict},
#ifdef LEXO_TOOL_PLS_IMPORT
    {"import-pls", "a W3C PLS 1.0 lexicon to a dictionary", kImportPlsHelp, RunImportPls},
#endif
    {"export-pls", "a dictionary to a W3C PLS 1.0 lexicon", kExportPlsHelp, RunExportPls},
};

std::string ToolHelp() {
    std::string out =
        "usage: lexo COMMAND [ARGS...]\n"
        "       lexo COMMAND --help\n"
        "       lexo help format     the text format, with an example\n"
        "       lexo --version\n"
        "       lexo --stream-limit SIZE COMMAND [ARGS...]\n"
        "\n"
        "Maintains lexo user and pronunciation dictionaries: texts that people edit\n"
        "and binary images that engines load.\n"
        "\n"
        "commands:\n";
    for (const Command& c : kCommands) {
        std::string name = c.name;
        // Pads the name to a column of 16. import-cmudict has 14 characters and so keeps two
        // spaces before its summary; a name longer than 16 would be cut.
        name.resize(16, ' ');
        out += "  " + name + c.summary + "\n";
    }
    out +=
        "\n"
        "A DICT argument is a text dictionary or a binary image; the tool tells\n"
        "them apart by their content; \"-\" names standard input or output where a\n"
        "command's help says so. Errors are reported as \"lexo: FILE: ...\", in texts\n"
        "as \"lexo: FILE:LINE:COLUMN: ...\".\n"
        "\n"
        "Inputs that are not regular files (pipes, '-' for standard input) are read\n"
        "into memory, at most " + ByteAmount(kDefaultStreamLimit) + " of each unless --stream-limit gives\n"
        "another size (bytes, or a number with K, M or G). Devices such as\n"
        "/dev/zero are refused, and so is an output that names an input.\n"
        "\n"
        "exit status: 0 success, 1 a negative answer (a word found nowhere, an\n"
        "image with problems), 2 an error.\n";
    return out;
}

// --help anywhere before "--" asks for the command's help.
bool WantsHelp(const Argv& args) {
    for (const std::string& a : args) {
        // What follows "--" is plain arguments, so a word spelled --help can still be passed to a
        // command.
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Takes the tool's own options off the front, answers help and version, then runs one command
// inside a Session. The result is the exit status; exceptions not caught here pass on to main.
int Main(int argc, char** argv) {
    Argv all(argv + 1, argv + argc);
    if (all.empty()) {
        fputs(ToolHelp().c_str(), stderr);
        return EXIT_ERROR;
    }
    // Options of the tool as a whole stand before the command.
    while (!all.empty() && all[0].rfind("--stream-limit", 0) == 0) {
        std::string value;
        if (all[0] == "--stream-limit") {
            if (all.size() < 2) {
                fputs("lexo: --stream-limit needs a size\nTry 'lexo --help'.\n", stderr);
                return EXIT_ERROR;
            }
            value = all[1];
            // Option and value both go, so the next word is at index 0 again and the loop can take
            // a repeated option.
            all.erase(all.begin(), all.begin() + 2);
        } else if (all[0].rfind("--stream-limit=", 0) == 0) {
            value = all[0].substr(std::strlen("--stream-limit="));
            all.erase(all.begin());
        } else {
            // A word that merely begins like the option, such as --stream-limits, stays in place
            // and fails below as an unknown command.
            break;
        }
        uint64_t bytes = 0;
        if (!ParseByteCount(value, &bytes) || bytes == 0) {
            fprintf(stderr, "lexo: --stream-limit: '%s' is not a size such as 65536, 512K, 64M or 2G\n",
                    value.c_str());
            return EXIT_ERROR;
        }
        // Set before the command runs, so that the limit holds when it reads its inputs.
        SetStreamLimit(bytes);
    }
    // The options may have used up all the words, as in "lexo --stream-limit 64M"; this is treated
    // like a call without arguments.
    if (all.empty()) {
        fputs(ToolHelp().c_str(), stderr);
        return EXIT_ERROR;
    }
    const std::string first = all[0];
    if (first == "--help" || first == "-h" || first == "help") {
        // An unknown topic is no error: "lexo help xyz" falls through to the general help and
        // succeeds.
        if (first == "help" && all.size() > 1) {
            if (all[1] == "format") {
                Print(kFormatHelp);
                return EXIT_OK;
            }
            for (const Command& c : kCommands)
                if (all[1] == c.name) {
                    Print(c.help);
                    return EXIT_OK;
                }
        }
        Print(ToolHelp());
        return EXIT_OK;
    }
    if (first == "--version") {
        Print(std::string("lexo ") + LEXO_TOOL_VERSION + "\n");
        return EXIT_OK;
    }
    const Command* command = nullptr;
    for (const Command& c : kCommands)
        if (first == c.name) command = &c;
    if (command == nullptr) {
        fprintf(stderr, "lexo: unknown command '%s'\nTry 'lexo --help'.\n", first.c_str());
        return EXIT_ERROR;
    }
    Argv rest(all.begin() + 1, all.end());
    // Answered before the Session is opened, so help works even when the component cannot start.
    if (WantsHelp(rest)) {
        Print(command->help);
        return EXIT_OK;
    }

    // Declared outside the try block so that it outlives the objects the command opens: they are
    // destroyed while the instance is still open, and the session is still there for the leak
    // check.
    Session session;
    int status;
    try {
        status = command->run(rest);
    } catch (const UsageError& e) {
        // A usage error returns at once and skips the leak check.
        fprintf(stderr, "lexo %s: %s\nTry 'lexo %s --help'.\n", e.command().c_str(), e.what(), e.command().c_str());
        return EXIT_ERROR;
    } catch (const ToolError& e) {
        if (e.file().empty())
            fprintf(stderr, "lexo: %s\n", e.what());
        else
            fprintf(stderr, "lexo: %s: %s\n", e.file().c_str(), e.what());
        // The status is kept, not returned, so a command that failed goes through the leak check
        // as well.
        status = e.status();
    }
    // Everything the command opened is closed by now; whatever the
    // component still holds is a leak.
    uint32_t live = session.LiveBlocks();
    if (live != 0) {
        fprintf(stderr, "lexo: internal error: the component kept %u heap blocks after every object was closed\n",
                live);
        // A leak overrides the command's own status, even a success.
        return EXIT_INTERNAL;
    }
    return status;
}

}  // namespace

// Flushing makes a write error, such as a full disk, show up in this call and not pass unnoticed
// at exit. A short write and a failed flush both throw, so a command whose output was lost does
// not end as a success.
void Print(const std::string& text) {
    if (fwrite(text.data(), 1, text.size(), stdout) != text.size() || fflush(stdout) != 0)
        throw ToolError("standard output", std::string("cannot write: ") + std::strerror(errno));
}

}  // namespace lexo_tool

int main(int argc, char** argv) {
    try {
        return lexo_tool::Main(argc, argv);
    } catch (const lexo_tool::ToolError& e) {
        // Reached by tool errors from outside Main's own try block: a Session that cannot start,
        // or help and version text that cannot be written.
        if (e.file().empty())
            fprintf(stderr, "lexo: %s\n", e.what());
        else
            fprintf(stderr, "lexo: %s: %s\n", e.file().c_str(), e.what());
        return e.status();
    } catch (const std::bad_alloc&) {
        // This handler and those below it fall through to the common error status at the end.
        fputs("lexo: out of memory\n", stderr);
    } catch (const std::exception& e) {
        fprintf(stderr, "lexo: %s\n", e.what());
    } catch (...) {
        fputs("lexo: unexpected failure\n", stderr);
    }
    return lexo_tool::EXIT_ERROR;
}
