// Slots 11-19 and 22-25: each checks the handle (no lock: the Kind comes
// with the handle, not from the record), checks its pointers and the kind,
// takes a hold on the dictionary (shared to read it, exclusive to change
// it), checks counters and dispatches on Kind. The record is touched only
// inside the hold; a close revokes the handle before it frees the record.
#include "dctops/dct_ops.h"

#include <cstring>

#include "binary/image.h"
#include "dictionary/dct.h"
#include "dictionary/dct_entry.h"
#include "dictionary/edit_dct.h"
#include "binary/ro_dct.h"
#include "dictionary/sub_dct.h"
#include "foundation/handles.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"

namespace {

// Used by the failure paths of lexo_DctOpen and, after the revoke, by lexo_DctClose. RoDct_Close
// frees the views and the record but does not close dct->Lock, so a caller that still needs the
// lock copies it out first.
ResultCode ReleaseDct(Dct* dct) { return dct->Kind == DCT_KIND_READONLY ? RoDct_Close(dct) : EditDct_Close(dct); }

// Null means either a failed allocation or a string too long for the heap's 32-bit size. The size
// is computed in 64 bits with the terminator included: 2147483647 units would need 4294967296
// bytes, which a 32-bit product would wrap to 0.
LexoWChar* CopyWide(void* heap, const LexoWChar* s) {
    const uint64_t bytes = (uint64_t(Wide_Length(s)) + 1) * sizeof(LexoWChar);
    if (bytes > 0xFFFFFFFFu) return nullptr;
    LexoWChar* copy = static_cast<LexoWChar*>(heap_Alloc(heap, static_cast<uint32_t>(bytes)));
    if (copy != nullptr) std::memcpy(copy, s, bytes);
    return copy;
}

// Copies the three header strings (null stays null) in the order
// Description, Name, ExtraInfo; on failure nothing is left allocated.
ResultCode CopyHeaderStrings(void* heap, const LexoWChar* const src[3], const LexoWChar* dst[3]) {
    // Both callers lay the arrays out as Name 0, Description 1, ExtraInfo 2; this table changes
    // the order of allocation and not the meaning of an index.
    static constexpr int kOrder[3] = {1, 0, 2};  // Description, Name, ExtraInfo
    // Cleared before the first copy because the rollback below frees every slot. lexo_DctGetInfo
    // passes a dst that still holds the dictionary's own pointers, and without this a failed copy
    // would free those.
    for (int i = 0; i < 3; ++i) dst[i] = nullptr;
    for (int k : kOrder) {
        if (src[k] == nullptr) continue;
        dst[k] = CopyWide(heap, src[k]);
        if (dst[k] == nullptr) {
            for (int i = 0; i < 3; ++i) {
                heap_Free(heap, const_cast<LexoWChar*>(dst[i]));
                dst[i] = nullptr;
            }
            return LEXO_E_OUT_OF_MEMORY;
        }
    }
    return LEXO_OK;
}

}  // namespace

// Strips the wrappers from the image, builds the record for the requested mode, opens its lock and
// issues the handle last, so no other thread can reach a half-built record. Any mode other than
// LEXO_OPEN_READONLY gives an editable dictionary, empty when there is no image. A read-only one
// keeps pointers into the image, which must therefore outlive it. If InitRsrcFunction fails, out
// is neither tested nor written.
ResultCode lexo_DctOpen(HostInstance instance, void* image, uint32_t mode, LexoNotify notify, void* notifyData,
                        SafeHandle* out) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    if (out == nullptr) return LEXO_E_NULL_POINTER;
    *out = Handle_Null();

    uint32_t enveloped = 0;
    if (image != nullptr) {
        // Both steps take the address of image because they may move it on to the data inside;
        // what follows works on the pointer they leave. The container comes off before the
        // envelope.
        rc = UnwrapImage(rsrc->Heap, &image);
        if (Lexo_Failed(rc)) return rc;
        rc = OpenEnvelope(&image, &enveloped);
        if (Lexo_Failed(rc)) return rc;
    }

    Dct* dct = nullptr;
    if (image == nullptr && mode == LEXO_OPEN_READONLY) return LEXO_E_READ_ONLY;
    if (image != nullptr && mode == LEXO_OPEN_READONLY) {
        rc = RoDct_Open(rsrc, image, &dct);
    } else {
        rc = EditDct_Create(rsrc, &dct);
        if (Lexo_Succeeded(rc) && image != nullptr) {
            rc = LoadImage(dct, image);
            // The early return below skips ReleaseDct, so a record whose load failed has to be
            // closed here.
            if (Lexo_Failed(rc)) EditDct_Close(dct);
        }
    }
    if (Lexo_Failed(rc)) return rc;

    // Tested after the open, so a corrupt image is reported as corrupt even when a callback was
    // also passed. Notify is called from add and remove, which a read-only dictionary refuses.
    if (notify != nullptr) {
        if (mode == LEXO_OPEN_READONLY) {
            ReleaseDct(dct);
            return LEXO_E_READ_ONLY;
        }
        dct->Notify = notify;
        dct->NotifyData = notifyData;
    }
    rc = srvspi_SecOpen(instance, LEXO_TAG_DCT, &dct->Lock);
    if (Lexo_Failed(rc)) {
        ReleaseDct(dct);
        return rc;
    }
    // The rest of the record is filled in before the handle exists, since other calls can use it
    // as soon as it is issued.
    dct->IterCount = 0;
    dct->RegisterCount = 0;
    dct->Enveloped = enveloped;
    dct->Instance = instance;
    SafeHandle handle;
    // The Kind goes into the handle, which lets Dct_Check report it without touching the record.
    ResultCode issued = Handle_Issue(dct->Lock, dct, dct->Kind, &handle);
    if (Lexo_Failed(issued)) {
        // The lock lives inside the record that ReleaseDct frees, so it is closed through a copy.
        LockRecord lock = dct->Lock;
        ReleaseDct(dct);
        srvspi_SecClose(&lock);
        return issued;
    }
    *out = handle;
    // This is the result of srvspi_SecOpen, so a success code other than LEXO_OK reaches the
    // caller.
    return rc;
}

// Sole: a close from inside an operation on this dictionary (a Notify,
// ReadStream or WriteStream callback) is refused, and one racing other
// threads waits until they are out. The handle is revoked before anything
// is freed, so no one can reach the record afterwards; it is dead even
// when the release fails.
ResultCode lexo_DctClose(SafeHandle handle) {
    ResultCode rc = Dct_Check(handle, nullptr);
    if (Lexo_Failed(rc)) return rc;
    DctHold hold(handle, HoldMode::Sole);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    // These refusals come before the revoke and leave the handle usable, so the caller can close
    // its iterators or unregister and try again. Open iterators are reported ahead of
    // registrations, and a count below zero has its own code.
    if (Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
    if (Dct_RegisterCount(dct) > 0) return LEXO_E_STILL_REGISTERED;
    if (Dct_RegisterCount(dct) < 0) return LEXO_E_REGISTER_COUNT;
    hold.Revoke();
    return ReleaseDct(dct);
}

// Entries go in one at a time and nothing is rolled back. If entry 1 of 3 fails validation, entry
// 0 is already stored and its Notify has run, while entry 2 is never looked at.
ResultCode lexo_DctAdd(SafeHandle handle, const LexoWChar* key, const DctEntry* entries, uint32_t count) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (key == nullptr || entries == nullptr) return LEXO_E_NULL_POINTER;
    if (kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    DctHold hold(handle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    if (Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
    // Returned as it stands when count is 0; otherwise the loop replaces it.
    rc = hold.Result();
    for (uint32_t i = 0; i < count; ++i) {
        // Again after each Notify: the callback may have opened an iterator.
        if (i > 0 && Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
        rc = DctEntry_Validate(&entries[i]);
        if (Lexo_Failed(rc)) return rc;
        uint32_t event = 0;
        rc = EditDct_AddEntry(dct, key, &entries[i], &event);
        if (Lexo_Failed(rc)) return rc;
        if (dct->Notify != nullptr) {
            const uint32_t said = dct->Notify(handle, event, key, &entries[i], dct->NotifyData);
            // Stored before it is tested, so lexo_DctGetNotifyResult can return the callback's own
            // value after LEXO_E_NOTIFY_FAILED. A 0 overwrites an earlier value too.
            Dct_SetNotifyResult(dct, said);
            if (said != 0) return LEXO_E_NOTIFY_FAILED;
        }
    }
    return rc;
}

// Notify runs after the removal and gets a null entry. A nonzero answer changes the result to
// LEXO_E_NOTIFY_FAILED, but the key is already gone.
ResultCode lexo_DctRemove(SafeHandle handle, const LexoWChar* key) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (key == nullptr) return LEXO_E_NULL_POINTER;
    if (kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    DctHold hold(handle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    if (Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
    rc = EditDct_Remove(dct, key);
    if (Lexo_Failed(rc)) return rc;
    if (dct->Notify != nullptr) {
        const uint32_t said = dct->Notify(handle, LEXO_EVENT_KEY_REMOVED, key, nullptr, dct->NotifyData);
        Dct_SetNotifyResult(dct, said);
        if (said != 0) return LEXO_E_NOTIFY_FAILED;
    }
    return rc;
}

// The array belongs to the caller and goes back through lexo_DctFreeData with the same count. From
// a read-only dictionary its descriptors point into the image and are valid only as long as the
// image is.
ResultCode lexo_DctLookup(SafeHandle handle, const LexoWChar* key, const SubDctDesc* filter, DctEntry** entries,
                          uint32_t* count) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (key == nullptr || entries == nullptr || count == nullptr) return LEXO_E_NULL_POINTER;
    *entries = nullptr;
    *count = 0;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    if (kind == DCT_KIND_READONLY) return RoDct_Lookup(key, filter, dct, entries, count);
    return EditDct_Lookup(dct->Rsrc, key, filter, dct, entries, count);
}

ResultCode lexo_DctFreeData(SafeHandle handle, DctEntry* entries, uint32_t count) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    // A count of 0 ends the call before the null test, so the null and 0 of a lookup that found
    // nothing can be passed straight in.
    if (Lexo_Failed(rc) || count == 0) return rc;
    if (entries == nullptr) return LEXO_E_NULL_POINTER;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    if (kind == DCT_KIND_READONLY) {
        heap_Free(dct->Rsrc->Heap, entries);  // the descriptors point into the image
    } else {
        // Editable entries are released with their count, so it must be the one the lookup
        // returned.
        EditDct_FreeData(dct->Rsrc, entries, count);
    }
    return hold.Result();
}

ResultCode lexo_DctGetInfo(SafeHandle handle, DctInfo* info) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (info == nullptr) return LEXO_E_NULL_POINTER;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    const LexoWChar* src[3] = {dct->Name, dct->Description, dct->ExtraInfo};
    // A read-only dictionary hands out these pointers into the image as they are. An editable one
    // replaces them with copies, because lexo_DctSetInfo may free the originals once the hold
    // ends.
    const LexoWChar* dst[3] = {src[0], src[1], src[2]};
    if (kind != DCT_KIND_READONLY) {
        rc = CopyHeaderStrings(dct->Rsrc->Heap, src, dst);
        if (Lexo_Failed(rc)) return rc;
    }
    // Written only after the copies succeeded; a failure leaves info untouched.
    info->Name = dst[0];
    info->Description = dst[1];
    info->ExtraInfo = dst[2];
    info->Enveloped = dct->Enveloped;
    info->KeyCount = dct->KeyCount;
    info->EntryCount = dct->EntryCount;
    return hold.Result();
}

ResultCode lexo_DctFreeInfo(SafeHandle handle, DctInfo* info) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (info == nullptr) return LEXO_E_NULL_POINTER;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    // Read-only strings lie in the image and are not heap blocks, so they are neither freed nor
    // cleared.
    if (kind != DCT_KIND_READONLY) {
        void* heap = hold->Rsrc->Heap;
        heap_Free(heap, const_cast<LexoWChar*>(info->Description));
        heap_Free(heap, const_cast<LexoWChar*>(info->Name));
        heap_Free(heap, const_cast<LexoWChar*>(info->ExtraInfo));
        info->Description = info->Name = info->ExtraInfo = nullptr;
    }
    return hold.Result();
}

// Takes only the three strings; the counts and Enveloped in info are ignored. A null string clears
// the one in the dictionary. The strings are copied, so info stays the caller's to free. Unlike
// add and remove, this does not refuse while iterators are open.
ResultCode lexo_DctSetInfo(SafeHandle handle, const DctInfo* info) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (info == nullptr) return LEXO_E_NULL_POINTER;
    if (kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    DctHold hold(handle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    // Copy first, then swap: a failed allocation leaves the old strings.
    void* heap = dct->Rsrc->Heap;
    const LexoWChar* src[3] = {info->Name, info->Description, info->ExtraInfo};
    const LexoWChar* dst[3];
    rc = CopyHeaderStrings(heap, src, dst);
    if (Lexo_Failed(rc)) return rc;
    // The exclusive hold keeps lexo_DctGetInfo on other threads from copying these strings while
    // they are freed.
    heap_Free(heap, const_cast<LexoWChar*>(dct->Description));
    heap_Free(heap, const_cast<LexoWChar*>(dct->Name));
    heap_Free(heap, const_cast<LexoWChar*>(dct->ExtraInfo));
    dct->Name = dst[0];
    dct->Description = dst[1];
    dct->ExtraInfo = dst[2];
    return hold.Result();
}

ResultCode lexo_DctGetSubDcts(SafeHandle handle, SubDctDesc** descs, uint32_t* count) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (descs == nullptr || count == nullptr) return LEXO_E_NULL_POINTER;
    *descs = nullptr;
    *count = 0;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    rc = kind == DCT_KIND_READONLY ? RoDct_Describe(dct, descs, count) : SubDct_Describe(dct, descs, count);
    return Lexo_Failed(rc) ? rc : hold.Result();
}

// The descriptors are one heap block for either kind, so a single free is enough and count matters
// only for the zero test.
ResultCode lexo_DctFreeSubDcts(SafeHandle handle, SubDctDesc* descs, uint32_t count) {
    ResultCode rc = Dct_Check(handle, nullptr);
    if (Lexo_Failed(rc) || count == 0) return rc;
    if (descs == nullptr) return LEXO_E_NULL_POINTER;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    heap_Free(hold->Rsrc->Heap, descs);
    return hold.Result();
}

ResultCode lexo_DctGetNotifyResult(SafeHandle handle, uint32_t* result) {
    ResultCode rc = Dct_Check(handle, nullptr);
    if (Lexo_Failed(rc)) return rc;
    if (result == nullptr) return LEXO_E_NULL_POINTER;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    *result = Dct_NotifyResult(hold.Get());
    return hold.Result();
}

ResultCode lexo_DctWriteBinary(SafeHandle handle, void* buffer, uint32_t* size, uint32_t flags) {
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (size == nullptr) return LEXO_E_NULL_POINTER;
    // Bits 0 and 1 exclude each other, as do bits 2 and 3; neither bit of a pair need be set.
    // Flags 5 pass, 3 and 12 do not.
    if ((flags & 3u) == 3u || (flags & 0xCu) == 0xCu) return LEXO_E_INVALID_ARG;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    // Tested inside the hold here, so bad flags or a failed hold are reported ahead of
    // LEXO_E_READ_ONLY.
    if (kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    return WriteBinaryImage(hold.Get(), buffer, size, flags);
}
