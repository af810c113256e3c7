// The dictionary manager: an ordered list of registered dictionary handles
// that one lookup searches front to back. The manager does not own its
// dictionaries; it counts itself in each one's RegisterCount, which keeps
// the dictionary from being closed while registered.
//
// Lock order is always manager, then dictionary: add, remove and close
// change RegisterCount (atomically, under a shared hold of the dictionary)
// while holding the manager, and lookup holds the manager shared while each
// dictionary's lookup holds that dictionary shared.
#include "manager/dct_mgr.h"

#include "dctops/dct_ops.h"
#include "dictionary/dct.h"
#include "foundation/handles.h"

ResultCode DctMgr_Check(SafeHandle handle) { return Handle_Check(handle, LEXO_TAG_MGR, nullptr); }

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
ResultCode DctMgr_CheckPair(SafeHandle mgrHandle, SafeHandle dctHandle) {
    ResultCode rc = DctMgr_Check(mgrHandle);
    if (Lexo_Failed(rc)) return rc;
    return Dct_Check(dctHandle, nullptr);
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
    SafeHandle handle;
    ResultCode issued = Handle_Issue(record->Lock, record, 0, &handle);
    if (Lexo_Failed(issued)) {
        LockRecord lock = record->Lock;
        srvspi_SecClose(&lock);
        heap_Free(rsrc->Heap, record);
        return issued;
    }
    *mgr = handle;
    return rc;
}

// Takes the manager Sole, unlike a close that would drop it unheld, so a
// close cannot run into an add or a lookup in progress (it waits for them);
// each decrement holds the dictionary, as every other change of
// RegisterCount does. A registration that cannot be released stops the
// close with the manager still open, holding what is left, instead of
// leaving dictionaries counted by a manager that no longer exists.
ResultCode lexo_DctMgrClose(SafeHandle mgrHandle) {
    ResultCode rc = DctMgr_Check(mgrHandle);
    if (Lexo_Failed(rc)) return rc;
    DctMgrHold hold(mgrHandle, HoldMode::Sole);
    if (!hold.Held()) return hold.Result();
    DctMgr* mgr = hold.Get();

    // From the last registration to the first.
    while (mgr->First != nullptr) {
        Registration* prev = nullptr;
        Registration* last = mgr->First;
        while (last->Next != nullptr) {
            prev = last;
            last = last->Next;
        }
        rc = Dct_Check(last->Handle, nullptr);
        if (Lexo_Failed(rc)) return rc;
        {
            DctHold dctHold(last->Handle, HoldMode::Shared);
            if (!dctHold.Held()) return dctHold.Result();
            if (Dct_RegisterCount(dctHold.Get()) <= 0) return LEXO_E_REGISTER_COUNT;
            Dct_AddRegistrations(dctHold.Get(), -1);
        }
        DctMgr_Unlink(mgr, last, prev);
        heap_Free(mgr->Rsrc->Heap, last);
    }

    hold.Revoke();
    heap_Free(mgr->Rsrc->Heap, mgr);
    return rc;
}

ResultCode lexo_DctMgrAdd(SafeHandle mgrHandle, SafeHandle dctHandle, uint32_t atFront) {
    ResultCode rc = DctMgr_CheckPair(mgrHandle, dctHandle);
    if (Lexo_Failed(rc)) return rc;

    DctMgrHold hold(mgrHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctMgr* mgr = hold.Get();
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

    DctHold dctHold(dctHandle, HoldMode::Shared);
    if (!dctHold.Held()) {
        // Not counted, so not registered either.
        DctMgr_Unlink(mgr, reg, prev);
        heap_Free(mgr->Rsrc->Heap, reg);
        return dctHold.Result();
    }
    Dct_AddRegistrations(dctHold.Get(), 1);
    return dctHold.Release();
}

// Holds the dictionary before unlinking, so that a refused hold leaves the
// registration and the count as they were.
ResultCode lexo_DctMgrRemove(SafeHandle mgrHandle, SafeHandle dctHandle) {
    ResultCode rc = DctMgr_CheckPair(mgrHandle, dctHandle);
    if (Lexo_Failed(rc)) return rc;

    DctMgrHold hold(mgrHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctMgr* mgr = hold.Get();
    Registration* prev = nullptr;
    Registration* reg = DctMgr_Find(mgr, dctHandle, &prev);
    if (reg == nullptr) return LEXO_E_NOT_REGISTERED;

    DctHold dctHold(dctHandle, HoldMode::Shared);
    if (!dctHold.Held()) return dctHold.Result();
    DctMgr_Unlink(mgr, reg, prev);
    heap_Free(mgr->Rsrc->Heap, reg);
    Dct_AddRegistrations(dctHold.Get(), -1);
    return dctHold.Release();
}

ResultCode lexo_DctMgrGetList(SafeHandle mgrHandle, SafeHandle* handles, uint32_t* count) {
    ResultCode rc = DctMgr_Check(mgrHandle);
    if (Lexo_Failed(rc)) return rc;
    if (count == nullptr) return LEXO_E_NULL_POINTER;

    DctMgrHold hold(mgrHandle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    uint32_t n = 0;
    for (Registration* r = hold->First; r != nullptr; r = r->Next) ++n;
    if (handles != nullptr) {
        if (n > *count) return LEXO_E_BUFFER_TOO_SMALL;
        uint32_t i = 0;
        for (Registration* r = hold->First; r != nullptr; r = r->Next) handles[i++] = r->Handle;
    }
    *count = n;
    return hold.Result();
}

ResultCode lexo_DctMgrMoveToTop(SafeHandle mgrHandle, SafeHandle dctHandle) {
    ResultCode rc = DctMgr_CheckPair(mgrHandle, dctHandle);
    if (Lexo_Failed(rc)) return rc;

    DctMgrHold hold(mgrHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctMgr* mgr = hold.Get();
    Registration* prev = nullptr;
    Registration* reg = DctMgr_Find(mgr, dctHandle, &prev);
    if (reg == nullptr) return LEXO_E_NOT_REGISTERED;
    if (prev != nullptr) {
        prev->Next = reg->Next;
        reg->Next = mgr->First;
        mgr->First = reg;
    }
    return hold.Result();
}

ResultCode lexo_DctMgrLookup(SafeHandle mgrHandle, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                             uint32_t* count, SafeHandle* dct) {
    ResultCode rc = DctMgr_Check(mgrHandle);
    if (Lexo_Failed(rc)) return rc;
    if (key == nullptr || entries == nullptr || count == nullptr || dct == nullptr) return LEXO_E_NULL_POINTER;

    DctMgrHold hold(mgrHandle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    for (Registration* r = hold->First; r != nullptr; r = r->Next) {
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
