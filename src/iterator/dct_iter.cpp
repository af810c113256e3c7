// The iterator slots: validation, the iterator's lock, the dictionary's
// IterCount, and dispatch to the variant of the dictionary's Kind.
//
// Lock order is iterator, then dictionary: close changes IterCount under the
// dictionary's lock while holding the iterator's. Open takes the dictionary's
// lock alone, before the iterator exists. Get, next and reset take no
// dictionary lock at all (see dct_iter.h).
#include "iterator/dct_iter.h"

#include "dctops/dct_ops.h"
#include "foundation/handles.h"

namespace {

// The kind is copied at open: Kind never changes, and the variant can be
// chosen without reading the dictionary.
bool Iter_IsEditable(const DctIter* iter) { return iter->Kind == DCT_KIND_EDITABLE; }

ResultCode Iter_Rewind(DctIter* iter) { return Iter_IsEditable(iter) ? EditIter_Rewind(iter) : RoIter_Rewind(iter); }

ResultCode Iter_Read(DctIter* iter) { return Iter_IsEditable(iter) ? EditIter_Read(iter) : RoIter_Read(iter); }

ResultCode Iter_Advance(DctIter* iter) {
    return Iter_IsEditable(iter) ? EditIter_Advance(iter) : RoIter_Advance(iter);
}

// Drops what the current key handed out; the key must then be read again.
void Iter_Release(DctIter* iter) {
    if (Iter_IsEditable(iter))
        EditIter_Release(iter);
    else
        RoIter_Release(iter);
    iter->Fetched = 0;
}

// Undoes the count that an open raised when the open fails later on, so
// that the dictionary can still be closed.
void Iter_Uncount(Dct* dct) {
    LockScope lock(dct->Lock);
    if (lock.Held()) dct->IterCount -= 1;
}

}  // namespace

ResultCode DctIter_Validate(SafeHandle handle, DctIter** iter) { return Handle_Validate(handle, LEXO_TAG_ITER, iter); }

ResultCode lexo_DctIterOpen(HostInstance instance, SafeHandle dctHandle, SafeHandle* iterHandle) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    if (iterHandle == nullptr) return LEXO_E_NULL_POINTER;
    Dct* dct = nullptr;
    rc = Dct_Validate(dctHandle, &dct);
    if (Lexo_Failed(rc)) return rc;
    *iterHandle = Handle_Null();

    // Iterators of both kinds are counted: an editable dictionary refuses
    // changes while it is walked, and neither kind may be closed under an
    // open iterator, which would go on reading the freed views or stores.
    const bool editable = dct->Kind == DCT_KIND_EDITABLE;
    {
        LockScope lock(dct->Lock);
        if (!lock.Held()) return lock.Result();
        dct->IterCount += 1;
        rc = lock.Release();
        if (Lexo_Failed(rc)) {
            Iter_Uncount(dct);
            return rc;
        }
    }

    auto* iter = static_cast<DctIter*>(heap_Calloc(rsrc->Heap, 1, sizeof(DctIter)));
    if (iter == nullptr) {
        Iter_Uncount(dct);
        return LEXO_E_OUT_OF_MEMORY;
    }
    iter->Rsrc = rsrc;
    iter->Dct = dct;
    iter->Kind = dct->Kind;
    rc = Iter_Rewind(iter);
    if (Lexo_Succeeded(rc)) rc = srvspi_SecOpen(instance, LEXO_TAG_ITER, &iter->Lock);
    if (Lexo_Failed(rc)) {
        if (editable) EditIter_Finish(iter);
        Iter_Uncount(dct);
        heap_Free(rsrc->Heap, iter);
        return rc;
    }
    iterHandle->Pointer = iter;
    iterHandle->Tag = LEXO_TAG_ITER;
    return rc;
}

ResultCode lexo_DctIterClose(SafeHandle iterHandle) {
    DctIter* iter = nullptr;
    ResultCode rc = DctIter_Validate(iterHandle, &iter);
    if (Lexo_Failed(rc)) return rc;
    LockScope lock(iter->Lock);
    if (!lock.Held()) return lock.Result();

    {
        LockScope dctLock(iter->Dct->Lock);
        if (!dctLock.Held()) return dctLock.Result();
        iter->Dct->IterCount -= 1;
    }
    Iter_Release(iter);
    if (Iter_IsEditable(iter)) EditIter_Finish(iter);

    LockRecord copy = iter->Lock;
    lock.Dismiss();
    heap_Free(iter->Rsrc->Heap, iter);
    srvspi_SecUnlock(copy);
    srvspi_SecClose(&copy);
    return rc;
}

ResultCode lexo_DctIterAtEnd(SafeHandle iterHandle, uint32_t* ended) {
    DctIter* iter = nullptr;
    ResultCode rc = DctIter_Validate(iterHandle, &iter);
    if (Lexo_Failed(rc)) return rc;
    if (ended == nullptr) return LEXO_E_NULL_POINTER;
    LockScope lock(iter->Lock);
    if (!lock.Held()) return lock.Result();
    *ended = iter->Ended;
    return lock.Result();
}

// The first get after each positioning reads the key; later gets on the
// same key hand out what that read produced, so what it did not ask for
// stays null, and newSubDct is reported once.
ResultCode lexo_DctIterGet(SafeHandle iterHandle, const LexoWChar** key, const DctEntry** entries, uint32_t* count,
                           uint32_t* newSubDct) {
    DctIter* iter = nullptr;
    ResultCode rc = DctIter_Validate(iterHandle, &iter);
    if (Lexo_Failed(rc)) return rc;
    LockScope lock(iter->Lock);
    if (!lock.Held()) return lock.Result();

    if (key != nullptr) *key = nullptr;
    if (entries != nullptr) *entries = nullptr;
    if (count != nullptr) *count = 0;
    if (newSubDct != nullptr) *newSubDct = 0;
    iter->WantKey = key != nullptr;
    iter->WantEntries = entries != nullptr;
    if (iter->Ended) return LEXO_E_ITER_ENDED;
    if (!iter->Fetched) {
        rc = Iter_Read(iter);
        if (Lexo_Failed(rc)) return rc;
    }
    if (key != nullptr) *key = iter->Key;
    if (entries != nullptr) *entries = iter->Entries;
    if (count != nullptr) *count = iter->EntryCount;
    if (newSubDct != nullptr) *newSubDct = iter->NewSubDct;
    iter->Fetched = 1;
    iter->NewSubDct = 0;
    return lock.Result();
}

ResultCode lexo_DctIterNext(SafeHandle iterHandle) {
    DctIter* iter = nullptr;
    ResultCode rc = DctIter_Validate(iterHandle, &iter);
    if (Lexo_Failed(rc)) return rc;
    LockScope lock(iter->Lock);
    if (!lock.Held()) return lock.Result();
    if (iter->Ended) return LEXO_E_ITER_ENDED;
    Iter_Release(iter);
    rc = Iter_Advance(iter);
    if (Lexo_Failed(rc)) return rc;
    return lock.Result();
}

ResultCode lexo_DctIterReset(SafeHandle iterHandle) {
    DctIter* iter = nullptr;
    ResultCode rc = DctIter_Validate(iterHandle, &iter);
    if (Lexo_Failed(rc)) return rc;
    LockScope lock(iter->Lock);
    if (!lock.Held()) return lock.Result();
    Iter_Release(iter);
    rc = Iter_Rewind(iter);
    if (Lexo_Failed(rc)) return rc;
    return lock.Result();
}
