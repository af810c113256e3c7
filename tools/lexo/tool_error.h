// How the tool reports failure: every command throws ToolError, main()
// catches it, prints "lexo: FILE: message" and exits with its status. Nothing
// else escapes main, so a user never sees a stack trace.
#ifndef LEXO_TOOL_TOOL_ERROR_H
#define LEXO_TOOL_TOOL_ERROR_H

#include <stdexcept>
#include <string>

namespace lexo_tool {

// Exit statuses, as grep has them: 0 success; 1 a clean negative answer
// (a word found nowhere, an image with problems); 2 an error.
constexpr int EXIT_OK = 0;
constexpr int EXIT_NEGATIVE = 1;
constexpr int EXIT_ERROR = 2;
// The library kept heap blocks after everything was closed.
constexpr int EXIT_INTERNAL = 70;

class ToolError : public std::runtime_error {
public:
    // file may be empty when the failure belongs to no file.
    ToolError(std::string file, const std::string& message, int status = EXIT_ERROR)
        : std::runtime_error(message), file_(std::move(file)), status_(status) {}
    const std::string& file() const { return file_; }
    int status() const { return status_; }

private:
    std::string file_;
    int status_;
};

// A wrong command line: main() adds a pointer to the command's --help.
class UsageError : public std::runtime_error {
public:
    UsageError(std::string command, const std::string& message)
        : std::runtime_error(message), command_(std::move(command)) {}
    const std::string& command() const { return command_; }

private:
    std::string command_;
};

}  // namespace lexo_tool

#endif
