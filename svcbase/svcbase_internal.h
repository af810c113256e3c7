// Shared internals of the host runtime layer: the instance record, the heap
// record, the registry of live blocks and a table whose slots never move.
// Nothing here is exported.
#ifndef SVCBASE_SVCBASE_INTERNAL_H
#define SVCBASE_SVCBASE_INTERNAL_H

#include <svcbase/svcbase.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

namespace svcbase {

inline constexpr ResultCode kOk = 0;

// Stops the process with a message: for misuse that would corrupt memory
// if it went on (a block freed twice, an overrun, a foreign heap).
[[noreturn]] void Fatal(const char* what, const void* pointer);

// A table of slots that are appended, looked up by index without a lock and
// never moved or destroyed while the process runs: records that other
// threads (or stale handles) still reach must stay readable.
template <typename T, uint32_t ChunkSize, uint32_t MaxChunks>
class StableTable {
public:
    // A new default-constructed slot and its index, or null when the table
    // is full or memory is out.
    T* Append(uint32_t* index) {
        std::lock_guard<std::mutex> guard(grow_);
        uint32_t n = count_.load(std::memory_order_relaxed);
        uint32_t chunk = n / ChunkSize;
        if (chunk >= MaxChunks) return nullptr;
        T* base = chunks_[chunk].load(std::memory_order_relaxed);
        if (base == nullptr) {
            base = new (std::nothrow) T[ChunkSize];
            if (base == nullptr) return nullptr;
            chunks_[chunk].store(base, std::memory_order_release);
        }
        count_.store(n + 1, std::memory_order_release);
        *index = n;
        return base + n % ChunkSize;
    }
    // The slot at index, or null when index was never handed out.
    T* At(uint32_t index) const {
        if (index >= count_.load(std::memory_order_acquire)) return nullptr;
        T* chunk = chunks_[index / ChunkSize].load(std::memory_order_acquire);
        return chunk + index % ChunkSize;
    }

private:
    std::mutex grow_;
    std::atomic<uint32_t> count_{0};
    std::atomic<T*> chunks_[MaxChunks] = {};
};

// ---- Heap -------------------------------------------------------------------

inline constexpr uint32_t kHeapMagic = 0x48656170u;  // "Heap"

// One share of a heap's live-block count. Threads count into different
// shares (each on its own cache line; up to kLiveShares threads each have
// one to themselves) so that threads allocating on one heap write no line
// that another thread writes; a share may wrap below zero when blocks are
// freed on another thread than the one that allocated them, and the sum of
// all shares, taken modulo 2^32, is still exact.
struct alignas(64) LiveShare {
    std::atomic<uint32_t> Count{0};
};
inline constexpr uint32_t kLiveShares = 32;

struct BlockCache;

struct Heap {
    uint32_t Magic = kHeapMagic;
    LiveShare Live[kLiveShares];
    // The per-thread caches of small blocks (small_blocks.cpp); the list
    // only grows.
    std::atomic<BlockCache*> Caches{nullptr};
    // Failure injection: Armed is read on every request without the lock;
    // the countdown itself is decided under Mutex so that concurrent
    // requests see exactly one failure point.
    std::atomic<bool> Armed{false};
    std::mutex Mutex;
    int64_t Remaining = 0;
    bool Repeat = false;
};

void Heap_FailAfter(Heap* heap, int32_t n, uint32_t repeat);
uint32_t Heap_LiveBlocks(const Heap* heap);

// ---- Registry of live blocks -------------------------------------------------

// What the registry knows of a live block.
struct BlockInfo {
    uint32_t Size;
    Heap* Owner;
};

// Records a new block; false when the registry cannot grow.
bool Registry_Insert(const void* block, BlockInfo info);
// Looks a block up; false when pointer is not the start of a live block.
bool Registry_Find(const void* block, BlockInfo* info);
// Forgets a block; false when it was not registered.
bool Registry_Erase(const void* block, BlockInfo* info);

// ---- Big blocks ---------------------------------------------------------------

// Whether a block of bytes bytes (guard included) is a big block.
bool BigBlocks_Covers(size_t bytes);
// A fresh big block of bytes bytes, reading as zeros; null when the system
// has no room.
void* BigBlocks_Map(size_t bytes);
void BigBlocks_Unmap(void* block, size_t bytes);
// The block resized from oldBytes to newBytes, moved or in place, its
// content kept; null with the block unchanged when the system has no room.
// Both sizes must be big.
void* BigBlocks_Resize(void* block, size_t oldBytes, size_t newBytes);

// ---- Small blocks -------------------------------------------------------------

// A block of size bytes with at least room bytes behind it from the calling
// thread's cache of h, counted live in that cache; null when the cache
// cannot serve it (too large, no address space, no cache).
void* SmallBlocks_Alloc(Heap* h, uint32_t size, uint32_t room);
// True when p is the start of a live small block; fills its size and heap.
bool SmallBlocks_Find(const void* p, BlockInfo* info);
// Bytes behind a small block (its class), 0 when p is in no slab.
uint32_t SmallBlocks_Room(const void* p);
// Records a new size of a live small block that still fits its room.
void SmallBlocks_Resize(void* p, uint32_t size);
// False when p is in no slab; else marks the block free and fills what it
// was. A block of another heap, a free one or an address inside a slab
// that starts no block stops the process.
bool SmallBlocks_Free(Heap* h, void* p, BlockInfo* info);
// Puts a block that SmallBlocks_Free released on the calling thread's free
// list and counts it there; false when the thread has no cache (it is
// ending): the caller then uncounts it.
bool SmallBlocks_Recycle(Heap* h, void* p);
// The heap's live small blocks (the caches' counts summed).
uint32_t SmallBlocks_LiveBlocks(const Heap* h);

// ---- Instances ----------------------------------------------------------------

struct Instance {
    RsrcContext Context{};
    Heap HeapRecord;
    std::atomic<uint32_t> Check{0};
    std::atomic<bool> Open{false};
};

// The record an instance handle names, open or closed; null when the handle
// was never handed out.
Instance* Instance_Find(HostInstance handle);
// The record of an open instance, else null.
Instance* Instance_FindOpen(HostInstance handle);

}  // namespace svcbase

#endif
