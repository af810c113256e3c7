// Safe handles and the registry of live heap blocks behind them. A handle
// check decides from the registry alone whether a pointer is the start of a
// live block: the memory a stale or forged handle points at is never read.
//
// The registry is split into shards, each an open-addressing hash table
// under its own mutex, so that threads allocating on different heaps (or on
// one heap) rarely meet on a lock.
#include "svcbase_internal.h"

#include <cstdlib>

namespace svcbase {
namespace {

struct Entry {
    uintptr_t Key;  // 0: empty
    BlockInfo Info;
};

constexpr uint32_t kShardBits = 6;
constexpr uint32_t kInitialCapacity = 256;

struct alignas(64) Shard {
    std::mutex Mutex;
    Entry* Slots = nullptr;
    uint32_t Mask = 0;  // capacity - 1; capacity is a power of two
    uint32_t Count = 0;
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

// The slot holding key, or the empty slot where it would go.
uint32_t Probe(const Shard& s, uintptr_t key, uint64_t hash) {
    uint32_t i = static_cast<uint32_t>(hash) & s.Mask;
    while (s.Slots[i].Key != 0 && s.Slots[i].Key != key) i = (i + 1) & s.Mask;
    return i;
}

bool Grow(Shard& s) {
    uint32_t capacity = s.Slots == nullptr ? kInitialCapacity : (s.Mask + 1) * 2;
    if (capacity == 0) return false;
    Entry* fresh = static_cast<Entry*>(std::calloc(capacity, sizeof(Entry)));
    if (fresh == nullptr) return false;
    Entry* old = s.Slots;
    uint32_t oldCapacity = old == nullptr ? 0 : s.Mask + 1;
    s.Slots = fresh;
    s.Mask = capacity - 1;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (old[i].Key != 0) s.Slots[Probe(s, old[i].Key, Mix(old[i].Key))] = old[i];
    }
    std::free(old);
    return true;
}

}  // namespace

bool Registry_Insert(const void* block, BlockInfo info) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    uint64_t hash = Mix(key);
    Shard& s = ShardOf(hash);
    std::lock_guard<std::mutex> guard(s.Mutex);
    // Keep the load at most 3/4 so that probes stay short.
    if (s.Slots == nullptr || uint64_t{s.Count + 1} * 4 > uint64_t{s.Mask + 1} * 3) {
        if (!Grow(s)) return false;
    }
    uint32_t i = Probe(s, key, hash);
    if (s.Slots[i].Key == 0) ++s.Count;
    s.Slots[i] = Entry{key, info};
    return true;
}

bool Registry_Find(const void* block, BlockInfo* info) {
    uintptr_t key = reinterpret_cast<uintptr_t>(block);
    if (key == 0) return false;
    uint64_t hash = Mix(key);
    Shard& s = ShardOf(hash);
    std::lock_guard<std::mutex> guard(s.Mutex);
    if (s.Slots == nullptr) return false;
    const Entry& e = s.Slots[Probe(s, key, hash)];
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
    if (s.Slots == nullptr) return false;
    uint32_t hole = Probe(s, key, hash);
    if (s.Slots[hole].Key == 0) return false;
    *info = s.Slots[hole].Info;
    // Backward-shift deletion: pull later members of the probe run into the
    // hole unless that would move them before their home slot.
    for (uint32_t j = (hole + 1) & s.Mask; s.Slots[j].Key != 0; j = (j + 1) & s.Mask) {
        uint32_t home = static_cast<uint32_t>(Mix(s.Slots[j].Key)) & s.Mask;
        bool homeInGap = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (!homeInGap) {
            s.Slots[hole] = s.Slots[j];
            hole = j;
        }
    }
    s.Slots[hole].Key = 0;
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
    if (!Registry_Find(pointer, &info) || info.Size < size) return SVCBASE_E_INVALID_HANDLE;
    return kOk;
}

extern "C" SVCBASE_API uint32_t safeh_HandlesEqual(SafeHandle a, SafeHandle b) {
    return a.Pointer == b.Pointer && a.Tag == b.Tag ? 1u : 0u;
}
