// Handles, validation and locking, the part shared by every record that
// crosses the boundary. Every slot validates its handles, checks its
// arguments, then holds the object's lock through a LockScope so that every
// return path releases it. Each record's own validator sits beside the
// record (Dct_Validate, DctIter_Validate, DctMgr_Validate).
#ifndef LEXO_FOUNDATION_HANDLES_H
#define LEXO_FOUNDATION_HANDLES_H

#include <lexo/lexo.h>
#include "foundation/result_codes.h"

// The shared validation sequence: host handle check, host lock check, then
// the resource context's magic. Yields the record; the result is the lock
// check's success value. Takes no lock.
template <typename Record>
ResultCode Handle_Validate(SafeHandle handle, uint32_t tag, Record** record) {
    ResultCode rc = safeh_HandleCheck(handle.Pointer, handle.Tag, tag, sizeof(Record));
    if (Lexo_Failed(rc)) return rc;
    Record* r = static_cast<Record*>(handle.Pointer);
    rc = srvspi_SecValidate(r->Lock, tag);
    if (Lexo_Failed(rc)) return rc;
    if (r->Rsrc == nullptr || r->Rsrc->Magic != SVCBASE_RSRC_MAGIC) return LEXO_E_INVALID_RESOURCE;
    *record = r;
    return rc;
}

inline SafeHandle Handle_Null() {
    SafeHandle h;
    return *safeh_GetNullHandle(&h);
}

// Holds a host lock for a scope. The record is copied, so the scope stays
// valid when the object that held the record is freed inside it (the
// destruction sequence unlocks its copy).
class LockScope {
public:
    explicit LockScope(const LockRecord& lock) : lock_(lock), rc_(srvspi_SecLock(lock)), held_(Lexo_Succeeded(rc_)) {}
    ~LockScope() {
        if (held_) srvspi_SecUnlock(lock_);
    }
    LockScope(const LockScope&) = delete;
    LockScope& operator=(const LockScope&) = delete;

    bool Held() const { return held_; }
    // The lock call's result: a failure means the scope holds nothing.
    ResultCode Result() const { return rc_; }
    // Releases now and returns the unlock's result (for operations whose
    // last step's result is their own).
    ResultCode Release() {
        if (!held_) return rc_;
        held_ = false;
        return srvspi_SecUnlock(lock_);
    }
    // Hands the lock over to the caller without unlocking (close sequences).
    void Dismiss() { held_ = false; }

private:
    LockRecord lock_;
    ResultCode rc_;
    bool held_;
};

#endif
