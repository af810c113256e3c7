// Instances: each one owns a heap and a resource context. Records are never
// freed while the process runs, because objects of a closed instance still
// read their context's Magic to find out that it is closed, and late frees
// still reach its heap.
#include "svcbase_internal.h"

namespace svcbase {
namespace {

// Word0 carries the slot index in its low bits and this marker in its top
// byte, so that a zeroed or small handle never names a slot by accident.
constexpr uint32_t kWord0Marker = 0x5B000000u;
constexpr uint32_t kIndexMask = 0x00FFFFFFu;

using InstanceTable = StableTable<Instance, 1024, 4096>;

InstanceTable& Table() {
    // Never destroyed: its records must outlive every static destructor.
    static InstanceTable* table = new InstanceTable;
    return *table;
}

// The check word of a slot: distinct per slot and never 0, so that a handle
// with the right index but a made-up second word is refused.
uint32_t CheckWord(uint32_t index) {
    uint64_t x = (static_cast<uint64_t>(index) + 1) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return static_cast<uint32_t>(x) | 1u;
}

}  // namespace

Instance* Instance_Find(HostInstance handle) {
    if ((handle.Word0 & ~kIndexMask) != kWord0Marker) return nullptr;
    Instance* inst = Table().At(handle.Word0 & kIndexMask);
    if (inst == nullptr || inst->Check.load(std::memory_order_relaxed) != handle.Word1) return nullptr;
    return inst;
}

Instance* Instance_FindOpen(HostInstance handle) {
    Instance* inst = Instance_Find(handle);
    if (inst == nullptr || !inst->Open.load(std::memory_order_acquire)) return nullptr;
    return inst;
}

}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API ResultCode svcbase_InstanceOpen(HostInstance* instance) {
    if (instance == nullptr) return SVCBASE_E_NULL_POINTER;
    uint32_t index = 0;
    Instance* inst = Table().Append(&index);
    if (inst == nullptr || index > kIndexMask) return SVCBASE_E_OUT_OF_MEMORY;
    // The slot is fresh and not yet reachable: no handle names it so far.
    inst->Check.store(CheckWord(index), std::memory_order_relaxed);
    inst->Context.Magic = SVCBASE_RSRC_MAGIC;
    inst->Context.Heap = &inst->HeapRecord;
    inst->Open.store(true, std::memory_order_release);
    instance->Word0 = kWord0Marker | index;
    instance->Word1 = CheckWord(index);
    return kOk;
}

extern "C" SVCBASE_API ResultCode svcbase_InstanceClose(HostInstance instance) {
    Instance* inst = Instance_Find(instance);
    if (inst == nullptr) return SVCBASE_E_INVALID_INSTANCE;
    bool wasOpen = true;
    if (!inst->Open.compare_exchange_strong(wasOpen, false, std::memory_order_acq_rel)) {
        return SVCBASE_E_INVALID_INSTANCE;
    }
    // Objects of the instance read Magic without synchronisation; the store
    // is atomic so that it is at least never torn.
    __atomic_store_n(&inst->Context.Magic, static_cast<uint16_t>(0), __ATOMIC_RELEASE);
    return kOk;
}

extern "C" SVCBASE_API ResultCode InitRsrcFunction(HostInstance instance, RsrcContext** ctx) {
    if (ctx == nullptr) return SVCBASE_E_NULL_POINTER;
    Instance* inst = Instance_FindOpen(instance);
    if (inst == nullptr) return SVCBASE_E_INVALID_INSTANCE;
    *ctx = &inst->Context;
    return kOk;
}

extern "C" SVCBASE_API uint32_t svcbase_HeapLiveBlocks(HostInstance instance) {
    // A closed instance still answers: its leaks stay counted.
    Instance* inst = Instance_Find(instance);
    return inst == nullptr ? 0 : Heap_LiveBlocks(&inst->HeapRecord);
}

extern "C" SVCBASE_API void svcbase_HeapFailAfter(HostInstance instance, int32_t n, uint32_t repeat) {
    Instance* inst = Instance_Find(instance);
    if (inst != nullptr) Heap_FailAfter(&inst->HeapRecord, n, repeat);
}
