/*
 * lexo_check.h - the structural check of a binary dictionary image.
 *
 * lexo_DctOpen takes no size: it trusts every size and offset an image
 * declares. A host that maps an image it did not write (a user's file, a
 * download) calls lexo_CheckImage(LEXO_CHECK_LAYOUT) with the mapping's
 * size before DctOpen, and gives scrambled images (facts.Scrambled 1) a
 * writable copy, since opening one unscrambles it in place.
 *
 * The check is its own library (CMake target lexo::check), so liblexo.so
 * keeps its one export. It needs no host instance: it never allocates more
 * than a small constant, never writes to the image, and reads images of
 * either byte order and character width, scrambled ones included.
 *
 * Plain C99 and C++ compatible.
 */
#ifndef LEXO_LEXO_CHECK_H
#define LEXO_LEXO_CHECK_H

#include <stdint.h>
#include <lexo/lexo.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What an image is; filled only when the check passes. */
typedef struct LexoImageFacts {
    uint64_t Size;       /* bytes the image occupies from its first byte, container and envelope included */
    uint32_t Scrambled;  /* 1: opening it unscrambles the buffer in place, so the buffer must be writable */
    uint32_t BigEndian;  /* 1: the dictionary data is big-endian */
    uint32_t CharWidth;  /* 2 or 4 */
    uint32_t OpensHere;  /* 1: this host's read-only open accepts its byte order and width */
} LexoImageFacts;

/* Called once per problem with one line of text, such as
 * "sub-dictionary 2, key "tomato", offset 0x1F30: data offset past the
 * data area". Offsets count from the image's first byte. The text is valid
 * only during the call. */
typedef void (*LexoCheckReport)(void* reportData, const char* problem);

/* Depths.
 * LEXO_CHECK_LAYOUT: every layer (container, sub-block, envelope, data
 *   size, header strings, sub-dictionary table, each record with its
 *   strings, offset tables, key area and data area) lies inside the one
 *   around it and inside size, and every check the read-only open makes
 *   holds (header words, versions, reserved word). An image that passes,
 *   with OpensHere 1, opens read-only in place without error, and no
 *   lookup, iteration, listing, info or text write-out of it reads outside
 *   size. The cost grows with the number of sub-dictionaries, not keys.
 * LEXO_CHECK_DEEP: also every key, offset and value: keys terminated,
 *   valid and strictly ascending once decoded, value lists that add up,
 *   counts that agree, entries valid for their representation, content and
 *   representation values known. An image that passes loads editable
 *   (mode 0) and reads the same loaded as in place. */
#define LEXO_CHECK_LAYOUT 0u
#define LEXO_CHECK_DEEP   1u

/* Checks the image in the size bytes at image; bytes after the image are
 * the host's business. Codes: LEXO_OK (facts filled when not null);
 * LEXO_E_CORRUPT_BUFFER (report, when not null, called once per problem);
 * LEXO_E_NULL_POINTER (image null); LEXO_E_INVALID_ARG (depth unknown).
 * Safe to call from any thread at any time. */
ResultCode lexo_CheckImage(const void* image, uint64_t size, uint32_t depth,
                           LexoImageFacts* facts, LexoCheckReport report, void* reportData);

#ifdef __cplusplus
}
#endif

#endif
