// Big blocks: the pools and node arrays of large dictionaries, which grow
// by fixed steps to hundreds of megabytes. Each lives in a mapping of its
// own inside a reservation of address space, so that growing it is a
// change of protection in place, never a copy. malloc grows a block in
// place only while it lies above its mmap threshold, which moves at run
// time: a 40 MB pool was copied at every step, each copy faulting in fresh
// pages.
//
// Such blocks are walked in an order that need not follow memory; with
// small pages nearly every step of such a walk also misses the TLB. So a
// block from kHugeFrom on asks for huge pages, and keeps them: its
// reservation starts on a huge-page boundary, its usable part always ends
// on one (a page faulted in at a growing end that cuts a huge page would
// be a small one), and when it outgrows its reservation it moves to a new
// aligned one, where the kernel moves huge pages whole.
//
// The reservation's length follows from the block's size alone (the next
// power of two of its usable length), so the registry needs to know
// nothing more of a block than its size.
#include "svcbase_internal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace svcbase {
namespace {

constexpr size_t kBigFrom = size_t{1} << 20;
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kHugeFrom = size_t{8} << 20;

size_t PageSize() {
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    return page;
}

inline size_t RoundUp(size_t n, size_t to) { return (n + to - 1) & ~(to - 1); }
inline bool IsHuge(size_t bytes) { return bytes >= kHugeFrom; }

// The usable, readable and writable part of a block of bytes bytes.
size_t UsableLength(size_t bytes) { return RoundUp(bytes, IsHuge(bytes) ? kHugePage : PageSize()); }

// The address space a block of bytes bytes keeps for growing.
size_t ReservedLength(size_t bytes) {
    size_t length = kHugePage;
    while (length < UsableLength(bytes)) length <<= 1;
    return length;
}

void AdviseHuge(unsigned char* base, size_t usable) {
#if defined(MADV_HUGEPAGE)
    if (IsHuge(usable)) madvise(base, usable, MADV_HUGEPAGE);  // a hint: refused advice costs nothing
#else
    (void)base;
    (void)usable;
#endif
}

// Reserves length bytes of address space on a huge-page boundary; null
// when there is none.
unsigned char* Reserve(size_t length) {
    void* raw = mmap(nullptr, length + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    unsigned char* start = static_cast<unsigned char*>(raw);
    unsigned char* base = reinterpret_cast<unsigned char*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
    if (base > start) munmap(start, size_t(base - start));
    unsigned char* end = start + length + kHugePage;
    if (end > base + length) munmap(base + length, size_t(end - (base + length)));
    return base;
}

// Makes [from, to) of a reservation usable.
bool Open(unsigned char* from, unsigned char* to) {
    return to <= from || mprotect(from, size_t(to - from), PROT_READ | PROT_WRITE) == 0;
}

// Gives [from, to) of a block back to the system; the range stays reserved.
void Close(unsigned char* from, unsigned char* to) {
    if (to <= from) return;
    mmap(from, size_t(to - from), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED, -1, 0);
}

}  // namespace

bool BigBlocks_Covers(size_t bytes) { return bytes >= kBigFrom; }

void* BigBlocks_Map(size_t bytes) {
    const size_t usable = UsableLength(bytes);
    const size_t reserved = ReservedLength(bytes);
    unsigned char* base = Reserve(reserved);
    if (base == nullptr) return nullptr;
    if (!Open(base, base + usable)) {
        munmap(base, reserved);
        return nullptr;
    }
    AdviseHuge(base, usable);
    return base;
}

void BigBlocks_Unmap(void* block, size_t bytes) { munmap(block, ReservedLength(bytes)); }

void* BigBlocks_Resize(void* block, size_t oldBytes, size_t newBytes) {
    unsigned char* base = static_cast<unsigned char*>(block);
    const size_t oldUsable = UsableLength(oldBytes), newUsable = UsableLength(newBytes);
    const size_t oldReserved = ReservedLength(oldBytes), newReserved = ReservedLength(newBytes);
    if (newReserved <= oldReserved) {
        if (newUsable > oldUsable) {
            if (!Open(base + oldUsable, base + newUsable)) return nullptr;
        } else {
            Close(base + newUsable, base + oldUsable);
        }
        if (newReserved < oldReserved) munmap(base + newReserved, oldReserved - newReserved);
        AdviseHuge(base, newUsable);
        return base;
    }
    // Outgrown: the new part is made usable in a new reservation first, so
    // that a failure leaves the block where and as it was; then the pages
    // move over without being copied.
    unsigned char* moved = Reserve(newReserved);
    if (moved == nullptr) return nullptr;
    if (!Open(moved + oldUsable, moved + newUsable)) {
        munmap(moved, newReserved);
        return nullptr;
    }
    void* at = mremap(base, oldUsable, oldUsable, MREMAP_MAYMOVE | MREMAP_FIXED, moved);
    if (at == MAP_FAILED) {
        munmap(moved, newReserved);
        return nullptr;
    }
    munmap(base + oldUsable, oldReserved - oldUsable);  // the old reservation's unused rest
    AdviseHuge(moved, newUsable);
    return moved;
}

}  // namespace svcbase
