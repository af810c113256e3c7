// A growing array of fixed-size elements on an instance heap: the record
// pool of an entry store (1-byte elements) and node stacks (u32 elements).
#ifndef LEXO_DICTIONARY_GROW_ARRAY_H
#define LEXO_DICTIONARY_GROW_ARRAY_H

#include <lexo/lexo.h>

struct GrowArray {
    uint32_t Count;     // elements in use
    void* Data;         // null while nothing was ever stored
    uint32_t Growth;    // growth step in elements
    uint32_t Capacity;  // elements allocated
    uint32_t ElemSize;  // bytes per element
    RsrcContext* Rsrc;  // whose heap holds Data
};

// How far an array of capacity elements grows next: from a small first
// block it doubles until it reaches its growth step, and then goes on by
// that step. A store that never holds much so never costs a whole step,
// while a large one still grows in the steps it was given. A step of 0
// counts as 1.
inline uint64_t GrowArray_Step(uint64_t capacity, uint32_t growth, uint32_t first) {
    const uint64_t step = growth ? growth : 1;
    const uint64_t ramp = capacity > first ? capacity : first;
    return ramp < step ? ramp : step;
}
// First block of a growing array, in elements (the ramp's start).
constexpr uint32_t GROW_ARRAY_FIRST = 64;

void GrowArray_Init(GrowArray* array, RsrcContext* rsrc, uint32_t elemSize, uint32_t growth);
// Appends one element; newCount may be null.
ResultCode GrowArray_Push(GrowArray* array, const void* element, uint32_t* newCount);
// Appends n elements at Count rounded up to align; start may be null.
ResultCode GrowArray_Append(GrowArray* array, const void* source, uint32_t n, uint32_t align, uint32_t* start);
// LEXO_E_INVALID_ARG when index is not below Count.
ResultCode GrowArray_RemoveAt(GrowArray* array, uint32_t index);
// Makes room for at least n elements in all (no change of Count).
ResultCode GrowArray_Reserve(GrowArray* array, uint32_t n);
void GrowArray_Free(GrowArray* array);

#endif
