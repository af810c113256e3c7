// Memory-block cursors over a caller's buffer, or counting cursors (null
// buffer) that only measure what a second pass will lay down. All position
// arithmetic is done in 64 bits so that no n can wrap the cursor.
#include "svcbase_internal.h"

namespace svcbase {
namespace {

constexpr uint64_t kMaxPosition = UINT32_MAX;

// The position n bytes past the cursor if the cursor may go there.
bool Advance(const Memblock* b, uint64_t target, uint32_t* position) {
    uint64_t limit = b->Buffer == nullptr ? kMaxPosition : b->Capacity;
    if (target > limit) return false;
    *position = static_cast<uint32_t>(target);
    return true;
}

}  // namespace
}  // namespace svcbase

using namespace svcbase;

extern "C" SVCBASE_API ResultCode srvspi_MemblockInit(Memblock* block, uint32_t capacity, void* buffer) {
    if (block == nullptr) return SVCBASE_E_NULL_POINTER;
    block->Buffer = static_cast<unsigned char*>(buffer);
    block->Capacity = capacity;
    block->Used = 0;
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_MemblockAlign(Memblock* block, uint32_t n) {
    if (block == nullptr) return SVCBASE_E_NULL_POINTER;
    if (n == 0) return SVCBASE_E_INVALID_ARG;
    uint64_t target = (uint64_t{block->Used} + n - 1) / n * n;
    uint32_t position = 0;
    if (!Advance(block, target, &position)) return SVCBASE_E_MEMBLOCK_FULL;
    block->Used = position;
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_MemblockAlloc(Memblock* block, uint32_t n, void** address) {
    if (block == nullptr || address == nullptr) return SVCBASE_E_NULL_POINTER;
    uint32_t position = 0;
    if (!Advance(block, uint64_t{block->Used} + n, &position)) return SVCBASE_E_MEMBLOCK_FULL;
    *address = block->Buffer == nullptr ? nullptr : block->Buffer + block->Used;
    block->Used = position;
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_MemblockRead(Memblock* block, uint32_t n, void** address) {
    if (block == nullptr) return SVCBASE_E_NULL_POINTER;
    // A counting cursor has no bytes to read.
    if (block->Buffer == nullptr) return SVCBASE_E_INVALID_ARG;
    uint32_t position = 0;
    if (!Advance(block, uint64_t{block->Used} + n, &position)) return SVCBASE_E_MEMBLOCK_FULL;
    if (address != nullptr) *address = block->Buffer + block->Used;
    block->Used = position;
    return kOk;
}

extern "C" SVCBASE_API ResultCode srvspi_MemblockGetUsed(Memblock* block, uint32_t* used) {
    if (block == nullptr || used == nullptr) return SVCBASE_E_NULL_POINTER;
    *used = block->Used;
    return kOk;
}
