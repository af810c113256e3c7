// Object locks and the object handles bound to them.
//
// Every lock lives in a process-wide table of slots that never move and are
// never destroyed, so that any four-word record or object handle, however
// stale or forged, can be checked against the slot it names without touching
// freed memory. A closed slot is reused with a new generation; records and
// handles of its earlier life no longer match it. A slot whose generation
// would wrap is retired for good.
//
// Record words: [0] slot index, [1] generation (odd while open), [2] tag,
// [3] a check word over the other three. An object handle carries the slot
// index and the generation in its Pointer (see Encode) and the tag in Tag.
//
// Each lock is a re-entrant reader-writer lock that readers take without
// writing any shared cache line: a reader announces itself in its own
// thread's record and then checks the slot's writer flag; a writer takes
// the slot's mutex, raises the flag and waits until no thread announces the
// slot. Readers that find the flag raised wait on the mutex, so a writer is
// never starved by a stream of readers. Holds are counted per thread, which
// makes both modes re-entrant: a nested shared request of a holder in
// either mode, or a nested exclusive request of an exclusive holder, is
// granted at once; an exclusive request of a thread that holds the lock
// only shared is refused (waiting would wait for itself).
#include "svcbase_internal.h"

#include <cstring>
#include <thread>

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

// How a handle's Pointer carries (index, generation): on 64-bit hosts the
// generation fills the upper half; on 32-bit hosts 12 bits of it, and slots
// retire sooner.
constexpr bool kWidePointer = sizeof(void*) >= 8;
constexpr uint32_t kIndexBits = kWidePointer ? 32 : 20;
constexpr uint32_t kIndexLimit = kWidePointer ? 0xFFFFFFFFu : (1u << kIndexBits) - 1;
constexpr uint32_t kGenerationLimit = kWidePointer ? UINT32_MAX - 1 : (1u << (32 - kIndexBits)) - 2;

struct alignas(64) LockSlot {
    std::mutex Mutex;                       // held by the writer; readers that met one wait here
    std::atomic<uint32_t> Generation{0};    // odd while open
    std::atomic<uint32_t> Tag{0};
    std::atomic<uint32_t> Writer{0};        // 1 while a writer holds the lock or waits for readers
    std::atomic<uint32_t> Word{0};          // the word bound with the object
    std::atomic<void*> Object{nullptr};     // bound by svcbase_HandleIssue, null until then
    std::atomic<RsrcContext*> Context{nullptr};
    uint32_t NextFree = 0;                  // free-list link (index + 1), under Locks::FreeMutex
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

// ---- Per-thread hold records ------------------------------------------------

// Locks one thread may hold at once (distinct locks; re-entry is counted).
constexpr uint32_t kMaxHolds = 16;

struct Hold {
    LockSlot* Slot;
    uint32_t Generation;
    uint32_t Depth;
    bool Exclusive;
};

// One per thread, on a list that only grows; a record of a thread that
// ended is adopted by the next new thread. Announce is the only part other
// threads read (writers scan it); the rest is private to the owner.
struct alignas(64) ThreadRecord {
    std::atomic<LockSlot*> Announce[kMaxHolds] = {};
    alignas(64) std::atomic<bool> InUse{false};
    ThreadRecord* Next = nullptr;  // set before the record is published
    Hold Holds[kMaxHolds] = {};
    uint32_t High = 0;             // Holds[High..] are all empty
};

std::atomic<ThreadRecord*>& ThreadList() {
    static std::atomic<ThreadRecord*>* head = new std::atomic<ThreadRecord*>(nullptr);
    return *head;
}

ThreadRecord* Adopt() {
    std::atomic<ThreadRecord*>& head = ThreadList();
    for (ThreadRecord* t = head.load(std::memory_order_acquire); t != nullptr; t = t->Next) {
        bool free = false;
        if (!t->InUse.load(std::memory_order_relaxed) &&
            t->InUse.compare_exchange_strong(free, true, std::memory_order_acquire))
            return t;
    }
    ThreadRecord* t = new (std::nothrow) ThreadRecord;
    if (t == nullptr) return nullptr;
    t->InUse.store(true, std::memory_order_relaxed);
    ThreadRecord* first = head.load(std::memory_order_relaxed);
    do {
        t->Next = first;
    } while (!head.compare_exchange_weak(first, t, std::memory_order_seq_cst, std::memory_order_relaxed));
    return t;
}

thread_local ThreadRecord* tRecord = nullptr;

// Gives the record back when its thread ends. A thread that ends holding
// locks is a bug of its own; its announcements are withdrawn so that
// writers are not kept waiting for ever.
struct RecordReturner {
    ~RecordReturner() {
        ThreadRecord* t = tRecord;
        if (t == nullptr) return;
        for (uint32_t i = 0; i < kMaxHolds; ++i) {
            t->Announce[i].store(nullptr, std::memory_order_release);
            t->Holds[i] = Hold{};
        }
        t->High = 0;
        tRecord = nullptr;
        t->InUse.store(false, std::memory_order_release);
    }
};
thread_local RecordReturner tReturner;

ThreadRecord* Me() {
    ThreadRecord* t = tRecord;
    if (t != nullptr) return t;
    t = Adopt();
    tRecord = t;
    (void)&tReturner;  // constructs the returner for this thread
    return t;
}

// The entry of the calling thread's holds for slot, or -1.
int FindHold(const ThreadRecord* me, const LockSlot* slot) {
    for (uint32_t i = 0; i < me->High; ++i) {
        if (me->Holds[i].Slot == slot) return static_cast<int>(i);
    }
    return -1;
}

int FreeHold(ThreadRecord* me) {
    for (uint32_t i = 0; i < kMaxHolds; ++i) {
        if (me->Holds[i].Slot == nullptr) {
            if (i >= me->High) me->High = i + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DropHold(ThreadRecord* me, int i) {
    me->Holds[i] = Hold{};
    while (me->High > 0 && me->Holds[me->High - 1].Slot == nullptr) --me->High;
}

void Pause(uint32_t round) {
    if (round < 64) return;
    if (round < 1024) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Under the slot's mutex with Writer raised: returns when no thread
// announces the slot any more. A thread that announced after the flag was
// raised sees it and withdraws.
void WaitForReaders(const LockSlot* slot) {
    for (ThreadRecord* t = ThreadList().load(std::memory_order_seq_cst); t != nullptr; t = t->Next) {
        for (uint32_t i = 0; i < kMaxHolds; ++i) {
            for (uint32_t round = 0; t->Announce[i].load(std::memory_order_seq_cst) == slot; ++round) Pause(round);
        }
    }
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

void* Encode(uint32_t index, uint32_t generation) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(uint64_t{generation} << kIndexBits | index));
}

// The slot a live object handle of the expected tag names, with its
// generation; null for anything else. Reads only the never-freed slot.
LockSlot* ResolveHandle(SafeHandle h, uint32_t expectedTag, uint32_t* generation) {
    if (h.Tag != expectedTag || h.Tag == 0) return nullptr;
    const uint64_t bits = reinterpret_cast<uintptr_t>(h.Pointer);
    const uint32_t index = static_cast<uint32_t>(bits & kIndexLimit);
    const uint32_t gen = static_cast<uint32_t>(bits >> kIndexBits);
    if ((gen & 1u) == 0) return nullptr;
    LockSlot* slot = State().Table.At(index);
    if (slot == nullptr) return nullptr;
    if (slot->Generation.load(std::memory_order_acquire) != gen) return nullptr;
    if (slot->Tag.load(std::memory_order_relaxed) != h.Tag) return nullptr;
    if (slot->Object.load(std::memory_order_acquire) == nullptr) return nullptr;
    *generation = gen;
    return slot;
}

// ---- Holding ------------------------------------------------------------------

ResultCode Acquire(LockSlot* slot, uint32_t generation, uint32_t mode) {
    ThreadRecord* me = Me();
    if (me == nullptr) return SVCBASE_E_OUT_OF_MEMORY;
    const int held = FindHold(me, slot);
    if (held >= 0) {
        Hold& h = me->Holds[held];
        if (h.Generation != generation) return SVCBASE_E_INVALID_LOCK;
        if (mode == SVCBASE_HOLD_SOLE) return SVCBASE_E_LOCK_HELD;
        if (mode == SVCBASE_HOLD_EXCLUSIVE && !h.Exclusive) return SVCBASE_E_LOCK_UPGRADE;
        if (h.Depth == UINT32_MAX) return SVCBASE_E_LOCK_DEPTH;
        ++h.Depth;
        return kOk;
    }
    const int i = FreeHold(me);
    if (i < 0) return SVCBASE_E_LOCK_DEPTH;
    if (mode == SVCBASE_HOLD_SHARED) {
        me->Announce[i].store(slot, std::memory_order_seq_cst);
        if (slot->Writer.load(std::memory_order_seq_cst) != 0 ||
            slot->Generation.load(std::memory_order_acquire) != generation) {
            // A writer holds the lock or waits for readers: step back and
            // queue behind it.
            me->Announce[i].store(nullptr, std::memory_order_release);
            std::lock_guard<std::mutex> guard(slot->Mutex);
            if (slot->Generation.load(std::memory_order_acquire) != generation) {
                DropHold(me, i);
                return SVCBASE_E_INVALID_LOCK;
            }
            me->Announce[i].store(slot, std::memory_order_seq_cst);
        }
        me->Holds[i] = Hold{slot, generation, 1, false};
        return kOk;
    }
    slot->Mutex.lock();
    // The lock may have been closed (and even reopened) while we waited.
    if (slot->Generation.load(std::memory_order_acquire) != generation) {
        slot->Mutex.unlock();
        DropHold(me, i);
        return SVCBASE_E_INVALID_LOCK;
    }
    slot->Writer.store(1, std::memory_order_seq_cst);
    WaitForReaders(slot);
    me->Holds[i] = Hold{slot, generation, 1, true};
    return kOk;
}

ResultCode Release(LockSlot* slot, uint32_t generation) {
    ThreadRecord* me = Me();
    if (me == nullptr) return SVCBASE_E_INVALID_LOCK;
    const int held = FindHold(me, slot);
    if (held < 0 || me->Holds[held].Generation != generation) return SVCBASE_E_INVALID_LOCK;
    Hold& h = me->Holds[held];
    if (--h.Depth != 0) return kOk;
    if (h.Exclusive) {
        slot->Writer.store(0, std::memory_order_release);
        slot->Mutex.unlock();
    } else {
        me->Announce[held].store(nullptr, std::memory_order_release);
    }
    DropHold(me, held);
    return kOk;
}

// Closes the lock the calling thread holds exclusively (every hold of it is
// dropped) or, when it holds nothing of it, once it could take it so. The
// generation moves on first, so that every waiter, reader or writer, finds
// the lock gone.
ResultCode Close(LockSlot* slot, uint32_t index, uint32_t generation) {
    ThreadRecord* me = Me();
    if (me == nullptr) return SVCBASE_E_OUT_OF_MEMORY;
    int held = FindHold(me, slot);
    if (held >= 0 && (me->Holds[held].Generation != generation)) return SVCBASE_E_INVALID_LOCK;
    if (held >= 0 && !me->Holds[held].Exclusive) return SVCBASE_E_LOCK_UPGRADE;
    if (held < 0) {
        ResultCode rc = Acquire(slot, generation, SVCBASE_HOLD_EXCLUSIVE);
        if (rc != kOk) return rc;
        held = FindHold(me, slot);
    }
    const uint32_t next = generation + 1;
    slot->Generation.store(next, std::memory_order_release);
    slot->Object.store(nullptr, std::memory_order_relaxed);
    slot->Context.store(nullptr, std::memory_order_relaxed);
    slot->Word.store(0, std::memory_order_relaxed);
    slot->Tag.store(0, std::memory_order_relaxed);
    DropHold(me, held);
    slot->Writer.store(0, std::memory_order_release);
    slot->Mutex.unlock();
    if (kReuseSlots && next < kGenerationLimit) {
        Locks& locks = State();
        std::lock_guard<std::mutex> guard(locks.FreeMutex);
        slot->NextFree = locks.FreeHead;
        locks.FreeHead = index + 1;
    }
    return kOk;
}

}  // namespace
}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API ResultCode srvspi_SecOpen(HostInstance instance, uint32_t tag, LockRecord* lock) {
    if (lock == nullptr) return SVCBASE_E_NULL_POINTER;
    Instance* inst = Instance_FindOpen(instance);
    if (inst == nullptr) return SVCBASE_E_INVALID_INSTANCE;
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
    if (slot == nullptr || index > kIndexLimit) return SVCBASE_E_OUT_OF_MEMORY;
    slot->Tag.store(tag, std::memory_order_relaxed);
    slot->Context.store(&inst->Context, std::memory_order_relaxed);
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
    ResultCode rc = Close(slot, r.Word[0], r.Word[1]);
    if (rc == kOk) std::memset(lock, 0, sizeof *lock);
    return rc;
}

extern "C" SVCBASE_API ResultCode srvspi_SecLock(LockRecord lock) {
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    return Acquire(slot, lock.Word[1], SVCBASE_HOLD_EXCLUSIVE);
}

extern "C" SVCBASE_API ResultCode srvspi_SecUnlock(LockRecord lock) {
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    return Release(slot, lock.Word[1]);
}

extern "C" SVCBASE_API ResultCode srvspi_SecLockShared(LockRecord lock) {
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    return Acquire(slot, lock.Word[1], SVCBASE_HOLD_SHARED);
}

extern "C" SVCBASE_API ResultCode srvspi_SecValidate(LockRecord lock, uint32_t tag) {
    if (lock.Word[2] != tag || Resolve(lock) == nullptr) return SVCBASE_E_INVALID_LOCK;
    return kOk;
}

extern "C" SVCBASE_API ResultCode svcbase_HandleIssue(LockRecord lock, void* object, uint32_t word,
                                                      SafeHandle* handle) {
    if (object == nullptr || handle == nullptr) return SVCBASE_E_NULL_POINTER;
    LockSlot* slot = Resolve(lock);
    if (slot == nullptr) return SVCBASE_E_INVALID_LOCK;
    if (lock.Word[2] == 0) return SVCBASE_E_INVALID_ARG;
    slot->Word.store(word, std::memory_order_relaxed);
    void* unbound = nullptr;
    if (!slot->Object.compare_exchange_strong(unbound, object, std::memory_order_release))
        return SVCBASE_E_INVALID_ARG;  // one object per lock life
    handle->Pointer = Encode(lock.Word[0], lock.Word[1]);
    handle->Tag = lock.Word[2];
    return kOk;
}

extern "C" SVCBASE_API ResultCode svcbase_HandleCheck(SafeHandle handle, uint32_t expectedTag, uint32_t* word,
                                                      RsrcContext** context) {
    uint32_t generation = 0;
    LockSlot* slot = ResolveHandle(handle, expectedTag, &generation);
    if (slot == nullptr) return SVCBASE_E_INVALID_HANDLE;
    if (word != nullptr) *word = slot->Word.load(std::memory_order_relaxed);
    if (context != nullptr) *context = slot->Context.load(std::memory_order_relaxed);
    // Read after the fields: a close in between must not pass unseen.
    if (slot->Generation.load(std::memory_order_acquire) != generation) return SVCBASE_E_INVALID_HANDLE;
    return kOk;
}

extern "C" SVCBASE_API ResultCode svcbase_HandleAcquire(SafeHandle handle, uint32_t expectedTag, uint32_t mode,
                                                        void** object) {
    if (object == nullptr) return SVCBASE_E_NULL_POINTER;
    *object = nullptr;
    if (mode > SVCBASE_HOLD_SOLE) return SVCBASE_E_INVALID_ARG;
    uint32_t generation = 0;
    LockSlot* slot = ResolveHandle(handle, expectedTag, &generation);
    if (slot == nullptr) return SVCBASE_E_INVALID_HANDLE;
    ResultCode rc = Acquire(slot, generation, mode);
    if (rc == SVCBASE_E_INVALID_LOCK) return SVCBASE_E_INVALID_HANDLE;  // closed while we waited
    if (rc != kOk) return rc;
    // Held: the object cannot be unbound until this hold ends.
    *object = slot->Object.load(std::memory_order_acquire);
    return kOk;
}

extern "C" SVCBASE_API ResultCode svcbase_HandleRelease(SafeHandle handle) {
    const uint64_t bits = reinterpret_cast<uintptr_t>(handle.Pointer);
    LockSlot* slot = State().Table.At(static_cast<uint32_t>(bits & kIndexLimit));
    if (slot == nullptr) return SVCBASE_E_INVALID_HANDLE;
    ResultCode rc = Release(slot, static_cast<uint32_t>(bits >> kIndexBits));
    return rc == kOk ? rc : SVCBASE_E_INVALID_HANDLE;
}

extern "C" SVCBASE_API ResultCode svcbase_HandleRevoke(SafeHandle handle) {
    const uint64_t bits = reinterpret_cast<uintptr_t>(handle.Pointer);
    const uint32_t index = static_cast<uint32_t>(bits & kIndexLimit);
    const uint32_t generation = static_cast<uint32_t>(bits >> kIndexBits);
    LockSlot* slot = State().Table.At(index);
    if (slot == nullptr) return SVCBASE_E_INVALID_HANDLE;
    ThreadRecord* me = Me();
    const int held = me == nullptr ? -1 : FindHold(me, slot);
    if (held < 0 || me->Holds[held].Generation != generation) return SVCBASE_E_INVALID_HANDLE;
    if (!me->Holds[held].Exclusive) return SVCBASE_E_LOCK_UPGRADE;
    return Close(slot, index, generation);
}
