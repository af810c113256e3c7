// The dictionary record as the library sees it. One record per dictionary
// handle; its Kind, fixed at open, decides every dispatch.
#ifndef LEXO_DICTIONARY_DCT_H
#define LEXO_DICTIONARY_DCT_H

#include <atomic>

#include <lexo/lexo.h>
#include "foundation/handles.h"

constexpr uint32_t DCT_KIND_EDITABLE = 0;
constexpr uint32_t DCT_KIND_READONLY = 1;

struct Dct {
    const LexoWChar* Name;         // editable: own heap copy; read-only: into the image; or null
    const LexoWChar* Description;
    const LexoWChar* ExtraInfo;
    uint32_t KeyCount;             // distinct keys; a key in several sub-dictionaries counts once
    uint32_t EntryCount;           // entries over all sub-dictionaries
    uint32_t Kind;                 // DCT_KIND_EDITABLE or DCT_KIND_READONLY
    HostInstance Instance;
    RsrcContext* Rsrc;             // every allocation for this dictionary uses its heap
    int32_t RegisterCount;         // managers holding the dictionary (changed atomically under a shared hold)
    uint32_t IterCount;            // iterators open on it (changed atomically under a shared hold)
    uint32_t Enveloped;
    LockRecord Lock;
    uint32_t NotifyResult;         // value the last host callback returned (read and written atomically)
    void* SubDcts;                 // SubDct* (editable) or SubDctView* (read-only)
    LexoNotify Notify;             // editable only
    void* NotifyData;
};

// The counters that iterators and managers change under a shared hold (so
// that they work from inside a reading operation, such as the text writer
// opening its iterator) and the callback result that shared holders write:
// every access is atomic. Whoever holds the dictionary exclusively sees
// them settled.
inline uint32_t Dct_IterCount(Dct* dct) { return std::atomic_ref<uint32_t>(dct->IterCount).load(); }
inline void Dct_AddIters(Dct* dct, int32_t delta) {
    std::atomic_ref<uint32_t>(dct->IterCount).fetch_add(static_cast<uint32_t>(delta));
}
inline int32_t Dct_RegisterCount(Dct* dct) { return std::atomic_ref<int32_t>(dct->RegisterCount).load(); }
inline void Dct_AddRegistrations(Dct* dct, int32_t delta) {
    std::atomic_ref<int32_t>(dct->RegisterCount).fetch_add(delta);
}
inline uint32_t Dct_NotifyResult(Dct* dct) { return std::atomic_ref<uint32_t>(dct->NotifyResult).load(); }
inline void Dct_SetNotifyResult(Dct* dct, uint32_t value) {
    std::atomic_ref<uint32_t>(dct->NotifyResult).store(value);
}

// Checks a dictionary handle without a lock and without reading the record;
// yields the dictionary's Kind (bound to the handle at open).
ResultCode Dct_Check(SafeHandle handle, uint32_t* kind);

// A hold on a dictionary: its lock in the given mode, and its record.
class DctHold : public Hold<Dct> {
public:
    DctHold(SafeHandle handle, HoldMode mode) : Hold<Dct>(handle, LEXO_TAG_DCT, mode) {}
};

#endif
