// Small blocks: a per-thread cache of blocks of each heap, so that the
// common short-lived allocation (a lookup's result array, its copies) and
// its free write no memory that another thread writes.
//
// Blocks live in slabs of one size class and one heap, carved from one
// reserved address range that is never given back: a slab's header can be
// read at any time for any address in the range, which is what lets a
// handle check or a free decide about a pointer without a registry. The
// header holds each block's requested size (kFree when free), so liveness
// and size need no other record.
//
// Every thread keeps, per heap it uses, a cache record of the heap's: free
// lists per class and the thread's share of the heap's live-block count. A
// block freed on another thread goes to that thread's cache (the counts of
// both still sum exactly); a cache of a thread that ended is adopted by the
// next thread that uses the heap.
#include "svcbase_internal.h"

#include <sys/mman.h>

#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define SVCBASE_SMALL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SVCBASE_SMALL_ASAN 1
#endif
#endif

namespace svcbase {
namespace {

// AddressSanitizer must see every block freed for real to find a use after
// free; 32-bit hosts have no address space to reserve.
#if defined(SVCBASE_SMALL_ASAN)
constexpr bool kEnabled = false;
#else
constexpr bool kEnabled = sizeof(void*) >= 8;
#endif

constexpr size_t kSlabBytes = 64 * 1024;
constexpr size_t kRegionBytes = size_t{1} << 32;  // reserved, committed a step at a time
constexpr size_t kCommitStep = 16 * kSlabBytes;
constexpr uint32_t kSlabMagic = 0x536C6162u;  // "Slab"
constexpr uint16_t kFree = 0xFFFF;

constexpr uint32_t kClassSizes[] = {32, 48, 64, 80, 96, 128, 160, 192, 256, 320, 384};
constexpr uint32_t kClasses = sizeof kClassSizes / sizeof kClassSizes[0];

// Division by a class size without a divide: for offsets inside a slab,
// (offset * kReciprocal[c]) >> 40 is offset / size exactly.
constexpr uint64_t ReciprocalOf(uint32_t size) { return (uint64_t{1} << 40) / size + 1; }
constexpr uint64_t kReciprocal[] = {ReciprocalOf(32),  ReciprocalOf(48),  ReciprocalOf(64),  ReciprocalOf(80),
                                    ReciprocalOf(96),  ReciprocalOf(128), ReciprocalOf(160), ReciprocalOf(192),
                                    ReciprocalOf(256), ReciprocalOf(320), ReciprocalOf(384)};
static_assert(sizeof kReciprocal / sizeof kReciprocal[0] == kClasses);

int ClassOf(uint32_t bytes) {
    for (uint32_t c = 0; c < kClasses; ++c)
        if (bytes <= kClassSizes[c]) return static_cast<int>(c);
    return -1;
}

struct SlabHeader {
    std::atomic<uint32_t> Magic;  // kSlabMagic once the fields below are set
    uint32_t Class;
    uint32_t Count;
    uint32_t First;               // offset of block 0 from the slab's start
    Heap* Owner;
    // Then Count sizes (SizeOf): each block's requested size, or kFree.
};

std::atomic<uint16_t>& SizeOf(SlabHeader* slab, int64_t index) {
    auto* sizes = reinterpret_cast<std::atomic<uint16_t>*>(reinterpret_cast<char*>(slab) + sizeof(SlabHeader));
    return sizes[index];
}

struct Region {
    char* Base = nullptr;
    std::atomic<size_t> Committed{0};  // bytes from Base that are readable
    std::mutex Grow;
    size_t Next = 0;                   // under Grow
    bool Failed = false;               // under Grow: no reservation, use malloc
};

Region& TheRegion() {
    static Region* region = [] {
        auto* r = new Region;
        if (kEnabled) {
            void* p = mmap(nullptr, kRegionBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (p == MAP_FAILED) {
                r->Failed = true;
            } else {
                // Slabs are found from a block by rounding down: align the
                // start to a slab.
                uintptr_t start = (reinterpret_cast<uintptr_t>(p) + kSlabBytes - 1) & ~(kSlabBytes - 1);
                r->Base = reinterpret_cast<char*>(start);
            }
        } else {
            r->Failed = true;
        }
        return r;
    }();
    return *region;
}

// The header of the slab that holds p, or null when p is not in a slab.
SlabHeader* SlabOf(const void* p) {
    if (!kEnabled) return nullptr;
    Region& r = TheRegion();
    const char* c = static_cast<const char*>(p);
    if (r.Base == nullptr || c < r.Base) return nullptr;
    const size_t offset = static_cast<size_t>(c - r.Base);
    if (offset >= r.Committed.load(std::memory_order_acquire)) return nullptr;
    auto* slab = reinterpret_cast<SlabHeader*>(r.Base + (offset & ~(kSlabBytes - 1)));
    if (slab->Magic.load(std::memory_order_acquire) != kSlabMagic) return nullptr;
    return slab;
}

// The index of the block that starts at p, or -1.
int64_t IndexOf(const SlabHeader* slab, const void* p) {
    const size_t at = static_cast<size_t>(static_cast<const char*>(p) - reinterpret_cast<const char*>(slab));
    if (at < slab->First) return -1;
    const uint64_t rel = at - slab->First;
    const uint64_t index = (rel * kReciprocal[slab->Class]) >> 40;
    if (index >= slab->Count || index * kClassSizes[slab->Class] != rel) return -1;
    return static_cast<int64_t>(index);
}

SlabHeader* NewSlab(Heap* owner, uint32_t cls) {
    Region& r = TheRegion();
    std::lock_guard<std::mutex> guard(r.Grow);
    if (r.Failed || r.Next + kSlabBytes > kRegionBytes - kSlabBytes) return nullptr;
    const size_t committed = r.Committed.load(std::memory_order_relaxed);
    if (r.Next + kSlabBytes > committed) {
        if (mprotect(r.Base + committed, kCommitStep, PROT_READ | PROT_WRITE) != 0) {
            r.Failed = true;
            return nullptr;
        }
        r.Committed.store(committed + kCommitStep, std::memory_order_release);
    }
    auto* slab = reinterpret_cast<SlabHeader*>(r.Base + r.Next);
    r.Next += kSlabBytes;
    const uint32_t size = kClassSizes[cls];
    const size_t fixed = sizeof(SlabHeader);
    uint32_t count = static_cast<uint32_t>((kSlabBytes - fixed - 64) / (size + sizeof(uint16_t)));
    size_t first = (fixed + count * sizeof(uint16_t) + 63) & ~size_t{63};
    while (first + size_t{count} * size > kSlabBytes) {
        --count;
        first = (fixed + count * sizeof(uint16_t) + 63) & ~size_t{63};
    }
    slab->Class = cls;
    slab->Count = count;
    slab->First = static_cast<uint32_t>(first);
    slab->Owner = owner;
    for (uint32_t i = 0; i < count; ++i) SizeOf(slab, i).store(kFree, std::memory_order_relaxed);
    slab->Magic.store(kSlabMagic, std::memory_order_release);
    return slab;
}

char* BlockAt(SlabHeader* slab, uint32_t index) {
    return reinterpret_cast<char*>(slab) + slab->First + size_t{index} * kClassSizes[slab->Class];
}

// ---- Per-thread caches ---------------------------------------------------------

struct FreeBlock {
    FreeBlock* Next;
};

}  // namespace

// One thread's cache of one heap's small blocks; owned by the heap, on its
// list for good, used by one thread at a time.
struct alignas(64) BlockCache {
    Heap* Owner = nullptr;
    std::atomic<bool> InUse{false};
    BlockCache* Next = nullptr;  // set before the cache is published
    // The thread's share of the heap's live-block count: written only by
    // the thread that holds the cache, read by anyone (sums wrap exactly).
    std::atomic<uint32_t> Live{0};
    FreeBlock* Free[kClasses] = {};
    SlabHeader* Carving[kClasses] = {};  // slab being cut up, per class
    uint32_t Cut[kClasses] = {};         // blocks of Carving handed out so far
};

namespace {

constexpr uint32_t kThreadCaches = 8;

// Trivially destructible, so that it stays usable while the thread ends;
// the releaser gives the caches back when it does.
struct ThreadCaches {
    Heap* Heaps[kThreadCaches];
    BlockCache* Caches[kThreadCaches];
    uint32_t Used;
    uint32_t Evict;  // the entry the next heap replaces when the table is full
    bool Gone;       // the thread is ending: no more caches
};

thread_local ThreadCaches tCaches = {};

struct CacheReleaser {
    ~CacheReleaser() {
        ThreadCaches& t = tCaches;
        for (uint32_t i = 0; i < t.Used; ++i) t.Caches[i]->InUse.store(false, std::memory_order_release);
        t.Used = 0;
        t.Gone = true;
    }
};
thread_local CacheReleaser tReleaser;

BlockCache* AdoptCache(Heap* h) {
    for (BlockCache* c = h->Caches.load(std::memory_order_acquire); c != nullptr; c = c->Next) {
        bool free = false;
        if (!c->InUse.load(std::memory_order_relaxed) &&
            c->InUse.compare_exchange_strong(free, true, std::memory_order_acquire))
            return c;
    }
    auto* c = new (std::nothrow) BlockCache;
    if (c == nullptr) return nullptr;
    c->Owner = h;
    c->InUse.store(true, std::memory_order_relaxed);
    BlockCache* first = h->Caches.load(std::memory_order_relaxed);
    do {
        c->Next = first;
    } while (!h->Caches.compare_exchange_weak(first, c, std::memory_order_acq_rel, std::memory_order_relaxed));
    return c;
}

// The calling thread's cache of h, or null (no room for another heap in
// this thread's table, or the thread is ending).
BlockCache* CacheOf(Heap* h) {
    ThreadCaches& t = tCaches;
    for (uint32_t i = 0; i < t.Used; ++i)
        if (t.Heaps[i] == h) return t.Caches[i];
    if (t.Gone) return nullptr;
    (void)&tReleaser;  // constructed with the thread's first cache
    BlockCache* c = AdoptCache(h);
    if (c == nullptr) return nullptr;
    uint32_t i = t.Used;
    if (i == kThreadCaches) {
        // A thread that moves on to more heaps than it keeps gives the
        // oldest cache back for any thread to adopt.
        i = t.Evict;
        t.Evict = (t.Evict + 1) % kThreadCaches;
        t.Caches[i]->InUse.store(false, std::memory_order_release);
    } else {
        ++t.Used;
    }
    t.Heaps[i] = h;
    t.Caches[i] = c;
    return c;
}

void AddLive(BlockCache* c, int32_t delta) {
    c->Live.store(c->Live.load(std::memory_order_relaxed) + static_cast<uint32_t>(delta), std::memory_order_relaxed);
}

}  // namespace

void* SmallBlocks_Alloc(Heap* h, uint32_t size, uint32_t room) {
    if (!kEnabled || size >= kFree) return nullptr;
    const int cls = ClassOf(room);
    if (cls < 0) return nullptr;
    BlockCache* c = CacheOf(h);
    if (c == nullptr) return nullptr;
    char* block = nullptr;
    SlabHeader* slab = nullptr;
    int64_t index = 0;
    if (c->Free[cls] != nullptr) {
        FreeBlock* f = c->Free[cls];
        c->Free[cls] = f->Next;
        block = reinterpret_cast<char*>(f);
        slab = reinterpret_cast<SlabHeader*>(reinterpret_cast<uintptr_t>(block) & ~(kSlabBytes - 1));
        index = IndexOf(slab, block);
    } else {
        slab = c->Carving[cls];
        if (slab == nullptr || c->Cut[cls] == slab->Count) {
            slab = NewSlab(h, static_cast<uint32_t>(cls));
            if (slab == nullptr) return nullptr;
            c->Carving[cls] = slab;
            c->Cut[cls] = 0;
        }
        index = c->Cut[cls]++;
        block = BlockAt(slab, static_cast<uint32_t>(index));
    }
    SizeOf(slab, index).store(static_cast<uint16_t>(size), std::memory_order_relaxed);
    AddLive(c, 1);
    return block;
}

bool SmallBlocks_Holds(const void* p) { return SlabOf(p) != nullptr; }

bool SmallBlocks_Find(const void* p, BlockInfo* info) {
    SlabHeader* slab = SlabOf(p);
    if (slab == nullptr) return false;
    const int64_t i = IndexOf(slab, p);
    if (i < 0) return false;
    const uint16_t size = SizeOf(slab, i).load(std::memory_order_relaxed);
    if (size == kFree) return false;
    *info = BlockInfo{size, slab->Owner};
    return true;
}

uint32_t SmallBlocks_Room(const void* p) {
    SlabHeader* slab = SlabOf(p);
    return slab == nullptr ? 0 : kClassSizes[slab->Class];
}

void SmallBlocks_Resize(void* p, uint32_t size) {
    SlabHeader* slab = SlabOf(p);
    SizeOf(slab, IndexOf(slab, p)).store(static_cast<uint16_t>(size), std::memory_order_relaxed);
}

bool SmallBlocks_Free(Heap* h, void* p, BlockInfo* info) {
    SlabHeader* slab = SlabOf(p);
    if (slab == nullptr) return false;
    const int64_t i = IndexOf(slab, p);
    if (i < 0) Fatal("heap_Free: not a live block", p);
    if (slab->Owner != h) Fatal("heap: block belongs to another heap", p);
    // A plain load and store, not an exchange, to keep the free cheap: a
    // second free of a block is found; two threads freeing one block at
    // the very same moment may slip through (a double free all the same).
    const uint16_t size = SizeOf(slab, i).load(std::memory_order_relaxed);
    if (size == kFree) Fatal("heap_Free: not a live block (freed twice?)", p);
    SizeOf(slab, i).store(kFree, std::memory_order_relaxed);
    *info = BlockInfo{size, h};
    return true;
}

bool SmallBlocks_Recycle(Heap* h, void* p) {
    BlockCache* c = CacheOf(h);
    if (c == nullptr) return false;  // the block stays free in its slab, unused
    auto* f = static_cast<FreeBlock*>(p);
    const uint32_t cls =
        reinterpret_cast<const SlabHeader*>(reinterpret_cast<uintptr_t>(p) & ~(kSlabBytes - 1))->Class;
    f->Next = c->Free[cls];
    c->Free[cls] = f;
    AddLive(c, -1);
    return true;
}

uint32_t SmallBlocks_LiveBlocks(const Heap* h) {
    uint32_t sum = 0;
    for (BlockCache* c = h->Caches.load(std::memory_order_acquire); c != nullptr; c = c->Next)
        sum += c->Live.load(std::memory_order_relaxed);
    return sum;
}

}  // namespace svcbase
