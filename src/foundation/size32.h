// Sizes formed from outside data (an image's counts and keys) or from a
// host's key are computed in 64 bits and refused when they do not fit the 32
// bits of a heap block's size, instead of wrapping into a small block.
#ifndef LEXO_FOUNDATION_SIZE32_H
#define LEXO_FOUNDATION_SIZE32_H

#include <stdint.h>

constexpr uint64_t SIZE32_MAX = 0xFFFFFFFFu;

// Bytes of count elements of elemSize bytes each; false when that passes 32
// bits (*bytes unchanged).
constexpr bool Size32_Bytes(uint64_t count, uint32_t elemSize, uint32_t* bytes) {
    if (count > SIZE32_MAX) return false;
    const uint64_t n = count * elemSize;
    if (n > SIZE32_MAX) return false;
    *bytes = static_cast<uint32_t>(n);
    return true;
}

// Adds n to *total; false once the total passes 32 bits. Totals stay in 64
// bits, so a later check still sees an earlier excess.
constexpr bool Size32_Add(uint64_t* total, uint64_t n) {
    if (n > SIZE32_MAX || *total > SIZE32_MAX) {
        *total = SIZE32_MAX + 1;
        return false;
    }
    *total += n;
    return *total <= SIZE32_MAX;
}

#endif
