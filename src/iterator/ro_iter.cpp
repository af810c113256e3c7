// The read-only iterator: key by key through the sorted key table of each
// sub-dictionary view of the image. Descriptors point into the image; only
// the array, and a key decoded from UTF-8, are the iterator's own.
#include "binary/ro_dct.h"
#include "foundation/result_codes.h"
#include "foundation/size32.h"
#include "foundation/utf8.h"
#include "iterator/dct_iter.h"

namespace {

const SubDctView* RoIter_Current(const DctIter* iter) { return static_cast<const SubDctView*>(iter->CurSubDct); }

// Moves on past views whose keys are all handed out (or that have none).
void RoIter_Settle(DctIter* iter) {
    const SubDctView* view = RoIter_Current(iter);
    while (view != nullptr && iter->Index >= view->KeyCount) {
        view = view->Next;
        iter->CurSubDct = const_cast<SubDctView*>(view);
        iter->Index = 0;
        iter->NewSubDct = 1;
    }
    if (view == nullptr) iter->Ended = 1;
}

}  // namespace

ResultCode RoIter_Rewind(DctIter* iter) {
    iter->CurSubDct = iter->Dct->SubDcts;
    iter->Index = 0;
    iter->Ended = 0;
    iter->NewSubDct = 1;
    RoIter_Settle(iter);
    return LEXO_OK;
}

ResultCode RoIter_Read(DctIter* iter) {
    iter->Entries = nullptr;
    iter->EntryCount = 0;
    const SubDctView* view = RoIter_Current(iter);
    void* heap = iter->Rsrc->Heap;

    DctEntry* entries = nullptr;
    uint32_t count = 0;
    ResultCode rc = RoDct_ViewEntries(view, iter->Index, heap, iter->WantEntries ? &entries : nullptr, &count);
    if (Lexo_Failed(rc)) return rc;

    const LexoWChar* wide = nullptr;
    const char* narrow = nullptr;
    rc = RoDct_ViewKey(view, iter->Index, &wide, &narrow);
    LexoWChar* decoded = nullptr;
    if (Lexo_Succeeded(rc) && !view->WideKeys && iter->WantKey) {
        // A stored key of 2^31 bytes or more decodes to more than a heap
        // block can hold: refused, never wrapped into a small block.
        uint32_t bytes = 0;
        if (Size32_Bytes(Utf8_DecodedLength64(narrow), sizeof(LexoWChar), &bytes))
            decoded = static_cast<LexoWChar*>(heap_Alloc(heap, bytes));
        if (decoded == nullptr)
            rc = LEXO_E_OUT_OF_MEMORY;
        else
            Utf8_Decode(narrow, decoded);
    }
    if (Lexo_Failed(rc)) {
        heap_Free(heap, entries);
        return rc;
    }
    iter->Entries = entries;
    iter->EntryCount = count;
    // Wide keys are handed out in place, asked for or not.
    iter->Key = view->WideKeys ? wide : decoded;
    iter->KeyOwned = decoded != nullptr;
    return LEXO_OK;
}

void RoIter_Release(DctIter* iter) {
    void* heap = iter->Rsrc->Heap;
    if (iter->KeyOwned) heap_Free(heap, const_cast<LexoWChar*>(iter->Key));
    heap_Free(heap, iter->Entries);
    iter->Key = nullptr;
    iter->KeyOwned = 0;
    iter->Entries = nullptr;
    iter->EntryCount = 0;
}

ResultCode RoIter_Advance(DctIter* iter) {
    iter->Index += 1;
    RoIter_Settle(iter);
    return LEXO_OK;
}
