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
