#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tool_error.h"

namespace lexo_tool {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// Reads what a pipe or device delivers, for inputs that cannot be mapped.
std::vector<unsigned char> ReadAll(int fd, const std::string& path) {
    std::vector<unsigned char> bytes;
    unsigned char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(path, "cannot read: " + ErrnoText(errno));
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

std::string DirName(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MappedFile::MappedFile(const std::string& path, Mode mode) : path_(path) {
    // "-" is standard input.
    int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(path, "cannot open: " + ErrnoText(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        throw ToolError(path, "cannot open: " + ErrnoText(err));
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw ToolError(path, "is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        size_ = static_cast<size_t>(st.st_size);
        if (size_ > 0) {
            int prot = mode == Mode::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
            int flags = mode == Mode::ReadOnly ? MAP_SHARED : MAP_PRIVATE;
            void* p = mmap(nullptr, size_, prot, flags, fd, 0);
            if (p == MAP_FAILED) {
                int err = errno;
                close(fd);
                throw ToolError(path, "cannot map into memory: " + ErrnoText(err));
            }
            data_ = static_cast<unsigned char*>(p);
        }
        close(fd);
        return;
    }
    // A pipe or a device: its bytes go to private anonymous pages, which
    // serve both modes.
    std::vector<unsigned char> bytes = ReadAll(fd, path);
    close(fd);
    size_ = bytes.size();
    if (size_ == 0) return;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw ToolError(path, "cannot map into memory: " + ErrnoText(errno));
    std::memcpy(p, bytes.data(), size_);
    data_ = static_cast<unsigned char*>(p);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    if (path == "-") {
        stdout_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    std::string pattern = DirName(path) + "/." + BaseName(path) + ".lexo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw ToolError(path, "cannot create: " + ErrnoText(errno));
    temp_ = name.data();
    // mkstemp makes the file private to its owner; an output gets the
    // permissions any new file would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (stdout_ || committed_) return;
    if (fd_ >= 0) close(fd_);
    unlink(temp_.c_str());
}

void OutputFile::Flush() {
    const char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
        ssize_t n = write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ToolError(path_ == "-" ? std::string("standard output") : path_,
                            "cannot write: " + ErrnoText(errno));
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    pending_.clear();
}

void OutputFile::Write(const void* data, size_t size) {
    pending_.append(static_cast<const char*>(data), size);
    written_ += size;
    if (pending_.size() >= (1u << 20)) Flush();
}

void OutputFile::Commit() {
    Flush();
    if (stdout_) {
        committed_ = true;
        return;
    }
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw ToolError(path_, "cannot write: " + ErrnoText(errno));
    if (rename(temp_.c_str(), path_.c_str()) != 0) throw ToolError(path_, "cannot create: " + ErrnoText(errno));
    committed_ = true;
}

}  // namespace lexo_tool
