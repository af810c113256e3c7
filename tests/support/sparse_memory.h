// Test support: gigabytes of address space that read as a repeated pattern
// while costing a few megabytes. The whole pages of a range are one small
// shared file mapped over and over; only the bytes at its unaligned edges
// are real. Strings of 2^31 bytes and more, as an image or a host may
// present them, without a test that needs gigabytes of memory.
#ifndef LEXO_TESTS_SUPPORT_SPARSE_MEMORY_H
#define LEXO_TESTS_SUPPORT_SPARSE_MEMORY_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

class SparseMemory {
public:
    // size bytes of zeros (untouched anonymous pages cost nothing).
    explicit SparseMemory(uint64_t size) : size_(size) {
        void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~SparseMemory() {
        if (base_) munmap(base_, size_);
        if (fd_ >= 0) close(fd_);
    }
    SparseMemory(const SparseMemory&) = delete;
    SparseMemory& operator=(const SparseMemory&) = delete;

    bool ok() const { return base_ != nullptr; }
    unsigned char* data() const { return base_; }
    uint64_t size() const { return size_; }

    // Makes [from, to) read as pattern repeated from `from` on (read-only in
    // its whole pages). The pattern's size must divide the page size; false
    // when the mappings cannot be made.
    bool Repeat(uint64_t from, uint64_t to, const void* pattern, size_t patternSize) {
        const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
        if (!base_ || to > size_ || from > to || patternSize == 0 || page % patternSize != 0) return false;
        const auto* pat = static_cast<const unsigned char*>(pattern);
        uint64_t first = (from + page - 1) / page * page;
        uint64_t last = to / page * page;
        // The first whole page must start in phase with the pattern.
        while (first < last && (first - from) % patternSize != 0) first += page;
        if (first >= last) first = last = to;
        for (uint64_t i = from; i < first; ++i) base_[i] = pat[(i - from) % patternSize];
        for (uint64_t i = last; i < to; ++i) base_[i] = pat[(i - from) % patternSize];
        if (first == last) return true;
        if (!File(pat, patternSize)) return false;
        for (uint64_t p = first; p < last; p += kChunk) {
            const uint64_t n = last - p < kChunk ? last - p : kChunk;
            void* m = mmap(base_ + p, n, PROT_READ, MAP_SHARED | MAP_FIXED, fd_, 0);
            if (m == MAP_FAILED) return false;
        }
        return true;
    }

private:
    static constexpr uint64_t kChunk = 4u << 20;

    // The one file whose pages are mapped: kChunk bytes of the pattern.
    bool File(const unsigned char* pattern, size_t patternSize) {
        if (fd_ >= 0) close(fd_);
        fd_ = memfd_create("lexo-sparse", 0);
        if (fd_ < 0) return false;
        std::vector<unsigned char> chunk(kChunk);
        for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = pattern[i % patternSize];
        return write(fd_, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    }

    uint64_t size_;
    unsigned char* base_ = nullptr;
    int fd_ = -1;
};

#endif
