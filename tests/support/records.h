// Test support: the record behind a live handle, for tests that look inside
// an object. A handle is opaque (it names the object's lock slot), so the
// record is asked of the host layer; the brief hold ends at once, which is
// sound only in a test that owns the object on one thread.
#ifndef LEXO_TESTS_SUPPORT_RECORDS_H
#define LEXO_TESTS_SUPPORT_RECORDS_H

#include <lexo/lexo.h>

#include "dictionary/dct.h"

template <typename Record>
Record* RecordOf(SafeHandle handle, uint32_t tag) {
    void* object = nullptr;
    if ((svcbase_HandleAcquire(handle, tag, SVCBASE_HOLD_SHARED, &object) & 0x80000000u) != 0) return nullptr;
    svcbase_HandleRelease(handle);
    return static_cast<Record*>(object);
}

inline Dct* DctRecord(SafeHandle handle) { return RecordOf<Dct>(handle, LEXO_TAG_DCT); }

#endif
