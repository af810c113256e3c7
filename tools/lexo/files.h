// Files of the tool: inputs mapped into memory, outputs written to a
// temporary file beside the target and renamed over it only when complete,
// so that a failure never leaves a partial output behind.
#ifndef LEXO_TOOL_FILES_H
#define LEXO_TOOL_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace lexo_tool {

class MappedFile {
public:
    enum class Mode {
        ReadOnly,     // shared, read-only pages: images used in place
        PrivateCopy,  // private, writable pages: changes never reach the file
    };
    // Throws ToolError(path, ...) when the file cannot be opened or mapped.
    MappedFile(const std::string& path, Mode mode);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // Null for an empty file.
    unsigned char* data() const { return data_; }
    size_t size() const { return size_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
};

class OutputFile {
public:
    // path "-" writes to standard output directly.
    explicit OutputFile(const std::string& path);
    ~OutputFile();  // removes the temporary file unless Commit ran
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, size_t size);
    // Flushes, closes and renames the temporary file over the target.
    void Commit();
    const std::string& path() const { return path_; }
    uint64_t written() const { return written_; }

private:
    std::string path_;
    std::string temp_;
    int fd_ = -1;
    bool stdout_ = false;
    bool committed_ = false;
    uint64_t written_ = 0;
    // Writes are gathered so that many small pieces cost few system calls.
    std::string pending_;
    void Flush();
};

}  // namespace lexo_tool

#endif
