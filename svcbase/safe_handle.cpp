// Safe handles and the registry of live heap blocks behind them. A handle
// check decides from the registry alone whether a pointer is the start of a
// live block: the memory a stale or forged handle points at is never read.
//
// The registry is split into shards, each an open-addressing hash table
// under its own mutex, so that threads allocating on different heaps (or on
// one heap) rarely meet on a lock. Lookups, which every handle check makes,
// take no lock: each shard is also a sequence lock (odd while a writer
// changes the table), a lookup reads the table optimistically and keeps its
// answer only when the sequence did not move meanwhile, else it asks again
// under the mutex. Every word a lookup may read while a writer changes it
// is read and written atomically, and a table that grew is kept (never
// freed), since a lookup may still be reading it; the kept tables together
// are smaller than the live one.
#include "svcbase_internal.h"

#include <cstdlib>

namespace svcbase {
namespace {

struct Entry {
    uintptr_t Key;  // 0: empty
    BlockInfo Info;
};

// One block: this header, then the slots.
struct Table {
    uint32_t Mask;   // capacity - 1; capacity is a power of two
    Table* Retired;  // the table this one replaced, kept for late lookups
    Entry* Slots;    // capacity entries, right behind the header
};

constexpr uint32_t kShardBits = 6;
constexpr uint32_t kInitialCapacity = 256;

struct alignas(64) Shard {
    std::mutex Mutex;
    std::atomic<uint32_t> Sequence{0};  // odd while a writer changes the table
    std::atomic<Table*> Slots{nullptr};
    uint32_t Count = 0;  // under Mutex
};

// Slot words that a lookup may read while a writer changes them. Stores
// release and loads acquire, so that a lookup which sees any word of a
// change also sees the sequence that the change began with (no fences,
// which ThreadSanitizer does not follow; on x86 all of these are plain
// moves).
template <typename T>
T LoadShared(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

template <typename T>
void StoreShared(T& field, T value) {
    std::atomic_ref<T>(field).store(value, std::memory_order_release);
}

Entry LoadEntry(Entry& e) {
    return Entry{LoadShared(e.Key), BlockInfo{LoadShared(e.Info.Size), LoadShared(e.Info.Owner)}};
}

void StoreEntry(Entry& e, const Entry& v) {
    StoreShared(e.Info.Size, v.Info.Size);
    StoreShared(e.Info.Owner, v.Info.Owner);
    StoreShared(e.Key, v.Key);
}

// Brackets every change of a shard's table; taken under the shard's mutex.
class WriteScope {
public:
    explicit WriteScope(Shard& s) : s_(s), sequence_(s.Sequence.load(std::memory_order_relaxed)) {
        s_.Sequence.store(sequence_ + 1, std::memory_order_relaxed);
    }
    ~WriteScope() { s_.Sequence.store(sequence_ + 2, std::memory_order_release); }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

private:
    Shard& s_;
    uint32_t sequence_;
};

Shard* Shards() {
    // Never destroyed: blocks may be freed by static destructors of hosts.
    static Shard* shards = new Shard[1u << kShardBits];
    return shards;
}

uint64_t Mix(uintptr_t key) {
    uint64_t x = key;
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    x ^= x >> 33;
    return x;
}

Shard& ShardOf(uint64_t hash) { return Shards()[hash >> (64 - kShardBits)]; }

// The slot holding key, or the empty slot where it would go. Under the
// shard's mutex: the table does not change meanwhile.
uint32_t Probe(Table* t, uintptr_t key, uint64_t hash) {
    uint32_t i = static_cast<uint32_t>(hash) & t->Mask;
    while (t->Slots[i].Key != 0 && t->Slots[i].Key != key) i = (i + 1) & t->Mask;
    return i;
}

Table* NewTable(uint32_t capacity) {
    Table* t = static_cast<Table*>(std::calloc(1, sizeof(Table) + size_t{capacity} * sizeof(Entry)));
    if (t == nullptr) return nullptr;
    t->Mask = capacity - 1;
    t->Slots = reinterpret_cast<Entry*>(t + 1);
    return t;
}

// Under the shard's mutex and inside a WriteScope.
bool Grow(Shard& s) {
    Table* old = s.Slots.load(std::memory_order_relaxed);
    uint32_t capacity = old == nullptr ? kInitialCapacity : (old->Mask + 1) * 2;
    if (capacity == 0) return false;
    Table* fresh = NewTable(capacity);
    if (fresh == nullptr) return false;
    // The fresh table is private until it is published below.
    for (uint32_t i = 0; old != nullptr && i <= old->Mask; ++i) {
        const Entry& e = old->Slots[i];
        if (e.Key != 0) fresh->Slots[Probe(fresh, e.Key, Mix(e.Key))] = e;
    }
    fresh->Retired = old;
    s.Slots.store(fresh, std::memory_order_release);
    return true;
}

// One optimistic lookup; false when a writer got in the way.
bool TryFind(Shard& s, uintptr_t key, uint64_t hash, bool* found, BlockInfo* info) {
    const uint32_t before = s.Sequence.load(std::memory_order_acquire);
    if (before & 1u) return false;
    Table* t = s.Slots.load(std::memory_order_acquire);
    Entry e{};
    if (t != nullptr) {
        // A table always keeps a quarter of its slots empty, but a moving
        // one may hide them from a reader: bound the probe.
        uint32_t i = static_cast<uint32_t>(hash) & t->Mask;
        for (uint32_t n = 0;; ++n) {
            if (n > t->Mask) return false;
            e = LoadEntry(t->Slots[i]);
            if (e.Key == 0 || e.Key == key) break;
            i = (i + 1) & t->Mask;
        }
    }
    if (s.Sequence.load(std::memory_order_relaxed) != before) return false;
    *found = e.Key == key;
    if (*found) *info = e.Info;
    return true;
}

}  // namespace

bool Registry_Insert(const void* block, BlockInfo info) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    uint64_t hash = Mix(key);
    Shard& s = ShardOf(hash);
    std::lock_guard<std::mutex> guard(s.Mutex);
    WriteScope write(s);
    Table* t = s.Slots.load(std::memory_order_relaxed);
    // Keep the load at most 3/4 so that probes stay short.
    if (t == nullptr || uint64_t{s.Count + 1} * 4 > uint64_t{t->Mask + 1} * 3) {
        if (!Grow(s)) return false;
        t = s.Slots.load(std::memory_order_relaxed);
    }
    uint32_t i = Probe(t, key, hash);
    if (t->Slots[i].Key == 0) ++s.Count;
    StoreEntry(t->Slots[i], Entry{key, info});
    return true;
}

bool Registry_Find(const void* block, BlockInfo* info) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    if (key == 0) return false;
    uint64_t hash = Mix(key);
    Shard& s = ShardOf(hash);
    bool found = false;
    if (TryFind(s, key, hash, &found, info)) return found;
    std::lock_guard<std::mutex> guard(s.Mutex);
    Table* t = s.Slots.load(std::memory_order_relaxed);
    if (t == nullptr) return false;
    const Entry& e = t->Slots[Probe(t, key, hash)];
    if (e.Key == 0) return false;
    *info = e.Info;
    return true;
}

bool Registry_Erase(const void* block, BlockInfo* info) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    if (key == 0) return false;
    uint64_t hash = Mix(key);
    Shard& s = ShardOf(hash);
    std::lock_guard<std::mutex> guard(s.Mutex);
    Table* t = s.Slots.load(std::memory_order_relaxed);
    if (t == nullptr) return false;
    uint32_t hole = Probe(t, key, hash);
    if (t->Slots[hole].Key == 0) return false;
    *info = t->Slots[hole].Info;
    WriteScope write(s);
    // Backward-shift deletion: pull later members of the probe run into the
    // hole unless that would move them before their home slot.
    for (uint32_t j = (hole + 1) & t->Mask; t->Slots[j].Key != 0; j = (j + 1) & t->Mask) {
        uint32_t home = static_cast<uint32_t>(Mix(t->Slots[j].Key)) & t->Mask;
        bool homeInGap = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!homeInGap) {
            StoreEntry(t->Slots[hole], t->Slots[j]);
            hole = j;
        }
    }
    StoreShared(t->Slots[hole].Key, uintptr_t{0});
    --s.Count;
    return true;
}

}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API SafeHandle* safeh_GetNullHandle(SafeHandle* buffer) {
    if (buffer != nullptr) {
        buffer->Pointer = nullptr;
        buffer->Tag = 0;
    }
    return buffer;
}

extern "C" SVCBASE_API ResultCode safeh_HandleCheck(void* pointer, uint32_t tag, uint32_t expectedTag, uint32_t size) {
    if (pointer == nullptr || tag != expectedTag) return SVCBASE_E_INVALID_HANDLE;
    BlockInfo info{};
    if (!SmallBlocks_Find(pointer, &info) && !Registry_Find(pointer, &info)) return SVCBASE_E_INVALID_HANDLE;
    if (info.Size < size) return SVCBASE_E_INVALID_HANDLE;
    return kOk;
}

extern "C" SVCBASE_API uint32_t safeh_HandlesEqual(SafeHandle a, SafeHandle b) {
    return a.Pointer == b.Pointer && a.Tag == b.Tag ? 1u : 0u;
}
