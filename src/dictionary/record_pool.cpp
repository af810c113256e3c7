// Appending records to the pool. A record is written whole before anyone
// refers to it, so a failed append leaves only dead bytes at the end.
#include "dictionary/record_pool.h"

#include <stdint.h>
#include <string.h>

#include "foundation/result_codes.h"

namespace {

constexpr uint64_t MAX_POOL_BYTES = 0xFFFFFFFFu;

// Counted in 64 bits: a host's key of 2^32 units or more must not wrap
// into a short one.
inline uint64_t WideUnits(const LexoWChar* s) {
    uint64_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

}  // namespace

void RecordPool_Init(GrowArray* pool, RsrcContext* rsrc, uint32_t growth) { GrowArray_Init(pool, rsrc, 1, growth); }

ResultCode RecordPool_ReserveOffsetZero(GrowArray* pool) {
    const uint8_t reserved = 0;
    return GrowArray_Append(pool, &reserved, 1, 1, nullptr);
}

ResultCode RecordPool_AppendGrowing(GrowArray* pool, const LexoWChar* key, const void* data, uint32_t dataSize,
                                    uint32_t* record) {
    // Lay the record out in 64 bits first: a pool past 4 GiB is refused.
    const uint64_t units = WideUnits(key);
    const uint64_t keyBytes = 2 * (units + 1);
    const uint64_t r = (uint64_t(pool->Count) + 1) & ~uint64_t(1);
    if (RecordPool_Layout(r, units, dataSize).End > MAX_POOL_BYTES) return LEXO_E_OUT_OF_MEMORY;

    // The pool moves. Data handed out by this pool (a found record) must be
    // read from the new block, so keep it as an offset. The appends align
    // each part as RecordPool_Layout does.
    const uint32_t zero = 0;
    const uintptr_t base = reinterpret_cast<uintptr_t>(pool->Data);
    const uintptr_t from = reinterpret_cast<uintptr_t>(data);
    const bool inPool = pool->Data != nullptr && from >= base && from < base + pool->Capacity;
    const uintptr_t dataOffset = from - base;

    uint32_t start;
    ResultCode rc = GrowArray_Append(pool, key, uint32_t(keyBytes), 2, &start);
    if (Lexo_Succeeded(rc)) rc = GrowArray_Append(pool, &dataSize, sizeof dataSize, 4, nullptr);
    if (Lexo_Succeeded(rc)) {
        const void* source = inPool ? static_cast<const char*>(pool->Data) + dataOffset : data;
        rc = GrowArray_Append(pool, source, dataSize, 1, nullptr);
    }
    if (Lexo_Succeeded(rc)) rc = GrowArray_Append(pool, &zero, sizeof zero, 4, nullptr);
    if (Lexo_Failed(rc)) return rc;
    *record = start;
    return LEXO_OK;
}
