// Files of the tool: inputs mapped into memory, outputs written to a
// temporary file beside the target and renamed over it only when complete,
// so that a failure never leaves a partial output behind.
//
// Inputs that are not regular files are read in bounded memory: pipes,
// sockets, terminals and standard input are read to their end, up to the
// stream limit; other devices (/dev/zero, disks) are refused. An output
// that names a regular file the command reads (the same path, or a hard or
// symbolic link to it) is refused before anything is written. Temporary
// files go on every error path and when SIGINT, SIGTERM or SIGHUP ends the
// run; a complete output is flushed to disk before it is renamed into
// place, and its directory after.
#ifndef LEXO_TOOL_FILES_H
#define LEXO_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lexo_tool {

// The most the tool reads from one input that is not a regular file.
constexpr uint64_t kDefaultStreamLimit = uint64_t(1) << 30;
void SetStreamLimit(uint64_t bytes);
uint64_t StreamLimit();
// A byte count as written on the command line: digits, then optionally K,
// M or G (powers of 1024). False when it is none, or does not fit.
bool ParseByteCount(const std::string& text, uint64_t* bytes);
// "1.5 GiB", "512 KiB", "17 bytes".
std::string ByteAmount(uint64_t bytes);

class MappedFile {
public:
    enum class Mode {
        ReadOnly,     // shared, read-only pages: images used in place
        PrivateCopy,  // private, writable pages: changes never reach the file
    };
    // path "-" is standard input. Throws ToolError(path, ...) when the file
    // cannot be opened, mapped or read, is a directory or a device, or
    // streams more than StreamLimit() bytes.
    MappedFile(const std::string& path, Mode mode);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Null for an empty file.
    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    const std::string& path() const { return path_; }
    // The pages are the tool's own and writable, whatever the mode (a
    // stream's bytes, or a private copy).
    bool privatePages() const { return private_; }

private:
    std::string path_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    size_t mapped_ = 0;  // length of the mapping, at least size_
    bool private_ = false;
};

class OutputFile {
public:
    // path "-" writes to standard output directly. Throws ToolError when
    // path (or, for "-", standard output) is a file this run reads as an
    // input, or when the temporary file cannot be created.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless Commit ran
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, size_t size);
    // Flushes to disk, closes and renames the temporary file over the
    // target, then flushes the directory where it can.
    void Commit();
    const std::string& path() const { return path_; }
    uint64_t written() const { return written_; }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    int cleanupSlot_ = -1;
    bool stdout_ = false;
    bool committed_ = false;
    uint64_t written_ = 0;
    // Writes are gathered so that many small pieces cost few system calls.
    std::string pending_;
    void Flush();
};

}  // namespace lexo_tool

#endif
