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

// The binary writer (slot 22) for an editable dictionary.
ResultCode WriteBinaryImage(Dct* dct, void* buffer, uint32_t* size, uint32_t flags);
// Fills an empty editable dictionary from the dictionary data.
ResultCode LoadImage(Dct* dct, const void* data);

#endif
