/*
 * Keeps a growable run of equal-sized elements in one heap block, with sizes worked out in 64 bits
 * before they are narrowed. Push, append and reserve all get room through one routine that may
 * move the block, so element addresses last only until the next growth. Initialisation has to come
 * first, since the other calls read the fields it sets.
 */
#include "dictionary/grow_array.h"

#include "foundation/result_codes.h"

#include <stdint.h>
#include <string.h>

namespace {

// The host heap sizes blocks in 32 bits; no array may pass that.
constexpr uint64_t MAX_BLOCK_BYTES = 0xFFFFFFFFu;

inline uint64_t MaxElements(const GrowArray* array) {
    return array->ElemSize ? MAX_BLOCK_BYTES / array->ElemSize : MAX_BLOCK_BYTES;
}

// Moves Data to room for at least needed elements, wanted when that fits.
// A source that lies inside the old block (a caller copying elements of the
// array into itself) is moved along, since the old block is gone afterwards.
// On failure nothing changes.
ResultCode Grow(GrowArray* array, uint64_t needed, uint64_t wanted, const void** source) {
    uint64_t limit = MaxElements(array);
    if (needed > limit) return LEXO_E_OUT_OF_MEMORY;
    uint64_t capacity = wanted > needed ? wanted : needed;
    // Only the optional headroom is cut here: needed has already passed the limit, so the byte
    // count below fits its 32-bit cast.
    if (capacity > limit) capacity = limit;

    uintptr_t oldBase = reinterpret_cast<uintptr_t>(array->Data);
    uintptr_t oldEnd = oldBase + uint64_t(array->Capacity) * array->ElemSize;
    uintptr_t from = source ? reinterpret_cast<uintptr_t>(*source) : 0;
    bool inside = array->Data != nullptr && from >= oldBase && from < oldEnd;

    void* moved = heap_Realloc(array->Rsrc->Heap, array->Data, uint32_t(capacity * array->ElemSize));
    if (moved == nullptr) return LEXO_E_OUT_OF_MEMORY;
    // Rebuilt from the offset measured before the reallocation, because the old address is dead by
    // now.
    if (inside) *source = static_cast<const char*>(moved) + (from - oldBase);
    array->Data = moved;
    array->Capacity = uint32_t(capacity);
    return LEXO_OK;
}

inline uint64_t NextCapacity(const GrowArray* array) {
    // With Growth 1000 the capacities run 0, 64, 128, 256, 512, 1024, 2024.
    return uint64_t(array->Capacity) + GrowArray_Step(array->Capacity, array->Growth, GROW_ARRAY_FIRST);
}

inline uint64_t RoundUp(uint64_t value, uint32_t align) {
    if (align <= 1) return value;
    // The mask is widened before it is inverted, or the upper 32 bits would be cleared. 13 with
    // align 8 gives 16; the division below takes 13 with align 6 to 18.
    if ((align & (align - 1)) == 0) return (value + align - 1) & ~uint64_t(align - 1);
    return (value + align - 1) / align * align;
}

}  // namespace

void GrowArray_Init(GrowArray* array, RsrcContext* rsrc, uint32_t elemSize, uint32_t growth) {
    array->Count = 0;
    array->Data = nullptr;
    array->Growth = growth;
    array->Capacity = 0;
    array->ElemSize = elemSize;
    array->Rsrc = rsrc;
}

ResultCode GrowArray_Push(GrowArray* array, const void* element, uint32_t* newCount) {
    if (array->Count >= array->Capacity) {
        // Passing &element lets Grow redirect it when the caller pushes an element of this same
        // array.
        ResultCode rc = Grow(array, uint64_t(array->Count) + 1, NextCapacity(array), &element);
        if (Lexo_Failed(rc)) return rc;
    }
    memcpy(static_cast<char*>(array->Data) + size_t(array->Count) * array->ElemSize, element, array->ElemSize);
    ++array->Count;
    if (newCount) *newCount = array->Count;
    return LEXO_OK;
}

ResultCode GrowArray_Append(GrowArray* array, const void* source, uint32_t n, uint32_t align, uint32_t* start) {
    uint64_t first = RoundUp(array->Count, align);
    uint64_t end = first + n;
    if (end > array->Capacity) {
        ResultCode rc = Grow(array, end, NextCapacity(array), &source);
        if (Lexo_Failed(rc)) return rc;
    }
    if (n != 0) {
        memcpy(static_cast<char*>(array->Data) + size_t(first) * array->ElemSize, source, size_t(n) * array->ElemSize);
    }
    // Counts the skipped positions too: Count 10, align 4 and n 3 give start 12 and Count 15. Even
    // n 0 moves Count up to the boundary.
    array->Count = uint32_t(end);
    if (start) *start = uint32_t(first);
    return LEXO_OK;
}

ResultCode GrowArray_RemoveAt(GrowArray* array, uint32_t index) {
    if (index >= array->Count) return LEXO_E_INVALID_ARG;
    char* data = static_cast<char*>(array->Data);
    size_t size = array->ElemSize;
    // The ranges overlap, hence memmove. Removing index 1 of 5 shifts three elements down;
    // removing the last shifts none.
    memmove(data + size_t(index) * size, data + size_t(index + 1) * size, size_t(array->Count - index - 1) * size);
    --array->Count;
    return LEXO_OK;
}

ResultCode GrowArray_Reserve(GrowArray* array, uint32_t n) {
    if (n <= array->Capacity) return LEXO_OK;
    // On an empty array with Growth 64, n 10 allocates 64 elements and n 100 exactly 100.
    return Grow(array, n, NextCapacity(array), nullptr);
}

void GrowArray_Free(GrowArray* array) {
    if (array->Data) heap_Free(array->Rsrc->Heap, array->Data);
    // Cleared so that a second call frees nothing; ElemSize, Growth and Rsrc stay, so the array
    // can be filled again.
    array->Data = nullptr;
    array->Count = 0;
    array->Capacity = 0;
}
