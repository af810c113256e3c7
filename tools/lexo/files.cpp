/*
 * Maps inputs into memory and sends outputs through a temporary file that takes the target's name
 * on commit. A regular file is mapped directly and its identity goes into g_inputs, while a pipe
 * or terminal is copied into anonymous pages by ReadStream. OutputFile looks its target up in
 * g_inputs, so inputs have to be opened before outputs for that check to see them. Written data
 * gathers in pending_ and reaches the descriptor through Flush. Without a Commit the destructor
 * drops the temporary file and whatever is still pending.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cleanup.h"
#include "tool_error.h"

namespace lexo_tool {

namespace {

// Process-wide; ReadStream copies it when it starts, so a change applies to inputs opened later.
uint64_t g_streamLimit = kDefaultStreamLimit;

// Every regular file the run has opened as an input, for as long as the
// run lasts: an output must not replace one, even after it is closed.
struct FileId {
    // Device and inode together identify a file, since inode numbers repeat across file systems.
    dev_t dev;
    ino_t ino;
};
std::vector<FileId> g_inputs;

bool IsInput(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return false;
    for (const FileId& id : g_inputs)
        if (id.dev == st.st_dev && id.ino == st.st_ino) return true;
    return false;
}

std::string ErrnoText(int err) { return std::strerror(err); }

std::string ShownName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

// Rounds up to whole pages, the unit of a mapping: with 4096-byte pages, 1 gives 4096 and 4097
// gives 8192.
size_t PageRound(uint64_t n) {
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return static_cast<size_t>((n + page - 1) / page * page);
}

// Reads a stream to its end into private anonymous pages, which serve both
// modes. The pages grow by doubling (mremap moves them without copying) up
// to one byte past the limit, which tells a stream that ends at the limit
// from one that goes on.
void ReadStream(int fd, const std::string& path, unsigned char** data, size_t* size, size_t* mapped) {
    constexpr size_t kFirst = size_t(1) << 20;
    const uint64_t limit = g_streamLimit;
    // One byte past the limit must fit, or an overlong stream could fill the buffer unnoticed. The
    // default of 1 GiB gives 1 GiB plus one page; a huge limit is capped so that neither the
    // addition nor the rounding can wrap.
    const size_t most = PageRound(limit < (UINT64_MAX >> 2) ? limit + 1 : (UINT64_MAX >> 2));
    unsigned char* buf = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    // MappedFile's destructor does not run when its constructor throws, so the buffer has to be
    // unmapped here. The message is built before the call, while errno still holds the error being
    // reported.
    auto fail = [&](const std::string& message) {
        if (buf != nullptr) munmap(buf, capacity);
        throw ToolError(ShownName(path), message);
    };
    for (;;) {
        if (used == capacity) {
            size_t want = capacity == 0 ? kFirst : capacity * 2;
            if (want > most) want = most;
            void* p = capacity == 0 ? mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                    : mremap(buf, capacity, want, MREMAP_MAYMOVE);
            if (p == MAP_FAILED) fail("out of memory after reading " + ByteAmount(used));
            buf = static_cast<unsigned char*>(p);
            capacity = want;
        }
        ssize_t n = read(fd, buf + used, capacity - used);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot read: " + ErrnoText(errno));
        }
        used += static_cast<size_t>(n);
        if (used > limit)
            fail("more than " + ByteAmount(limit) +
                 ", the limit for an input that is not a regular file ('lexo --stream-limit SIZE ...' raises it)");
    }
    // An empty stream leaves the caller's null pointer and zero sizes as they were, the same
    // result as an empty regular file.
    if (used == 0) {
        munmap(buf, capacity);
        return;
    }
    *data = buf;
    *size = used;
    *mapped = capacity;
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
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

// The rename is only durable once the directory is; some file systems
// cannot sync a directory, and the output is complete either way.
void SyncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

void SetStreamLimit(uint64_t bytes) { g_streamLimit = bytes; }
uint64_t StreamLimit() { return g_streamLimit; }

bool ParseByteCount(const std::string& text, uint64_t* bytes) {
    size_t i = 0;
    uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Tested before the multiplication: n * 10 + digit fits exactly when n is at most
        // (UINT64_MAX - digit) / 10.
        if (n > (UINT64_MAX - digit) / 10) return false;
        n = n * 10 + digit;
        ++i;
    }
    if (i == 0) return false;
    unsigned shift = 0;
    // One character may follow the digits: "4K" becomes 4 << 10, or 4096, while "1.5G" has three
    // characters left and is refused. On a refusal *bytes keeps its value.
    if (i + 1 == text.size()) {
        switch (text[i]) {
            case 'K': case 'k': shift = 10; break;
            case 'M': case 'm': shift = 20; break;
            case 'G': case 'g': shift = 30; break;
            default: return false;
        }
    } else if (i != text.size()) {
        return false;
    }
    // Bits shifted out at the top would turn a huge amount into a small one.
    if (shift != 0 && n > (UINT64_MAX >> shift)) return false;
    *bytes = n << shift;
    return true;
}

std::string ByteAmount(uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double v = static_cast<double>(bytes);
    int unit = -1;
    while (v >= 1024 && unit < 3) {
        v /= 1024;
        ++unit;
    }
    char buf[32];
    // Whole amounts print without a fraction: 2048 bytes become "2 KiB" and 1536 become "1.5 KiB".
    if (v == static_cast<double>(static_cast<uint64_t>(v)))
        snprintf(buf, sizeof buf, "%" PRIu64 " %s", static_cast<uint64_t>(v), kUnits[unit]);
    else
        snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
    return buf;
}

MappedFile::MappedFile(const std::string& path, Mode mode) : path_(path) {
    // The duplicate lets the code below close fd without closing the process's own standard input.
    int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError(ShownName(path), "cannot open: " + ErrnoText(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        close(fd);
        throw ToolError(ShownName(path), "cannot open: " + ErrnoText(err));
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        throw ToolError(ShownName(path), "is a directory");
    }
    if (S_ISREG(st.st_mode)) {
        g_inputs.push_back({st.st_dev, st.st_ino});
        size_ = static_cast<size_t>(st.st_size);
        // mmap refuses a length of 0, so an empty file keeps data_ null.
        if (size_ > 0) {
            int prot = mode == Mode::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
            int flags = mode == Mode::ReadOnly ? MAP_SHARED : MAP_PRIVATE;
            void* p = mmap(nullptr, size_, prot, flags, fd, 0);
            if (p == MAP_FAILED) {
                int err = errno;
                close(fd);
                throw ToolError(ShownName(path), "cannot map into memory: " + ErrnoText(err));
            }
            data_ = static_cast<unsigned char*>(p);
            mapped_ = size_;
        }
        private_ = mode == Mode::PrivateCopy;
        close(fd);
        return;
    }
    // A device other than a terminal may never end (/dev/zero) or be a
    // whole disk; neither is a dictionary.
    if ((S_ISCHR(st.st_mode) && isatty(fd) != 1) || S_ISBLK(st.st_mode)) {
        close(fd);
        throw ToolError(ShownName(path), "is a device, not a file (the tool reads files, pipes and standard input)");
    }
    try {
        ReadStream(fd, path, &data_, &size_, &mapped_);
    } catch (...) {
        // ReadStream has released its own pages by now; the descriptor is what remains to be
        // freed.
        close(fd);
        throw;
    }
    close(fd);
    private_ = true;
}

MappedFile::~MappedFile() {
    // Uses mapped_ and not size_, because a stream's buffer can be larger than what was read into
    // it.
    if (data_ != nullptr) munmap(data_, mapped_);
}

OutputFile::OutputFile(const std::string& path) : path_(path) {
    struct stat st;
    if (path == "-") {
        if (fstat(STDOUT_FILENO, &st) == 0 && IsInput(st))
            throw ToolError("standard output", "is a file this command reads; the output must go elsewhere");
        stdout_ = true;
        fd_ = STDOUT_FILENO;
        return;
    }
    // stat follows symbolic links, and a hard link has the same inode.
    if (stat(path.c_str(), &st) == 0) {
        if (IsInput(st))
            throw ToolError(path, "is a file this command reads (the same file, or a link to it); "
                                  "the output must go elsewhere");
        if (S_ISDIR(st.st_mode)) throw ToolError(path, "is a directory");
    }
    // The temporary file shares the target's directory because rename cannot cross file systems.
    // "out/a" gives "out/.a.lexo-XXXXXX"; mkostemp replaces the X's in place, hence the writable
    // copy.
    std::string pattern = DirName(path) + "/." + BaseName(path) + ".lexo-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // Creation and registration share one scope, so that a signal cannot end the run between them
    // and leave an unregistered file behind.
    SignalBlock block;
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw ToolError(path, "cannot create: " + ErrnoText(errno));
    temp_ = name.data();
    cleanupSlot_ = Cleanup_Add(temp_.c_str());
    // mkstemp makes the file private to its owner; an output gets the
    // permissions any new file would get.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so the old one goes back at once. A mask of 022
    // gives the file mode 0644.
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    // When Commit throws for a named target, committed_ is still false and the temporary file goes
    // here; fd_ is already -1 if Commit had reached its close.
    if (stdout_ || committed_) return;
    SignalBlock block;
    if (fd_ >= 0) close(fd_);
    unlink(temp_.c_str());
    Cleanup_Remove(cleanupSlot_);
}

void OutputFile::Flush() {
    const char* p = pending_.data();
    size_t left = pending_.size();
    while (left > 0) {
        // write may accept part of the data, so the loop moves on by what was taken; pending_ is
        // cleared once everything is out.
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
    // On disk before it takes the target's name: a crash after the rename
    // must not leave an empty or partial file there.
    if (fsync(fd_) != 0 && errno != EINVAL) throw ToolError(path_, "cannot write: " + ErrnoText(errno));
    // Given up before close: the destructor must not close the number again, as it may belong to
    // another file by then.
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) throw ToolError(path_, "cannot write: " + ErrnoText(errno));
    {
        // Rename and deregistration stay together, so that a signal cannot start a cleanup for a
        // name that is already gone. A failed rename leaves the removal to the destructor.
        SignalBlock block;
        if (rename(temp_.c_str(), path_.c_str()) != 0) throw ToolError(path_, "cannot create: " + ErrnoText(errno));
        committed_ = true;
        Cleanup_Remove(cleanupSlot_);
        cleanupSlot_ = -1;
    }
    SyncDirectory(DirName(path_));
}

}  // namespace lexo_tool
