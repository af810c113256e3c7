// The iterator slots: handle checks, the iterator's hold, the dictionary's
// IterCount, and dispatch to the variant of the dictionary's Kind.
//
// Lock order is iterator, then dictionary: close changes IterCount under a
// shared hold of the dictionary while holding the iterator. Open holds the
// dictionary alone, before the iterator exists. Get, next and reset hold
// only the iterator (see dct_iter.h): the dictionary refuses changes and
// closes while it is counted.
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

}  // namespace

ResultCode DctIter_Check(SafeHandle handle) { return Handle_Check(handle, LEXO_TAG_ITER, nullptr); }

// The dictionary is held shared for the whole open: its IterCount goes up
// atomically (shared holders may open iterators side by side, the text
// writer from inside its own shared hold), and it cannot be closed before
// the count is up. From then on the count keeps it open.
ResultCode lexo_DctIterOpen(HostInstance instance, SafeHandle dctHandle, SafeHandle* iterHandle) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    if (iterHandle == nullptr) return LEXO_E_NULL_POINTER;
    rc = Dct_Check(dctHandle, nullptr);
    if (Lexo_Failed(rc)) return rc;
    *iterHandle = Handle_Null();

    DctHold dctHold(dctHandle, HoldMode::Shared);
    if (!dctHold.Held()) return dctHold.Result();
    Dct* dct = dctHold.Get();
    // Iterators of both kinds are counted: an editable dictionary refuses
    // changes while it is walked, and neither kind may be closed under an
    // open iterator, which would go on reading the freed views or stores.
    const bool editable = dct->Kind == DCT_KIND_EDITABLE;
    auto* iter = static_cast<DctIter*>(heap_Calloc(rsrc->Heap, 1, sizeof(DctIter)));
    if (iter == nullptr) return LEXO_E_OUT_OF_MEMORY;
    iter->Rsrc = rsrc;
    iter->Dct = dct;
    iter->DctHandle = dctHandle;
    iter->Kind = dct->Kind;
    rc = Iter_Rewind(iter);
    if (Lexo_Succeeded(rc)) rc = srvspi_SecOpen(instance, LEXO_TAG_ITER, &iter->Lock);
    SafeHandle handle = Handle_Null();
    if (Lexo_Succeeded(rc)) {
        ResultCode issued = Handle_Issue(iter->Lock, iter, iter->Kind, &handle);
        if (Lexo_Failed(issued)) {
            LockRecord lock = iter->Lock;
            srvspi_SecClose(&lock);
            rc = issued;
        }
    }
    if (Lexo_Failed(rc)) {
        if (editable) EditIter_Finish(iter);
        heap_Free(rsrc->Heap, iter);
        return rc;
    }
    Dct_AddIters(dct, 1);
    *iterHandle = handle;
    return rc;
}

// Sole on the iterator, then the dictionary shared (order iterator, then
// dictionary): the iterator's buffers and walk are given up while the
// dictionary is held and still counts it, so the dictionary cannot be
// closed under them.
ResultCode lexo_DctIterClose(SafeHandle iterHandle) {
    ResultCode rc = DctIter_Check(iterHandle);
    if (Lexo_Failed(rc)) return rc;
    DctIterHold hold(iterHandle, HoldMode::Sole);
    if (!hold.Held()) return hold.Result();
    DctIter* iter = hold.Get();
    {
        DctHold dctHold(iter->DctHandle, HoldMode::Shared);
        if (!dctHold.Held()) return dctHold.Result();
        Iter_Release(iter);
        if (Iter_IsEditable(iter)) EditIter_Finish(iter);
        Dct_AddIters(dctHold.Get(), -1);
    }
    rc = hold.Result();
    hold.Revoke();
    heap_Free(iter->Rsrc->Heap, iter);
    return rc;
}
ResultCode lexo_DctIterAtEnd(SafeHandle iterHandle, uint32_t* ended) {
    ResultCode rc = DctIter_Check(iterHandle);
    if (Lexo_Failed(rc)) return rc;
    if (ended == nullptr) return LEXO_E_NULL_POINTER;
    DctIterHold hold(iterHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctIter* iter = hold.Get();
    *ended = iter->Ended;
    return hold.Result();
}

// The first get after each positioning reads the key; later gets on the
// same key hand out what that read produced, so what it did not ask for
// stays null, and newSubDct is reported once.
ResultCode lexo_DctIterGet(SafeHandle iterHandle, const LexoWChar** key, const DctEntry** entries, uint32_t* count,
                           uint32_t* newSubDct) {
    ResultCode rc = DctIter_Check(iterHandle);
    if (Lexo_Failed(rc)) return rc;
    DctIterHold hold(iterHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctIter* iter = hold.Get();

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
    return hold.Result();
}

ResultCode lexo_DctIterNext(SafeHandle iterHandle) {
    ResultCode rc = DctIter_Check(iterHandle);
    if (Lexo_Failed(rc)) return rc;
    DctIterHold hold(iterHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctIter* iter = hold.Get();
    if (iter->Ended) return LEXO_E_ITER_ENDED;
    Iter_Release(iter);
    rc = Iter_Advance(iter);
    if (Lexo_Failed(rc)) return rc;
    return hold.Result();
}

ResultCode lexo_DctIterReset(SafeHandle iterHandle) {
    ResultCode rc = DctIter_Check(iterHandle);
    if (Lexo_Failed(rc)) return rc;
    DctIterHold hold(iterHandle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    DctIter* iter = hold.Get();
    Iter_Release(iter);
    rc = Iter_Rewind(iter);
    if (Lexo_Failed(rc)) return rc;
    return hold.Result();
}
