// The layers around the dictionary data of a binary image (block container,
// envelope), the header test, and the writer and loader entry points.
#ifndef LEXO_BINARY_IMAGE_H
#define LEXO_BINARY_IMAGE_H

#include <lexo/lexo.h>
#include "dictionary/dct.h"

// Moves *image past a type-64 container to the data of its sub-block 256;
// any other block type leaves it. LEXO_E_FAILED for a bad container.
ResultCode UnwrapImage(void* heap, void** image);
// Skips (and, when scrambled, first unscrambles in place) an envelope.
ResultCode OpenEnvelope(void** image, uint32_t* enveloped);
// Format version 3..5, reserved word 0, format byte 0 or native.
ResultCode CheckImageHeader(const void* data);
uint32_t NativeFormatByte();

// The binary writer (slot 22) for an editable dictionary.
ResultCode WriteBinaryImage(Dct* dct, void* buffer, uint32_t* size, uint32_t flags);
// Fills an empty editable dictionary from the dictionary data.
ResultCode LoadImage(Dct* dct, const void* data);

#endif
