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
#include "dictionary/dct.h"

constexpr uint32_t IMAGE_CONTAINER_TYPE = 64;
constexpr uint32_t IMAGE_CONTAINER_VERSION = 0x00010000u;
constexpr uint32_t IMAGE_CONTAINER_ALIGNMENT = 4;
constexpr uint32_t IMAGE_SUB_BLOCK_ID = 256;
// Container header and the one sub-block header: where the image starts.
constexpr uint32_t IMAGE_CONTAINER_SIZE = 32;
constexpr uint32_t ENVELOPE_HEADER_SIZE = 8;
constexpr char ENVELOPE_MAGIC_SCRAMBLED[4] = {'_', 'Q', 'V', 'S'};
constexpr char ENVELOPE_MAGIC_OPEN[4] = {'-', 'Q', 'V', 'S'};

constexpr uint32_t IMAGE_HEADER_SIZE = 24;   // six u32 words
constexpr uint32_t IMAGE_FORMAT_VERSION = 5; // written; 3, 4 and 5 are read
constexpr uint32_t IMAGE_RECORD_SIZE = 48;   // sub-dictionary record: twelve u32 words
constexpr unsigned char IMAGE_FILL_BYTE = 0xAA;

// Format byte: bits 0-1 byte order, bits 2-3 character width.
constexpr uint32_t FORMAT_LITTLE_ENDIAN = 1;
constexpr uint32_t FORMAT_BIG_ENDIAN = 2;
constexpr uint32_t FORMAT_CHAR2 = 4;
constexpr uint32_t FORMAT_CHAR4 = 8;

// Key encoding word of a sub-dictionary record.
constexpr uint32_t KEYS_UTF8 = 0;
constexpr uint32_t KEYS_WIDE_LE = 1;
constexpr uint32_t KEYS_WIDE_BE = 2;

// The envelope's running key: it starts at SCRAMBLE_START and advances by
// SCRAMBLE_STEP (mod 256) after each payload byte; scrambling adds it,
// unscrambling subtracts it. The step is odd, so the key runs through all
// 256 values before it repeats. Part of the format: never change them.
constexpr uint8_t SCRAMBLE_START = 0x5D;
constexpr uint8_t SCRAMBLE_STEP = 0x3B;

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
