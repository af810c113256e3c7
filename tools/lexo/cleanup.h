// Temporary files that a signal ending the run (SIGINT, SIGTERM, SIGHUP)
// removes before the tool dies of it. The handler only reads a fixed table
// of paths and calls unlink, so it is async-signal-safe; a signal the tool
// was started with ignored stays ignored.
#ifndef LEXO_TOOL_CLEANUP_H
#define LEXO_TOOL_CLEANUP_H

#include <signal.h>

namespace lexo_tool {

// Holds the ending signals back for its scope, so that a temporary file and
// its entry in the table come and go together.
class SignalBlock {
public:
    SignalBlock();
    ~SignalBlock();
    SignalBlock(const SignalBlock&) = delete;
    SignalBlock& operator=(const SignalBlock&) = delete;

private:
    sigset_t saved_;
};

// Enters path in the table (installing the handler on first use) and
// returns its slot, or -1 when the path does not fit or the table is full;
// such a file is removed on the ordinary paths only. Call inside a
// SignalBlock.
int Cleanup_Add(const char* path);
// Takes a slot out of the table; -1 is ignored.
void Cleanup_Remove(int slot);

}  // namespace lexo_tool

#endif
