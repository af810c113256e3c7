// Byte-order helpers shared by the block framework, the image writer and
// the text reader and writer.
#ifndef LEXO_BINARY_BYTE_ORDER_H
#define LEXO_BINARY_BYTE_ORDER_H

#include <stdint.h>

// 1 when the host stores integers least significant byte first, else 0.
uint32_t HostIsLittleEndian();
// Reverses length bytes in place; on one 2- or 4-byte value it swaps that
// value's byte order.
void ReverseBytes(void* pointer, uint32_t length);
// Reverses the bytes of each of count consecutive units of width bytes;
// width 1 (or 0) changes nothing.
void SwapUnits(void* pointer, uint32_t count, uint32_t width);

constexpr uint16_t ByteSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
constexpr uint32_t ByteSwap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

#endif
