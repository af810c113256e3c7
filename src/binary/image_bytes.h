// Bounded reads of image bytes shared by the loader and the read-only
// dictionary. Integers are read with memcpy, so neither the image's address
// nor a damaged offset can make a read misaligned; strings are measured
// within a limit, so an unterminated one is found instead of read past.
#ifndef LEXO_BINARY_IMAGE_BYTES_H
#define LEXO_BINARY_IMAGE_BYTES_H

#include <stdint.h>
#include <string.h>

#include "binary/image_format.h"

inline uint32_t Image_Load32(const unsigned char* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint16_t Image_Load16(const unsigned char* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Bytes of the zero-terminated wide string at p, terminator included, when
// the terminator lies within limit bytes; else 0. Measured byte-wise.
inline uint64_t Image_WideBytes(const unsigned char* p, uint64_t limit) {
    for (uint64_t i = 0; i + 1 < limit; i += 2)
        if (p[i] == 0 && p[i + 1] == 0) return i + 2;
    return 0;
}

// The same for a byte string.
inline uint64_t Image_NarrowBytes(const unsigned char* p, uint64_t limit) {
    const void* zero = memchr(p, 0, static_cast<size_t>(limit));
    return zero ? static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - p) + 1 : 0;
}

#endif
