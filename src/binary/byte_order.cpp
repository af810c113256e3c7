/*
 * Detects the host's byte order and reverses bytes in place, with direct paths for units of 2 and
 * 4 bytes and ReverseBytes for other widths above 1.
 */
#include "binary/byte_order.h"

#include <string.h>

uint32_t HostIsLittleEndian() {
    const uint32_t probe = 1;
    unsigned char first;
    memcpy(&first, &probe, 1);
    return first == 1 ? 1u : 0u;
}

void ReverseBytes(void* pointer, uint32_t length) {
    // A length of 0 would put hi before the buffer.
    if (length < 2) return;
    unsigned char* lo = static_cast<unsigned char*>(pointer);
    unsigned char* hi = lo + length - 1;
    // For 5 bytes this swaps 0 with 4 and 1 with 3, then stops at the middle byte.
    while (lo < hi) {
        unsigned char t = *lo;
        *lo++ = *hi;
        *hi-- = t;
    }
}

void SwapUnits(void* pointer, uint32_t count, uint32_t width) {
    unsigned char* p = static_cast<unsigned char*>(pointer);
    switch (width) {
        case 0:
        case 1:
            return;
        case 2:
            for (uint32_t i = 0; i < count; ++i, p += 2) {
                unsigned char t = p[0];
                p[0] = p[1];
                p[1] = t;
            }
            return;
        case 4:
            for (uint32_t i = 0; i < count; ++i, p += 4) {
                uint32_t v;
                // Copied through v because p may be unaligned.
                memcpy(&v, p, 4);
                v = ByteSwap32(v);
                memcpy(p, &v, 4);
            }
            return;
        default:
            for (uint32_t i = 0; i < count; ++i, p += width) ReverseBytes(p, width);
    }
}
