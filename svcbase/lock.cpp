// Object locks: re-entrant mutexes in a process-wide table of slots that
// never move and are never destroyed, so that any four-word record, however
// stale or forged, can be checked against the slot it names without
// touching freed memory. A closed slot is reused with a new generation;
// records of its earlier life no longer match it.
//
// Record words: [0] slot index, [1] generation (odd while open), [2] tag,
// [3] a check word over the other three.
#include "svcbase_internal.h"

#include <cstring>

#if defined(__SANITIZE_THREAD__)
#define SVCBASE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SVCBASE_TSAN 1
#endif
#endif

namespace svcbase {
namespace {

// ThreadSanitizer keeps the lock-order history of a mutex by its address,
// so a slot reused for another object would join the orders of unrelated
// objects into false cycles. Under it, closed slots are retired instead.
#ifdef SVCBASE_TSAN
constexpr bool kReuseSlots = false;
#else
constexpr bool kReuseSlots = true;
#endif

struct LockSlot {
    std::mutex Mutex;
    std::atomic<uint32_t> Generation{0};  // odd while open
    std::atomic<uint32_t> Tag{0};
    std::atomic<uint64_t> Owner{0};  // thread id of the holder, 0 when free
    uint32_t Depth = 0;              // touched only by the holder
    uint32_t NextFree = 0;           // free-list link (index + 1), under Locks::FreeMutex
};

using LockTable = StableTable<LockSlot, 1024, 16384>;

struct Locks {
    LockTable Table;
    std::mutex FreeMutex;
    uint32_t FreeHead = 0;  // index + 1 of the first closed slot, 0: none
};

Locks& State() {
    // Never destroyed: locks may be closed by static destructors of hosts.
    static Locks* locks = new Locks;
    return *locks;
}

uint64_t ThreadId() {
    static std::atomic<uint64_t> next{1};
    thread_local uint64_t id = next.fetch_add(1, std::memory_order_relaxed);
    return id;
}

uint32_t CheckWord(uint32_t index, uint32_t generation, uint32_t tag) {
    uint64_t x = (uint64_t{index} << 32 | generation) ^ (uint64_t{tag} * 0x9E3779B97F4A7C15ull);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return static_cast<uint32_t>(x);
}

// The slot an open lock record names, else null.
LockSlot* Resolve(const LockRecord& r) {
    if (r.Word[3] != CheckWord(r.Word[0], r.Word[1], r.Word[2]) || (r.Word[1] & 1u) == 0) return nullptr;
    LockSlot* slot = State().Table.At(r.Word[0]);
    if (slot == nullptr) return nullptr;
    if (slot->Generation.load(std::memory_order_acquire) != r.Word[1]) return nullptr;
    if (slot->Tag.load(std::memory_order_relaxed) != r.Word[2]) return nullptr;
    return slot;
}

}  // namespace
}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API ResultCode srvspi_SecOpen(HostInstance instance, uint32_t tag, LockRecord* lock) {
    if (lock == nullptr) return SVCBASE_E_NULL_POINTER;
    if (Instance_FindOpen(instance) == nullptr) return SVCBASE_E_INVALID_INSTANCE;
    Locks& locks = State();
    uint32_t index = 0;
    LockSlot* slot = nullptr;
    {
        std::lock_guard<std::mutex> guard(locks.FreeMutex);
        if (locks.FreeHead != 0) {
            index = locks.FreeHead - 1;
            slot = locks.Table.At(index);
            locks.FreeHead = slot->NextFree;
        }
    }
    if (slot == nullptr) slot = locks.Table.Append(&index);
    if (slot == nullptr) return SVCBASE_E_OUT_OF_MEMORY;
    slot->Tag.store(tag, std::memory_order_relaxed);
    uint32_t generation = slot->Generation.load(std::memory_order_relaxed) + 1;
    slot->Generation.store(generation, std::memory_order_release);
    lock->Word[0] = index;
    lock->Word[1] = generation;
    lock->Word[2] = tag;
    lock->Word[3] = CheckWord(index, generation, tag);
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_SecClose(LockRecord* lock) {
    if (lock == nullptr) return SVCBASE_E_NULL_POINTER;
    LockRecord r = *lock;
    LockSlot* slot = Resolve(r);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    uint64_t me = ThreadId();
    if (slot->Owner.load(std::memory_order_relaxed) != me) {
        // Wait for a holder to let go, so that the slot is never reused
        // while someone still holds its mutex.
        slot->Mutex.lock();
        if (slot->Generation.load(std::memory_order_acquire) != r.Word[1]) {
            slot->Mutex.unlock();  // closed by another thread meanwhile
            return SVCBASE_E_INVALID_LOCK;
        }
    }
    // From here the calling thread holds the mutex: drop every hold.
    uint32_t generation = r.Word[1] + 1;
    slot->Generation.store(generation, std::memory_order_release);
    slot->Tag.store(0, std::memory_order_relaxed);
    slot->Owner.store(0, std::memory_order_relaxed);
    slot->Depth = 0;
    slot->Mutex.unlock();
    std::memset(lock, 0, sizeof *lock);
    // A slot whose generation would wrap is retired, so that no old record
    // can ever match it again.
    if (kReuseSlots && generation < UINT32_MAX - 1) {
        Locks& locks = State();
        std::lock_guard<std::mutex> guard(locks.FreeMutex);
        slot->NextFree = locks.FreeHead;
        locks.FreeHead = r.Word[0] + 1;
    }
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_SecLock(LockRecord lock) {
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    uint64_t me = ThreadId();
    if (slot->Owner.load(std::memory_order_relaxed) == me) {
        ++slot->Depth;
        return kOk;
    }
    slot->Mutex.lock();
    // The lock may have been closed (and even reopened) while we waited.
    if (slot->Generation.load(std::memory_order_acquire) != lock.Word[1]) {
        slot->Mutex.unlock();
        return SVCBASE_E_INVALID_LOCK;
    }
    slot->Owner.store(me, std::memory_order_relaxed);
    slot->Depth = 1;
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_SecUnlock(LockRecord lock) {
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    if (slot->Owner.load(std::memory_order_relaxed) != ThreadId()) return SVCBASE_E_INVALID_LOCK;
    if (--slot->Depth == 0) {
        slot->Owner.store(0, std::memory_order_relaxed);
        slot->Mutex.unlock();
    }
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_SecValidate(LockRecord lock, uint32_t tag) {
    if (lock.Word[2] != tag || Resolve(lock) == nullptr) return SVCBASE_E_INVALID_LOCK;
    return kOk;
}
