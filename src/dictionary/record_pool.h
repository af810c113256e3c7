// The record pool of an entry store: one growing byte array (a GrowArray of
// 1-byte elements) to which each entry is appended as one record. Records
// never move inside the pool and only their Next link is ever rewritten, so
// a record is named for its whole life by its byte offset. Offset 0 is
// reserved, so that 0 can mean "no record".
//
// A record at offset r (even):
//   r                      the key's 16-bit units and the terminating zero
//   next multiple of 4     u32 DataSize
//   right after it         DataSize bytes of data
//   next multiple of 4     u32 Next: the key's next record, 0 for its last
// The bytes skipped for alignment are never read. RecordPool_Layout and
// RecordPool_Parts are the only places that know this; everything that
// writes or reads a record goes through them.
#ifndef LEXO_DICTIONARY_RECORD_POOL_H
#define LEXO_DICTIONARY_RECORD_POOL_H

#include <lexo/lexo.h>
#include <string.h>

#include "dictionary/grow_array.h"

// What finding and walking hand back. The pointers lead into the pool and
// stay valid only until the next insertion into the store.
struct RecordRef {
    const LexoWChar* Key;
    const void* Data;
    uint32_t DataSize;
    uint32_t More;  // 1 when the key has a further record after this one
};

// Where the parts of a record lie, given its offset, its key's length in
// units (terminator not counted) and its data size. Counted in 64 bits so
// that an insertion sees a record that would end past 4 GiB.
struct RecordLayout {
    uint64_t SizeAt;  // the DataSize word; the data follows it
    uint64_t NextAt;  // the Next link
    uint64_t End;     // the first byte after the record
};

constexpr RecordLayout RecordPool_Layout(uint64_t record, uint64_t keyUnits, uint64_t dataSize) {
    const uint64_t sizeAt = (record + 2 * (keyUnits + 1) + 3) & ~uint64_t(3);
    const uint64_t nextAt = (sizeAt + 4 + dataSize + 3) & ~uint64_t(3);
    return {sizeAt, nextAt, nextAt + 4};
}

inline const LexoWChar* RecordPool_Key(const GrowArray* pool, uint32_t record) {
    return reinterpret_cast<const LexoWChar*>(static_cast<const char*>(pool->Data) + record);
}

// A stored record, decoded.
struct RecordParts {
    const LexoWChar* Key;
    const void* Data;
    uint32_t DataSize;
    uint32_t NextAt;  // pool offset of the Next link
};

inline RecordParts RecordPool_Parts(const GrowArray* pool, uint32_t record) {
    const char* bytes = static_cast<const char*>(pool->Data);
    const LexoWChar* key = RecordPool_Key(pool, record);
    uint32_t units = 0;
    while (key[units] != 0) ++units;
    const uint32_t sizeAt = uint32_t(RecordPool_Layout(record, units, 0).SizeAt);
    uint32_t size;
    memcpy(&size, bytes + sizeAt, sizeof size);
    const uint32_t nextAt = uint32_t(RecordPool_Layout(record, units, size).NextAt);
    return {key, bytes + sizeAt + 4, size, nextAt};
}

// The record's Next link (0 for the last record of its key).
inline uint32_t RecordPool_Next(const GrowArray* pool, uint32_t record) {
    uint32_t next;
    memcpy(&next, static_cast<const char*>(pool->Data) + RecordPool_Parts(pool, record).NextAt, sizeof next);
    return next;
}

// Fills Key, Data and DataSize of ref from the record and returns its Next link.
inline uint32_t RecordPool_Read(const GrowArray* pool, uint32_t record, RecordRef* ref) {
    const RecordParts parts = RecordPool_Parts(pool, record);
    uint32_t next;
    memcpy(&next, static_cast<const char*>(pool->Data) + parts.NextAt, sizeof next);
    ref->Key = parts.Key;
    ref->Data = parts.Data;
    ref->DataSize = parts.DataSize;
    return next;
}

// An empty pool; nothing is allocated yet.
void RecordPool_Init(GrowArray* pool, RsrcContext* rsrc, uint32_t growth);
// Takes offset 0 out of use: the pool's first allocation.
ResultCode RecordPool_ReserveOffsetZero(GrowArray* pool);
// RecordPool_Append when the pool must grow first (or the record cannot fit
// in 4 GiB).
ResultCode RecordPool_AppendGrowing(GrowArray* pool, const LexoWChar* key, const void* data, uint32_t dataSize,
                                    uint32_t* record);

// Appends a complete record with a zero Next link and reports its offset.
// LEXO_E_OUT_OF_MEMORY when it does not fit in 4 GiB or the pool cannot
// grow; bytes appended before a failure stay behind as dead bytes. data may
// lie inside the pool itself (a record found earlier). Inline, because most
// records fit in the room the last growth step left and every insertion
// comes here.
inline ResultCode RecordPool_Append(GrowArray* pool, const LexoWChar* key, const void* data, uint32_t dataSize,
                                    uint32_t* record) {
    uint32_t units = 0;
    while (key[units] != 0) ++units;
    const uint64_t r = (uint64_t(pool->Count) + 1) & ~uint64_t(1);
    const RecordLayout at = RecordPool_Layout(r, units, dataSize);
    if (at.End > pool->Capacity) return RecordPool_AppendGrowing(pool, key, data, dataSize, record);
    char* bytes = static_cast<char*>(pool->Data);
    const uint32_t zero = 0;
    memcpy(bytes + r, key, 2 * (size_t(units) + 1));
    memcpy(bytes + at.SizeAt, &dataSize, sizeof dataSize);
    if (dataSize != 0) memcpy(bytes + at.SizeAt + 4, data, dataSize);
    memcpy(bytes + at.NextAt, &zero, sizeof zero);
    pool->Count = uint32_t(at.End);
    *record = uint32_t(r);
    return LEXO_OK;
}

// Chains record after previous, the key's last record so far.
inline void RecordPool_Link(GrowArray* pool, uint32_t previous, uint32_t record) {
    memcpy(static_cast<char*>(pool->Data) + RecordPool_Parts(pool, previous).NextAt, &record, sizeof record);
}

#endif
