// The layers around the dictionary data of a binary image (block container,
// envelope), the header test, and the writer and loader entry points.
//
// An image is, outermost first: a type-64 block whose sub-block 256 holds
// the rest; optionally the envelope ("_QVS", length, scrambled payload);
// the dictionary data. Opening removes the layers that are present.
//
// Nothing in an image is trusted. lexo_DctOpen receives no size, so the
// bound is what the image declares, and each layer must fit in the one
// around it: the container's sub-block inside the container, the envelope
// or the dictionary data inside the sub-block, the dictionary data inside
// the envelope. A layer that does not fit is refused before anything
// inside it is read (or unscrambled).
#ifndef LEXO_BINARY_IMAGE_H
#define LEXO_BINARY_IMAGE_H

#include <lexo/lexo.h>
#include "binary/image_format.h"
#include "dictionary/dct.h"

void Image_Scramble(unsigned char* payload, uint32_t size);
void Image_Unscramble(unsigned char* payload, uint32_t size);

// Moves *image past a type-64 container to the data of its sub-block 256;
// any other block type leaves it. LEXO_E_FAILED for a bad container (null
// image, incompatible version, no sub-block 256 inside the block, a failed
// Destroy); LEXO_E_CORRUPT_BUFFER when what sub-block 256 holds declares
// more bytes than the sub-block has.
ResultCode UnwrapImage(void* heap, void** image);
// Skips (and, when scrambled, first unscrambles in place and marks "-QVS")
// an envelope; *enveloped = 1 when there was one, else 0.
// LEXO_E_CORRUPT_BUFFER when the envelope cannot hold the dictionary data
// it carries (length below a dictionary header, a header that fails
// CheckImageHeader, or a data size beyond the length): a scrambled payload
// is then left untouched. Otherwise LEXO_OK.
ResultCode OpenEnvelope(void** image, uint32_t* enveloped);
// Format version 3..5, reserved word 0, format byte 0 or native, and a data
// size that holds at least the header itself (word 2 is read only once the
// data size shows it is there). LEXO_OK or LEXO_E_CORRUPT_BUFFER.
ResultCode CheckImageHeader(const void* data);
uint32_t NativeFormatByte();

// The binary writer (slot 22) for an editable dictionary: buffer null
// measures (*size becomes the image size); otherwise *size is the capacity
// on entry and the image size on return. Called under the dictionary's lock.
// LEXO_E_FAILED for container failures (capacity below 32 bytes) and for a
// value of a multi-valued key above 65535 bytes, which the image cannot
// state; LEXO_E_NO_BYTESWAP; the memory block's failure when the buffer is
// too small; the store walk's failures.
ResultCode WriteBinaryImage(Dct* dct, void* buffer, uint32_t* size, uint32_t flags);

// Wide text in the image's character width (copier: size bytes of output
// from 2-byte source units) and byte order (swapper: reverses each unit of
// a byte range).
using WideCopier = void (*)(void* dst, const void* src, uint32_t size);
using WideSwapper = void (*)(void* p, uint32_t size);
struct SubDct;
// One sub-dictionary block at the memory block's position.
ResultCode WriteSubDctBlock(SubDct* subDct, Memblock* block, uint32_t swap, uint32_t width, WideCopier copier,
                            WideSwapper swapper);

// Fills an empty editable dictionary from the dictionary data, reading
// only the data size its header states. On failure the caller destroys the
// dictionary, which is consistent at every failure point. Failures:
// LEXO_E_CORRUPT_BUFFER (header test; keys out of place, out of order or
// unterminated; values that do not fit their key's bounds), the memory
// block's failure for a read past the data size (also for a string whose
// terminator is not within it), LEXO_E_OUT_OF_MEMORY.
ResultCode LoadImage(Dct* dct, const void* data);
// One sub-dictionary block at the memory block's position; capacity is the
// data size the memory block was set over; unit the value alignment.
ResultCode LoadSubDctBlock(SubDct* subDct, Memblock* block, uint32_t capacity, RsrcContext* rsrc, uint32_t unit);

#endif
