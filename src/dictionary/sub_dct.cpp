// Sub-dictionaries of an editable dictionary: identity, creation in list
// order, the editable filter rule, descriptor blocks and entry copies.
#include "dictionary/sub_dct.h"

#include <cstring>

#include "dictionary/dct_entry.h"
#include "foundation/result_codes.h"
#include "foundation/size32.h"

namespace {

// Present strings are equal byte strings, or both are absent.
bool SameString(const char* a, const char* b) {
    // With at least one null, comparing the pointers is true only when both are null, and strcmp
    // never receives a null. An empty string is therefore not the same as an absent one.
    if (a == nullptr || b == nullptr) return a == b;
    return std::strcmp(a, b) == 0;
}

// Compares all MODEL_SIZE bytes and does not stop at a zero byte, so a model that is present must
// have that many readable bytes.
bool SameModel(const unsigned char* a, const unsigned char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, MODEL_SIZE) == 0;
}

// The length is checked before the cast because heap_Alloc takes 32 bits and a cut-off size would
// let memcpy run past the block. Null stands for both a string that is too long and a failed
// allocation; s itself must not be null.
char* CopyString(void* heap, const char* s) {
    const size_t n = std::strlen(s) + 1;
    if (n > 0xFFFFFFFFu) return nullptr;
    char* copy = static_cast<char*>(heap_Alloc(heap, static_cast<uint32_t>(n)));
    if (copy != nullptr) std::memcpy(copy, s, n);
    return copy;
}

// Adds n to *total, refusing sizes that do not fit 32 bits.
bool AddSize(uint64_t* total, uint64_t n) { return Size32_Add(total, n); }

}  // namespace

// All six attributes must agree, and an absent one equals only an absent one. This is stricter
// than SubDct_MatchesFilter, where a missing attribute excludes nothing.
SubDct* SubDct_Find(Dct* dct, const DctEntry* entry) {
    for (SubDct* s = static_cast<SubDct*>(dct->SubDcts); s != nullptr; s = s->Next) {
        if (s->Content == entry->Content && s->Pos == entry->Pos && s->Representation == entry->Representation &&
            SameString(s->Language, entry->Language) && SameString(s->Engine, entry->Engine) &&
            SameModel(s->Model, entry->Model)) {
            return s;
        }
    }
    return nullptr;
}

// The record is zeroed and joins the list before it has any content. Its null strings and
// uncreated store are a state SubDct_Release can handle, so a creation may be abandoned at any
// later step.
ResultCode SubDct_Append(Dct* dct, SubDct** subDct) {
    SubDct* s = static_cast<SubDct*>(heap_Calloc(dct->Rsrc->Heap, 1, sizeof(SubDct)));
    if (s == nullptr) return LEXO_E_OUT_OF_MEMORY;
    // link addresses the pointer to be written, either the list head or some Next field, so an
    // empty list needs no case of its own.
    SubDct** link = reinterpret_cast<SubDct**>(&dct->SubDcts);
    while (*link != nullptr) link = &(*link)->Next;
    *link = s;
    *subDct = s;
    return LEXO_OK;
}

// Takes a sub-dictionary out of the list, wherever it stands, and releases
// it; the ones after it move up.
static void Unlink(Dct* dct, SubDct* subDct) {
    SubDct** link = reinterpret_cast<SubDct**>(&dct->SubDcts);
    while (*link != nullptr && *link != subDct) link = &(*link)->Next;
    // Next is read before the release frees the record. A record that is not in the list leaves
    // the list unchanged but is released all the same.
    if (*link == subDct) *link = subDct->Next;
    SubDct_Release(dct->Rsrc->Heap, subDct);
}

// Appends first and fills in afterwards, so every later failure is undone by Unlink. The caller's
// pointer is written only on success, and any failure after the append is reported as
// LEXO_E_OUT_OF_MEMORY, whatever EntryStore_Init returned.
ResultCode SubDct_Create(Dct* dct, const DctEntry* entry, SubDct** subDct) {
    SubDct* s = nullptr;
    ResultCode rc = SubDct_Append(dct, &s);
    if (Lexo_Failed(rc)) return rc;
    void* heap = dct->Rsrc->Heap;
    s->Content = entry->Content;
    s->Representation = entry->Representation;
    s->Pos = entry->Pos;
    bool ok = true;
    if (entry->Language != nullptr) ok = (s->Language = CopyString(heap, entry->Language)) != nullptr;
    if (ok && entry->Model != nullptr) {
        s->Model = static_cast<unsigned char*>(heap_Alloc(heap, MODEL_SIZE + 1));
        ok = s->Model != nullptr;
        if (ok) {
            std::memcpy(s->Model, entry->Model, MODEL_SIZE);
            s->Model[MODEL_SIZE] = 0;
        }
    }
    if (ok && entry->Engine != nullptr) ok = (s->Engine = CopyString(heap, entry->Engine)) != nullptr;
    if (ok) {
        rc = EntryStore_Init(&s->Store, dct->Rsrc, ENTRY_STORE_NODE_GROWTH, ENTRY_STORE_POOL_GROWTH);
        ok = Lexo_Succeeded(rc);
    }
    if (!ok) {
        Unlink(dct, s);
        return LEXO_E_OUT_OF_MEMORY;
    }
    *subDct = s;
    return LEXO_OK;
}

void SubDct_Unlink(Dct* dct, SubDct* subDct) { Unlink(dct, subDct); }

// The counters move only after the store has accepted the entry. Three entries under two different
// keys give KeyCount 2 and EntryCount 3, because the chained one adds no key. Callers see LEXO_OK
// either way.
ResultCode SubDct_Insert(SubDct* subDct, const LexoWChar* key, const DctEntry* entry) {
    const ResultCode rc = EntryStore_Insert(&subDct->Store, key, entry->Data, entry->DataSize);
    if (Lexo_Failed(rc)) return rc;
    if (Lexo_Status(rc) != Lexo_Status(LEXO_S_CHAINED)) subDct->KeyCount += 1;
    subDct->EntryCount += 1;
    return LEXO_OK;
}

// Representation is not part of the test, so sub-dictionaries that differ only in it match the
// same filter.
uint32_t SubDct_MatchesFilter(const SubDct* s, const SubDctDesc* filter) {
    if (filter == nullptr) return 1;
    if (filter->Content != FILTER_ANY && filter->Content != s->Content) return 0;
    // Pos is signed, so the cast makes -1 equal FILTER_ANY: a filter with Pos -1 accepts every Pos
    // and cannot single out that value.
    if (static_cast<uint32_t>(filter->Pos) != FILTER_ANY && filter->Pos != s->Pos) return 0;
    // An attribute that either side lacks does not exclude.
    if (filter->Language != nullptr && s->Language != nullptr && std::strcmp(filter->Language, s->Language) != 0)
        return 0;
    if (filter->Engine != nullptr && s->Engine != nullptr && std::strcmp(filter->Engine, s->Engine) != 0) return 0;
    if (filter->Model != nullptr && s->Model != nullptr && std::memcmp(filter->Model, s->Model, MODEL_SIZE) != 0)
        return 0;
    return 1;
}

uint32_t SubDct_Count(const Dct* dct) {
    uint32_t n = 0;
    for (const SubDct* s = static_cast<const SubDct*>(dct->SubDcts); s != nullptr; s = s->Next) ++n;
    return n;
}

// Works in two passes that must agree: the first sums the sizes, the second places the copies
// behind the descriptor array. Two descriptors, one with language "en" and a model, need 2 *
// sizeof(SubDctDesc) + 3 + 128 bytes. Since it is one block, a single free releases everything. A
// count of 0 succeeds with null.
ResultCode SubDctDesc_Build(void* heap, const SubDctAttrs* attrs, uint32_t count, SubDctDesc** descs) {
    *descs = nullptr;
    if (count == 0) return LEXO_OK;
    uint64_t total = 0;
    if (!AddSize(&total, uint64_t(count) * sizeof(SubDctDesc))) return LEXO_E_OUT_OF_MEMORY;
    for (uint32_t i = 0; i < count; ++i) {
        const SubDctAttrs& a = attrs[i];
        if (a.Language && !AddSize(&total, std::strlen(a.Language) + 1)) return LEXO_E_OUT_OF_MEMORY;
        if (a.Engine && !AddSize(&total, std::strlen(a.Engine) + 1)) return LEXO_E_OUT_OF_MEMORY;
        if (a.Model && !AddSize(&total, MODEL_SIZE)) return LEXO_E_OUT_OF_MEMORY;
    }
    unsigned char* block = static_cast<unsigned char*>(heap_Alloc(heap, static_cast<uint32_t>(total)));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    SubDctDesc* out = reinterpret_cast<SubDctDesc*>(block);
    unsigned char* strings = block + sizeof(SubDctDesc) * count;
    for (uint32_t i = 0; i < count; ++i) {
        const SubDctAttrs& a = attrs[i];
        out[i] = SubDctDesc{a.Content, a.Pos, nullptr, nullptr, nullptr};
        if (a.Language) {
            const size_t n = std::strlen(a.Language) + 1;
            std::memcpy(strings, a.Language, n);
            out[i].Language = reinterpret_cast<const char*>(strings);
            strings += n;
        }
        if (a.Engine) {
            const size_t n = std::strlen(a.Engine) + 1;
            std::memcpy(strings, a.Engine, n);
            out[i].Engine = reinterpret_cast<const char*>(strings);
            strings += n;
        }
        // The model is copied as exactly MODEL_SIZE bytes with no zero after it, matching what the
        // first pass counted.
        if (a.Model) {
            std::memcpy(strings, a.Model, MODEL_SIZE);
            out[i].Model = strings;
            strings += MODEL_SIZE;
        }
    }
    *descs = out;
    return LEXO_OK;
}

// On failure the caller is left with null and 0, as for an empty dictionary; only the result code
// tells them apart.
ResultCode SubDct_Describe(Dct* dct, SubDctDesc** descs, uint32_t* count) {
    *descs = nullptr;
    *count = 0;
    const uint32_t n = SubDct_Count(dct);
    if (n == 0) return LEXO_OK;
    void* heap = dct->Rsrc->Heap;
    // The attribute list is scratch: it only carries pointers to the
    // sub-dictionaries' own strings into the builder.
    uint32_t bytes = 0;
    if (!Size32_Bytes(n, sizeof(SubDctAttrs), &bytes)) return LEXO_E_OUT_OF_MEMORY;
    SubDctAttrs* attrs = static_cast<SubDctAttrs*>(heap_Alloc(heap, bytes));
    if (attrs == nullptr) return LEXO_E_OUT_OF_MEMORY;
    uint32_t i = 0;
    for (const SubDct* s = static_cast<const SubDct*>(dct->SubDcts); s != nullptr; s = s->Next, ++i) {
        attrs[i] = SubDctAttrs{s->Content, s->Pos, s->Language, s->Model, s->Engine};
    }
    const ResultCode rc = SubDctDesc_Build(heap, attrs, n, descs);
    // The scratch list can go on success too, because the built block holds its own copies and
    // points to nothing in it.
    heap_Free(heap, attrs);
    if (Lexo_Succeeded(rc)) *count = n;
    return rc;
}

// Does not touch the list, so the caller must have unlinked s or be discarding the whole list. The
// store goes first because it is embedded in the record freed last.
void SubDct_Release(void* heap, SubDct* s) {
    if (EntryStore_IsCreated(&s->Store)) EntryStore_Destroy(&s->Store);
    heap_Free(heap, s->Language);
    heap_Free(heap, s->Model);
    heap_Free(heap, s->Engine);
    heap_Free(heap, s);
}

// Makes up to two allocations, one block for the attributes and one for the data. With language
// "en", a model and no engine the first is 3 + 128 = 131 bytes, and Model points at offset 3.
// Every failure frees what was allocated and leaves the entry without pointers.
ResultCode SubDct_CopyEntry(RsrcContext* rsrc, DctEntry* entry, const SubDct* s, const RecordRef* record) {
    void* heap = rsrc->Heap;
    *entry = DctEntry{s->Content, s->Representation, s->Pos, nullptr, nullptr, nullptr, nullptr, 0};
    unsigned char* attrs = nullptr;
    if (s->Language || s->Model || s->Engine) {
        const size_t lang = s->Language ? std::strlen(s->Language) + 1 : 0;
        const size_t model = s->Model ? MODEL_SIZE : 0;
        const size_t engine = s->Engine ? std::strlen(s->Engine) + 1 : 0;
        uint64_t total = 0;
        if (!AddSize(&total, lang) || !AddSize(&total, model) || !AddSize(&total, engine)) return LEXO_E_OUT_OF_MEMORY;
        attrs = static_cast<unsigned char*>(heap_Alloc(heap, static_cast<uint32_t>(total)));
        if (attrs == nullptr) return LEXO_E_OUT_OF_MEMORY;
        // Language, model, engine in this order: the first present one is
        // the block's start, which is what the free operation relies on.
        unsigned char* p = attrs;
        if (lang) {
            std::memcpy(p, s->Language, lang);
            entry->Language = reinterpret_cast<const char*>(p);
            p += lang;
        }
        if (model) {
            std::memcpy(p, s->Model, model);
            entry->Model = p;
            p += model;
        }
        if (engine) {
            std::memcpy(p, s->Engine, engine);
            entry->Engine = reinterpret_cast<const char*>(p);
        }
    }
    void* data = heap_Alloc(heap, record->DataSize);
    if (data == nullptr) {
        heap_Free(heap, attrs);
        *entry = DctEntry{};
        return LEXO_E_OUT_OF_MEMORY;
    }
    if (record->DataSize) std::memcpy(data, record->Data, record->DataSize);
    entry->Data = data;
    entry->DataSize = record->DataSize;
    // The check runs on the copy, so the record in the pool is never altered. A copy that fails it
    // is handed to DctEntry_Terminate, and only a failure there fails the whole call.
    if (Lexo_Failed(DctEntry_Validate(entry))) {
        const ResultCode rc = DctEntry_Terminate(heap, entry);
        if (Lexo_Failed(rc)) {
            heap_Free(heap, const_cast<void*>(entry->Data));
            heap_Free(heap, attrs);
            *entry = DctEntry{};
            return rc;
        }
    }
    return LEXO_OK;
}
