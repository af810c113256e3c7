// Handles, validation and holds, the part shared by every record that
// crosses the boundary. A handle is the host's: it names the object's lock
// slot, never the record, so a stale handle can be refused without reading
// freed memory. Every slot checks its handles (Handle_Check: no lock, no
// write), checks its arguments, then takes a Hold, which checks the handle
// again and takes the object's lock in one step and yields the record; the
// record is reached only through a Hold and only while it is held. A close
// takes the hold Sole, revokes the handle, and only then frees the record.
// Each record's own check sits beside the record (Dct_Check, DctIter_Check,
// DctMgr_Check).
#ifndef LEXO_FOUNDATION_HANDLES_H
#define LEXO_FOUNDATION_HANDLES_H

#include <lexo/lexo.h>
#include "foundation/result_codes.h"

// Modes of a hold: Shared for operations that only read the object,
// Exclusive for those that change it, Sole for closes (refused when the
// calling thread holds the object already, i.e. from inside a callback of
// an operation on it).
enum class HoldMode : uint32_t {
    Shared = SVCBASE_HOLD_SHARED,
    Exclusive = SVCBASE_HOLD_EXCLUSIVE,
    Sole = SVCBASE_HOLD_SOLE,
};

// The shared check: the host's check of the handle and its tag, then the
// magic of the instance the object was made for. Yields the word bound at
// issue (null allowed), which never changes while the handle lives.
inline ResultCode Handle_Check(SafeHandle handle, uint32_t tag, uint32_t* word) {
    RsrcContext* ctx = nullptr;
    ResultCode rc = svcbase_HandleCheck(handle, tag, word, &ctx);
    if (Lexo_Failed(rc)) return rc;
    if (ctx == nullptr || ctx->Magic != SVCBASE_RSRC_MAGIC) return LEXO_E_INVALID_RESOURCE;
    return rc;
}

// Makes the handle of a record whose lock is open; word is what
// Handle_Check yields for it.
inline ResultCode Handle_Issue(const LockRecord& lock, void* record, uint32_t word, SafeHandle* handle) {
    return svcbase_HandleIssue(lock, record, word, handle);
}

inline SafeHandle Handle_Null() {
    SafeHandle h;
    return *safeh_GetNullHandle(&h);
}

// Holds an object's lock for a scope and yields its record. Every return
// path releases the hold.
template <typename Record>
class Hold {
public:
    Hold(SafeHandle handle, uint32_t tag, HoldMode mode) : handle_(handle) {
        void* object = nullptr;
        rc_ = svcbase_HandleAcquire(handle, tag, static_cast<uint32_t>(mode), &object);
        held_ = Lexo_Succeeded(rc_);
        record_ = held_ ? static_cast<Record*>(object) : nullptr;
    }
    ~Hold() {
        if (held_) svcbase_HandleRelease(handle_);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    bool Held() const { return held_; }
    // The acquisition's result: a failure means the hold has nothing.
    ResultCode Result() const { return rc_; }
    Record* operator->() const { return record_; }
    Record* Get() const { return record_; }
    // Releases now and returns the release's result (for operations whose
    // last step's result is their own).
    ResultCode Release() {
        if (!held_) return rc_;
        held_ = false;
        return svcbase_HandleRelease(handle_);
    }
    // Ends the handle's life (the hold must be exclusive): from here on no
    // thread reaches the record through the handle, so the caller may free
    // it. The record pointer stays with the caller.
    ResultCode Revoke() {
        if (!held_) return rc_;
        held_ = false;
        return svcbase_HandleRevoke(handle_);
    }

private:
    SafeHandle handle_;
    ResultCode rc_;
    bool held_;
    Record* record_;
};

#endif
