// The dictionary manager: an ordered list of registered dictionary handles
// that one lookup searches front to back. The manager does not own its
// dictionaries; it counts itself in each one's RegisterCount, which keeps
// the dictionary from being closed while registered.
//
// Lock order is always manager, then dictionary: add, remove and close
// change RegisterCount under the dictionary's lock while holding the
// manager's, and lookup holds the manager's while each dictionary's lookup
// takes that dictionary's.
#include "manager/dct_mgr.h"

#include "dctops/dct_ops.h"
#include "dictionary/dct.h"
#include "foundation/handles.h"

ResultCode DctMgr_Validate(SafeHandle handle, DctMgr** mgr) { return Handle_Validate(handle, LEXO_TAG_MGR, mgr); }

namespace {

Registration* DctMgr_Find(DctMgr* mgr, SafeHandle dct, Registration** prev) {
    Registration* before = nullptr;
    for (Registration* r = mgr->First; r != nullptr; before = r, r = r->Next) {
        if (safeh_HandlesEqual(r->Handle, dct)) {
            if (prev != nullptr) *prev = before;
            return r;
        }
    }
    return nullptr;
}

void DctMgr_Unlink(DctMgr* mgr, Registration* reg, Registration* prev) {
    if (prev == nullptr)
        mgr->First = reg->Next;
    else
        prev->Next = reg->Next;
}

// The manager handle first, then the dictionary handle, before any lock:
// a bad handle of either kind changes nothing.
ResultCode DctMgr_ValidatePair(SafeHandle mgrHandle, SafeHandle dctHandle, DctMgr** mgr, Dct** dct) {
    ResultCode rc = DctMgr_Validate(mgrHandle, mgr);
    if (Lexo_Failed(rc)) return rc;
    return Dct_Validate(dctHandle, dct);
}

}  // namespace

ResultCode lexo_DctMgrOpen(HostInstance instance, SafeHandle* mgr) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    if (mgr == nullptr) return LEXO_E_NULL_POINTER;
    *mgr = Handle_Null();

    auto* record = static_cast<DctMgr*>(heap_Calloc(rsrc->Heap, 1, sizeof(DctMgr)));
    if (record == nullptr) return LEXO_E_OUT_OF_MEMORY;
    record->Rsrc = rsrc;
    rc = srvspi_SecOpen(instance, LEXO_TAG_MGR, &record->Lock);
    if (Lexo_Failed(rc)) {
        heap_Free(rsrc->Heap, record);
        return rc;
    }
    mgr->Pointer = record;
    mgr->Tag = LEXO_TAG_MGR;
    return rc;
}

// Takes the manager's lock, unlike a close that would drop it unheld, so a
// close cannot run into an add or a lookup in progress; each decrement takes
// the dictionary's lock, as every other change of RegisterCount does. A
// registration that cannot be released stops the close with the manager
// still open, holding what is left, instead of leaving dictionaries counted
// by a manager that no longer exists.
ResultCode lexo_DctMgrClose(SafeHandle mgrHandle) {
    DctMgr* mgr = nullptr;
    ResultCode rc = DctMgr_Validate(mgrHandle, &mgr);
    if (Lexo_Failed(rc)) return rc;
    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();

    // From the last registration to the first.
    while (mgr->First != nullptr) {
        Registration* prev = nullptr;
        Registration* last = mgr->First;
        while (last->Next != nullptr) {
            prev = last;
            last = last->Next;
        }
        Dct* dct = nullptr;
        rc = Dct_Validate(last->Handle, &dct);
        if (Lexo_Failed(rc)) return rc;
        {
            LockScope dctLock(dct->Lock);
            if (!dctLock.Held()) return dctLock.Result();
            if (dct->RegisterCount <= 0) return LEXO_E_REGISTER_COUNT;
            dct->RegisterCount -= 1;
        }
        DctMgr_Unlink(mgr, last, prev);
        heap_Free(mgr->Rsrc->Heap, last);
    }

    LockRecord copy = mgr->Lock;
    lock.Dismiss();
    heap_Free(mgr->Rsrc->Heap, mgr);
    srvspi_SecUnlock(copy);
    srvspi_SecClose(&copy);
    return rc;
}

ResultCode lexo_DctMgrAdd(SafeHandle mgrHandle, SafeHandle dctHandle, uint32_t atFront) {
    DctMgr* mgr = nullptr;
    Dct* dct = nullptr;
    ResultCode rc = DctMgr_ValidatePair(mgrHandle, dctHandle, &mgr, &dct);
    if (Lexo_Failed(rc)) return rc;

    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();
    Registration* tail = nullptr;
    for (Registration* r = mgr->First; r != nullptr; r = r->Next) {
        if (safeh_HandlesEqual(r->Handle, dctHandle)) return LEXO_E_ALREADY_REGISTERED;
        tail = r;
    }

    auto* reg = static_cast<Registration*>(heap_Calloc(mgr->Rsrc->Heap, 1, sizeof(Registration)));
    if (reg == nullptr) return LEXO_E_OUT_OF_MEMORY;
    reg->Handle = dctHandle;
    Registration* prev = nullptr;
    if (mgr->First == nullptr || atFront != 0) {
        reg->Next = mgr->First;
        mgr->First = reg;
    } else {
        tail->Next = reg;
        prev = tail;
    }

    LockScope dctLock(dct->Lock);
    if (!dctLock.Held()) {
        // Not counted, so not registered either.
        DctMgr_Unlink(mgr, reg, prev);
        heap_Free(mgr->Rsrc->Heap, reg);
        return dctLock.Result();
    }
    dct->RegisterCount += 1;
    return dctLock.Release();
}

// Takes the dictionary's lock before unlinking, so that a lock failure
// leaves the registration and the count as they were.
ResultCode lexo_DctMgrRemove(SafeHandle mgrHandle, SafeHandle dctHandle) {
    DctMgr* mgr = nullptr;
    Dct* dct = nullptr;
    ResultCode rc = DctMgr_ValidatePair(mgrHandle, dctHandle, &mgr, &dct);
    if (Lexo_Failed(rc)) return rc;

    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();
    Registration* prev = nullptr;
    Registration* reg = DctMgr_Find(mgr, dctHandle, &prev);
    if (reg == nullptr) return LEXO_E_NOT_REGISTERED;

    LockScope dctLock(dct->Lock);
    if (!dctLock.Held()) return dctLock.Result();
    DctMgr_Unlink(mgr, reg, prev);
    heap_Free(mgr->Rsrc->Heap, reg);
    dct->RegisterCount -= 1;
    return dctLock.Release();
}

ResultCode lexo_DctMgrGetList(SafeHandle mgrHandle, SafeHandle* handles, uint32_t* count) {
    DctMgr* mgr = nullptr;
    ResultCode rc = DctMgr_Validate(mgrHandle, &mgr);
    if (Lexo_Failed(rc)) return rc;
    if (count == nullptr) return LEXO_E_NULL_POINTER;

    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();
    uint32_t n = 0;
    for (Registration* r = mgr->First; r != nullptr; r = r->Next) ++n;
    if (handles != nullptr) {
        if (n > *count) return LEXO_E_BUFFER_TOO_SMALL;
        uint32_t i = 0;
        for (Registration* r = mgr->First; r != nullptr; r = r->Next) handles[i++] = r->Handle;
    }
    *count = n;
    return lock.Result();
}

ResultCode lexo_DctMgrMoveToTop(SafeHandle mgrHandle, SafeHandle dctHandle) {
    DctMgr* mgr = nullptr;
    Dct* dct = nullptr;
    ResultCode rc = DctMgr_ValidatePair(mgrHandle, dctHandle, &mgr, &dct);
    if (Lexo_Failed(rc)) return rc;

    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();
    Registration* prev = nullptr;
    Registration* reg = DctMgr_Find(mgr, dctHandle, &prev);
    if (reg == nullptr) return LEXO_E_NOT_REGISTERED;
    if (prev != nullptr) {
        prev->Next = reg->Next;
        reg->Next = mgr->First;
        mgr->First = reg;
    }
    return lock.Result();
}

ResultCode lexo_DctMgrLookup(SafeHandle mgrHandle, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                             uint32_t* count, SafeHandle* dct) {
    DctMgr* mgr = nullptr;
    ResultCode rc = DctMgr_Validate(mgrHandle, &mgr);
    if (Lexo_Failed(rc)) return rc;
    if (key == nullptr || entries == nullptr || count == nullptr || dct == nullptr) return LEXO_E_NULL_POINTER;

    LockScope lock(mgr->Lock);
    if (!lock.Held()) return lock.Result();
    for (Registration* r = mgr->First; r != nullptr; r = r->Next) {
        DctEntry* found = nullptr;
        uint32_t n = 0;
        rc = lexo_DctLookup(r->Handle, key, filter, &found, &n);
        if (Lexo_Failed(rc)) {
            if (rc == LEXO_E_NOT_FOUND) continue;
            return rc;
        }
        if (n == 0) continue;
        *entries = found;
        *count = n;
        *dct = r->Handle;
        return rc;
    }
    *entries = nullptr;
    *count = 0;
    *dct = Handle_Null();
    return LEXO_E_NOT_FOUND;
}
