// The instance heaps: small blocks from a per-thread cache (small_blocks.cpp),
// big ones in mappings of their own (big_blocks.cpp), the rest from malloc, with every block
// that is not small recorded in the registry (for handle checks), per-thread live counts, guard bytes behind each block
// checked when it is freed, poisoned fresh and freed memory, and failure
// injection for exhaustion tests.
//
// Under AddressSanitizer the guard bytes are left out so that the sanitizer
// sees each block at its exact size and reports an overrun where it happens;
// freed memory really goes back to free() in every build, so use after free
// stays visible to the sanitizer too.
#include "svcbase_internal.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>


#if defined(__SANITIZE_ADDRESS__)
#define SVCBASE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SVCBASE_ASAN 1
#endif
#endif

namespace svcbase {
namespace {

// SVCBASE_HEAP_CHECKS=0 builds the plain heap that benchmarks measure: no
// guard bytes, no poisoning, and reallocation in place where malloc can.
#ifndef SVCBASE_HEAP_CHECKS
#define SVCBASE_HEAP_CHECKS 1
#endif
constexpr bool kChecks = SVCBASE_HEAP_CHECKS != 0;

#ifdef SVCBASE_ASAN
constexpr size_t kGuardSize = 0;
#else
constexpr size_t kGuardSize = kChecks ? 16 : 0;
#endif
constexpr unsigned char kGuardByte = 0xFD;
constexpr unsigned char kFreshByte = 0xCD;  // heap_Alloc hands out no zeros by luck
constexpr unsigned char kFreedByte = 0xDD;  // a dangling read finds nonsense
// Blocks from this size on are reallocated in place where possible.
constexpr uint32_t kMoveLimit = 64 * 1024;

// Callers may keep any scalar type, including 16-byte ones, in a block.
constexpr size_t kAlignment = 16;

Heap* AsHeap(void* heap) {
    Heap* h = static_cast<Heap*>(heap);
    if (h == nullptr || h->Magic != kHeapMagic) return nullptr;
    return h;
}

// Counts one allocation request against the injection countdown; false when
// this request is the one that must fail.
bool Admit(Heap* h) {
    if (!h->Armed.load(std::memory_order_acquire)) return true;
    std::lock_guard<std::mutex> guard(h->Mutex);
    if (!h->Armed.load(std::memory_order_relaxed)) return true;
    if (h->Remaining > 0) {
        --h->Remaining;
        return true;
    }
    if (!h->Repeat) h->Armed.store(false, std::memory_order_release);
    return false;
}

LiveShare& ShareOfThread(Heap* h) {
    static std::atomic<uint32_t> next{0};
    thread_local uint32_t share = next.fetch_add(1, std::memory_order_relaxed) % kLiveShares;
    return h->Live[share];
}

// malloc already aligns for every scalar type where max_align_t is as wide
// as kAlignment, and is cheaper than posix_memalign.
void* RawAlloc(size_t bytes) {
    if (bytes == 0) bytes = 1;  // a distinct block even for size 0
    if constexpr (alignof(std::max_align_t) >= kAlignment) return std::malloc(bytes);
    void* raw = nullptr;
    return posix_memalign(&raw, kAlignment, bytes) == 0 ? raw : nullptr;
}

// Big blocks live in mappings of their own (big_blocks.cpp). Under
// AddressSanitizer every block stays a malloc block, so that the sanitizer
// still sees them all.
#ifdef SVCBASE_ASAN
constexpr bool kMapBig = false;
#else
constexpr bool kMapBig = true;
#endif

// Whether a block of size bytes is a big block: decided by its size alone,
// so that the registry needs to know nothing more of it.
inline bool IsMapped(size_t size) { return kMapBig && BigBlocks_Covers(size + kGuardSize); }

// Gives back a block that is not small, of size bytes.
void FreeRaw(void* block, size_t size) {
    if (IsMapped(size)) {
        BigBlocks_Unmap(block, size + kGuardSize);
    } else {
        std::free(block);
    }
}

// zeroed: the memory reads as zeros already (a fresh mapping), which a
// big zeroed block then need not touch.
void Prepare(unsigned char* p, uint32_t size, bool zero, bool zeroed = false) {
    if (zero) {
        if (!zeroed) std::memset(p, 0, size);
    } else if (kChecks) {
        std::memset(p, kFreshByte, size);
    }
    if (kGuardSize != 0) std::memset(p + size, kGuardByte, kGuardSize);
}

void* Allocate(Heap* h, uint32_t size, bool zero) {
    if (void* small = SmallBlocks_Alloc(h, size, static_cast<uint32_t>(size + kGuardSize))) {
        Prepare(static_cast<unsigned char*>(small), size, zero);
        return small;
    }
    const bool mapped = IsMapped(size);
    void* raw;
    if (mapped) {
        raw = BigBlocks_Map(size_t{size} + kGuardSize);
        if (raw == nullptr) return nullptr;
    } else {
        raw = RawAlloc(size_t{size} + kGuardSize);
        if (raw == nullptr) return nullptr;
    }
    unsigned char* p = static_cast<unsigned char*>(raw);
    Prepare(p, size, zero, mapped);
    if (!Registry_Insert(p, BlockInfo{size, h})) {
        FreeRaw(p, size);
        return nullptr;
    }
    ShareOfThread(h).Count.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void CheckGuard(const void* block, uint32_t size) {
    if (kGuardSize == 0) return;
    const unsigned char* g = static_cast<const unsigned char*>(block) + size;
    for (size_t i = 0; i < kGuardSize; ++i) {
        if (g[i] != kGuardByte) Fatal("heap: write past the end of a block", block);
    }
}

// A block handed back must be live, of this heap and intact; anything else
// is a bug of the caller that would corrupt memory if it went on.
void CheckOwned(Heap* h, const void* block, const BlockInfo& info) {
    if (info.Owner != h) Fatal("heap: block belongs to another heap", block);
    CheckGuard(block, info.Size);
}

void Release(Heap* h, void* block, const char* op) {
    BlockInfo info{};
    if (SmallBlocks_Free(h, block, &info)) {
        CheckGuard(block, info.Size);
        if (kChecks) std::memset(block, kFreedByte, info.Size);
        if (!SmallBlocks_Recycle(h, block)) ShareOfThread(h).Count.fetch_sub(1, std::memory_order_relaxed);
        return;
    }
    if (!Registry_Erase(block, &info)) Fatal(op, block);
    CheckOwned(h, block, info);
    // A mapping goes back whole, so there is nothing to poison.
    if (kChecks && !IsMapped(info.Size)) std::memset(block, kFreedByte, info.Size);
    FreeRaw(block, info.Size);
    ShareOfThread(h).Count.fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

void Fatal(const char* what, const void* pointer) {
    std::fprintf(stderr, "svcbase: %s (%p)\n", what, pointer);
    std::fflush(stderr);
    std::abort();
}

uint32_t Heap_LiveBlocks(const Heap* h) {
    uint32_t sum = SmallBlocks_LiveBlocks(h);
    for (const LiveShare& share : h->Live) sum += share.Count.load(std::memory_order_acquire);
    return sum;
}

void Heap_FailAfter(Heap* h, int32_t n, uint32_t repeat) {
    std::lock_guard<std::mutex> guard(h->Mutex);
    if (n < 0) {
        h->Armed.store(false, std::memory_order_release);
        return;
    }
    h->Remaining = n;
    h->Repeat = repeat != 0;
    h->Armed.store(true, std::memory_order_release);
}

}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API void* heap_Alloc(void* heap, uint32_t size) {
    Heap* h = AsHeap(heap);
    if (h == nullptr || !Admit(h)) return nullptr;
    return Allocate(h, size, false);
}

extern "C" SVCBASE_API void* heap_Calloc(void* heap, uint32_t count, uint32_t size) {
    Heap* h = AsHeap(heap);
    if (h == nullptr || !Admit(h)) return nullptr;
    uint64_t total = uint64_t{count} * size;
    if (total > UINT32_MAX) return nullptr;
    return Allocate(h, static_cast<uint32_t>(total), true);
}

extern "C" SVCBASE_API void* heap_Realloc(void* heap, void* block, uint32_t size) {
    Heap* h = AsHeap(heap);
    if (h == nullptr || !Admit(h)) return nullptr;
    if (block == nullptr) return Allocate(h, size, false);
    BlockInfo old{};
    if (SmallBlocks_Find(block, &old)) {
        CheckOwned(h, block, old);
        if (!kChecks && size + kGuardSize <= SmallBlocks_Room(block) && size < 0xFFFFu) {
            SmallBlocks_Resize(block, size);
            return block;
        }
        // Small blocks move in the test heap (see below) and wherever they
        // outgrow their class.
        void* moved = Allocate(h, size, false);
        if (moved == nullptr) return nullptr;
        std::memcpy(moved, block, old.Size < size ? old.Size : size);
        Release(h, block, "heap_Realloc: not a live block");
        return moved;
    }
    if (!Registry_Find(block, &old)) Fatal("heap_Realloc: not a live block", block);
    CheckOwned(h, block, old);
    if ((kChecks && old.Size < kMoveLimit) || IsMapped(old.Size) != IsMapped(size)) {
        // Small blocks always move in the test heap: a caller that keeps a
        // pointer into the old block finds out at once, not only when the
        // block happens to grow. A block that crosses kMapFrom moves once
        // to the other kind.
        void* moved = Allocate(h, size, false);
        if (moved == nullptr) return nullptr;
        std::memcpy(moved, block, old.Size < size ? old.Size : size);
        Release(h, block, "heap_Realloc: not a live block");
        return moved;
    }
    // Large blocks (the pools of big dictionaries grow step by step) are
    // resized in place or remapped, so that growing them stays linear.
    BlockInfo gone{};
    if (!Registry_Erase(block, &gone)) Fatal("heap_Realloc: not a live block", block);
    unsigned char* grown;
    if (IsMapped(size)) {
        grown = static_cast<unsigned char*>(BigBlocks_Resize(block, old.Size + kGuardSize, size_t{size} + kGuardSize));
    } else {
        grown = static_cast<unsigned char*>(std::realloc(block, size_t{size} + kGuardSize + 1));
    }
    void* live = grown != nullptr ? static_cast<void*>(grown) : block;  // a failed realloc leaves the old block
    if (!Registry_Insert(live, grown != nullptr ? BlockInfo{size, h} : gone))
        Fatal("heap_Realloc: registry out of step", live);
    if (grown == nullptr) return nullptr;
    if (kChecks && size > old.Size) std::memset(grown + old.Size, kFreshByte, size - old.Size);
    if (kGuardSize != 0) std::memset(grown + size, kGuardByte, kGuardSize);
    return grown;
}

extern "C" SVCBASE_API ResultCode heap_Free(void* heap, void* block) {
    if (block == nullptr) return kOk;
    Heap* h = AsHeap(heap);
    if (h == nullptr) Fatal("heap_Free: not a heap", heap);
    Release(h, block, "heap_Free: not a live block (freed twice?)");
    return kOk;
}
