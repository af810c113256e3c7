// Read-only dictionaries over an image used in place. Positions are 64-bit
// offsets from the start of the dictionary data, checked against its data
// size before a pointer is formed from them; alignment is of offsets,
// which is the writer's definition and equals address alignment for every
// image at an address the writer's buffers have.
#include "binary/ro_dct.h"

#include <string.h>

#include "binary/image.h"
#include "binary/image_bytes.h"
#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"

namespace {

struct Image {
    const unsigned char* Base;
    uint64_t Size;  // the data size the header declares
};

// A header string at *pos: null when empty; *pos moves past it.
ResultCode TakeWide(const Image& im, uint64_t* pos, const LexoWChar** out) {
    *pos = Image_AlignUp(*pos, 2);
    if (*pos > im.Size) return LEXO_CORRUPT();
    uint64_t n = Image_WideBytes(im.Base + *pos, im.Size - *pos);
    if (n == 0) return LEXO_CORRUPT();
    *out = n == 2 ? nullptr : reinterpret_cast<const LexoWChar*>(im.Base + *pos);
    *pos += n;
    return LEXO_OK;
}

ResultCode TakeNarrow(const Image& im, uint64_t* pos, const char** out) {
    if (*pos > im.Size) return LEXO_CORRUPT();
    uint64_t n = Image_NarrowBytes(im.Base + *pos, im.Size - *pos);
    if (n == 0) return LEXO_CORRUPT();
    *out = reinterpret_cast<const char*>(im.Base + *pos);
    *pos += n;
    return LEXO_OK;
}

// Room for n bytes at pos inside the image.
bool Fits(const Image& im, uint64_t pos, uint64_t n) { return pos <= im.Size && n <= im.Size - pos; }

// Fills a view from the sub-dictionary block at start and checks that its
// record, strings, tables and areas lie inside the image. The cost does not
// depend on the number of keys.
ResultCode OpenView(const Image& im, uint64_t start, uint32_t unit, SubDctView* v) {
    if (!Fits(im, start, IMAGE_RECORD_SIZE)) return LEXO_CORRUPT();
    const unsigned char* rec = im.Base + start;
    v->Header = rec;
    v->WideKeys = Image_Load32(rec + RECORD_KEY_ENCODING) != KEYS_UTF8 ? 1u : 0u;
    v->Content = Image_Load32(rec + RECORD_CONTENT);
    v->Representation = Image_Load32(rec + RECORD_REPRESENTATION);
    v->Pos = static_cast<int32_t>(Image_Load32(rec + RECORD_POS));
    v->KeyCount = Image_Load32(rec + RECORD_KEY_COUNT);
    v->Unit = unit;
    uint64_t p = start + IMAGE_RECORD_SIZE;
    if (Image_Load32(rec + RECORD_HAS_LANGUAGE) != 0) LEXO_TRY(TakeNarrow(im, &p, &v->Language));
    if (Image_Load32(rec + RECORD_HAS_MODEL) != 0) {
        if (!Fits(im, p, IMAGE_MODEL_SIZE)) return LEXO_CORRUPT();
        v->Model = im.Base + p;
        p += IMAGE_MODEL_SIZE;
    }
    if (Image_Load32(rec + RECORD_HAS_ENGINE) != 0) LEXO_TRY(TakeNarrow(im, &p, &v->Engine));

    const uint64_t tableSize = (uint64_t(v->KeyCount) + 1) * IMAGE_OFFSET_SIZE;
    p = Image_AlignUp(p, IMAGE_TABLE_ALIGN);
    if (!Fits(im, p, tableSize)) return LEXO_CORRUPT();
    v->KeyOffsets = im.Base + p;
    p += tableSize;
    v->KeyAreaSize = Image_Load32(v->KeyOffsets + IMAGE_OFFSET_SIZE * uint64_t(v->KeyCount));
    if (!Fits(im, p, v->KeyAreaSize)) return LEXO_CORRUPT();
    v->Keys = im.Base + p;
    p = Image_AlignUp(p + v->KeyAreaSize, IMAGE_TABLE_ALIGN);
    if (!Fits(im, p, tableSize)) return LEXO_CORRUPT();
    v->DataOffsets = im.Base + p;
    p += tableSize;
    v->DataAreaSize = Image_Magnitude(Image_Load32(v->DataOffsets + IMAGE_OFFSET_SIZE * uint64_t(v->KeyCount)));
    if (!Fits(im, p, v->DataAreaSize)) return LEXO_CORRUPT();
    v->DataArea = im.Base + p;
    return LEXO_OK;
}

// Releases a partly opened dictionary on every failure path of the open.
class OpenScope {
public:
    explicit OpenScope(Dct* dct) : dct_(dct) {}
    ~OpenScope() {
        if (dct_) RoDct_Close(dct_);
    }
    OpenScope(const OpenScope&) = delete;
    OpenScope& operator=(const OpenScope&) = delete;
    Dct* Keep() {
        Dct* d = dct_;
        dct_ = nullptr;
        return d;
    }

private:
    Dct* dct_;
};

// ---- Probes: each checks the offsets it uses -----------------------------------------

ResultCode KeyOffset(const SubDctView* v, uint32_t index, uint32_t* offset) {
    uint32_t off = Image_Load32(v->KeyOffsets + IMAGE_OFFSET_SIZE * uint64_t(index));
    if (off >= v->KeyAreaSize) return LEXO_CORRUPT();
    if (v->WideKeys && (off & 1)) return LEXO_CORRUPT();
    *offset = off;
    return LEXO_OK;
}

// key against stored key index, unit by unit as unsigned values; the
// stored key must end inside the key area.
ResultCode CompareWide(const LexoWChar* key, const SubDctView* v, uint32_t index, int32_t* cmp) {
    uint32_t off = 0;
    LEXO_TRY(KeyOffset(v, index, &off));
    const LexoWChar* s = reinterpret_cast<const LexoWChar*>(v->Keys + off);
    const uint32_t units = (v->KeyAreaSize - off) / 2;
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t a = key[i], b = s[i];
        if (a != b) {
            *cmp = a < b ? -1 : 1;
            return LEXO_OK;
        }
        if (a == 0) {
            *cmp = 0;
            return LEXO_OK;
        }
    }
    return LEXO_CORRUPT();
}

ResultCode CompareNarrow(const unsigned char* key, const SubDctView* v, uint32_t index, int32_t* cmp) {
    uint32_t off = 0;
    LEXO_TRY(KeyOffset(v, index, &off));
    const unsigned char* s = v->Keys + off;
    const uint32_t bytes = v->KeyAreaSize - off;
    for (uint32_t i = 0; i < bytes; ++i) {
        const unsigned char a = key[i], b = s[i];
        if (a != b) {
            *cmp = a < b ? -1 : 1;
            return LEXO_OK;
        }
        if (a == 0) {
            *cmp = 0;
            return LEXO_OK;
        }
    }
    return LEXO_CORRUPT();
}

// The entries of key index, each checked to lie inside the key's part of
// the data area. With out null they are only counted.
ResultCode Entries(const SubDctView* v, uint32_t index, DctEntry* out, uint32_t* count) {
    const uint32_t first = Image_Load32(v->DataOffsets + IMAGE_OFFSET_SIZE * uint64_t(index));
    const uint64_t begin = Image_Magnitude(first);
    const uint64_t end = Image_Magnitude(Image_Load32(v->DataOffsets + IMAGE_OFFSET_SIZE * (uint64_t(index) + 1)));
    if (end > v->DataAreaSize || begin > end) return LEXO_CORRUPT();
    const DctEntry tags{v->Content, v->Representation, v->Pos, v->Language, v->Model, v->Engine, nullptr, 0};
    uint32_t n = 0;
    auto emit = [&](uint64_t at, uint64_t size) {
        if (out) {
            out[n] = tags;
            out[n].Data = v->DataArea + at;
            out[n].DataSize = static_cast<uint32_t>(size);
        }
        ++n;
    };
    if (static_cast<int32_t>(first) >= 0) {
        const uint64_t at = Image_AlignUp(begin, v->Unit);
        if (at > end) return LEXO_CORRUPT();
        emit(at, end - at);
    } else {
        // Each value: a u16 size, then the value; the list ends where the
        // next key's values begin. A value of size 0 at the end counts too.
        uint64_t p = Image_AlignUp(begin, 2);
        while (p < end) {
            if (end - p < 2) return LEXO_CORRUPT();
            const uint64_t size = Image_Load16(v->DataArea + p);
            const uint64_t at = Image_AlignUp(p + 2, v->Unit);
            if (at > end || size > end - at) return LEXO_CORRUPT();
            emit(at, size);
            p = Image_AlignUp(at + size, 2);
        }
    }
    *count = n;
    return LEXO_OK;
}

// The stricter read-only rule: an attribute the filter names must be
// present in the view and equal.
bool PassesFilter(const SubDctView* v, const SubDctDesc* f) {
    if (f == nullptr) return true;
    if (f->Language && (v->Language == nullptr || strcmp(f->Language, v->Language) != 0)) return false;
    if (f->Engine && (v->Engine == nullptr || strcmp(f->Engine, v->Engine) != 0)) return false;
    if (f->Model && (v->Model == nullptr || memcmp(f->Model, v->Model, IMAGE_MODEL_SIZE) != 0)) return false;
    if (f->Content != FILTER_ANY && f->Content != v->Content) return false;
    if (static_cast<uint32_t>(f->Pos) != FILTER_ANY && f->Pos != v->Pos) return false;
    return true;
}

// The lookup key in UTF-8 for views with UTF-8 keys, made once per lookup
// and only when such a view is searched; short keys need no allocation.
class NarrowKey {
public:
    NarrowKey(void* heap, const LexoWChar* key) : heap_(heap), key_(key) {}
    ~NarrowKey() {
        if (bytes_ != local_) heap_Free(heap_, bytes_);
    }
    NarrowKey(const NarrowKey&) = delete;
    NarrowKey& operator=(const NarrowKey&) = delete;
    const unsigned char* Get() {
        if (bytes_ == nullptr) {
            // A unit takes at most three bytes, so a key that surely fits
            // the local buffer is encoded at once instead of being measured
            // first; counting its units is the cheaper pass.
            // Counted in 64 bits: a host's key whose UTF-8 form passes 32
            // bits is refused rather than encoded into a block too small.
            unsigned char* p = local_;
            if ((Wide_Length64(key_) + 1) * 3 > sizeof local_) {
                const uint64_t n = Utf8_EncodedLength64(key_);
                if (n > 0xFFFFFFFFu) return nullptr;
                if (n > sizeof local_) p = static_cast<unsigned char*>(heap_Alloc(heap_, static_cast<uint32_t>(n)));
                if (p == nullptr) return nullptr;
            }
            Utf8_Encode(key_, reinterpret_cast<char*>(p));
            bytes_ = p;
        }
        return bytes_;
    }

private:
    void* heap_;
    const LexoWChar* key_;
    unsigned char* bytes_ = nullptr;
    unsigned char local_[256];
};

// Binary search of one view; *found is false when the key is not there.
ResultCode Search(const SubDctView* v, const LexoWChar* key, NarrowKey& narrow, bool* found, uint32_t* index) {
    *found = false;
    const unsigned char* key8 = nullptr;
    if (!v->WideKeys) {
        key8 = narrow.Get();
        if (key8 == nullptr) return LEXO_E_OUT_OF_MEMORY;
    }
    uint32_t lo = 0, hi = v->KeyCount;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        int32_t cmp = 0;
        LEXO_TRY(v->WideKeys ? CompareWide(key, v, mid, &cmp) : CompareNarrow(key8, v, mid, &cmp));
        if (cmp == 0) {
            *found = true;
            *index = mid;
            return LEXO_OK;
        }
        if (cmp > 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return LEXO_OK;
}

}  // namespace

ResultCode RoDct_Open(RsrcContext* rsrc, const void* image, Dct** out) {
    const unsigned char* base = static_cast<const unsigned char*>(image);
    // Wide strings are handed out in place and must be aligned.
    if (base == nullptr || reinterpret_cast<uintptr_t>(base) % alignof(LexoWChar) != 0) return LEXO_CORRUPT();
    LEXO_TRY(CheckImageHeader(base));
    const Image im{base, Image_Load32(base + HEADER_DATA_SIZE)};
    const uint32_t version = Image_Version(Image_Load32(base + HEADER_FORMAT));
    const uint32_t unit = Image_AlignsValues(version) ? 2 : 1;

    Dct* dct = static_cast<Dct*>(heap_Calloc(rsrc->Heap, 1, sizeof(Dct)));
    if (dct == nullptr) return LEXO_E_OUT_OF_MEMORY;
    OpenScope scope(dct);
    dct->Kind = DCT_KIND_READONLY;
    dct->Rsrc = rsrc;
    dct->KeyCount = Image_Load32(base + HEADER_KEY_COUNT);
    dct->EntryCount = Image_Load32(base + HEADER_ENTRY_COUNT);

    uint64_t pos = IMAGE_HEADER_SIZE;
    LEXO_TRY(TakeWide(im, &pos, &dct->Name));
    LEXO_TRY(TakeWide(im, &pos, &dct->Description));
    if (Image_HasExtraInfo(version)) LEXO_TRY(TakeWide(im, &pos, &dct->ExtraInfo));

    const uint32_t count = Image_Load32(base + HEADER_SUB_DCT_COUNT);
    pos = Image_AlignUp(pos, IMAGE_TABLE_ALIGN);
    if (!Fits(im, pos, uint64_t(count) * IMAGE_OFFSET_SIZE)) return LEXO_CORRUPT();
    const unsigned char* table = base + pos;
    const uint64_t tableEnd = pos + uint64_t(count) * IMAGE_OFFSET_SIZE;
    SubDctView** link = reinterpret_cast<SubDctView**>(&dct->SubDcts);
    for (uint32_t i = 0; i < count; ++i) {
        SubDctView* v = static_cast<SubDctView*>(heap_Calloc(rsrc->Heap, 1, sizeof(SubDctView)));
        if (v == nullptr) return LEXO_E_OUT_OF_MEMORY;
        *link = v;
        link = &v->Next;
        LEXO_TRY(OpenView(im, tableEnd + Image_Load32(table + IMAGE_OFFSET_SIZE * uint64_t(i)), unit, v));
    }
    *out = scope.Keep();
    return LEXO_OK;
}

ResultCode RoDct_Close(Dct* dct) {
    void* heap = dct->Rsrc->Heap;
    SubDctView* v = static_cast<SubDctView*>(dct->SubDcts);
    while (v != nullptr) {
        SubDctView* next = v->Next;
        heap_Free(heap, v);
        v = next;
    }
    heap_Free(heap, dct);
    return LEXO_OK;
}

ResultCode RoDct_Lookup(const LexoWChar* key, const SubDctDesc* filter, Dct* dct, DctEntry** entries,
                        uint32_t* count) {
    *entries = nullptr;
    *count = 0;
    void* heap = dct->Rsrc->Heap;
    NarrowKey narrow(heap, key);
    DctEntry* result = nullptr;
    uint32_t total = 0;
    ResultCode rc = LEXO_OK;
    for (const SubDctView* v = static_cast<const SubDctView*>(dct->SubDcts); v != nullptr; v = v->Next) {
        if (v->KeyCount == 0 || !PassesFilter(v, filter)) continue;
        bool found = false;
        uint32_t index = 0, n = 0;
        rc = Search(v, key, narrow, &found, &index);
        if (Lexo_Succeeded(rc) && found) rc = Entries(v, index, nullptr, &n);
        if (Lexo_Failed(rc)) break;
        if (!found || n == 0) continue;
        const uint64_t bytes = (uint64_t(total) + n) * sizeof(DctEntry);
        DctEntry* grown = bytes > 0xFFFFFFFFu ? nullptr
                                              : static_cast<DctEntry*>(heap_Realloc(heap, result, uint32_t(bytes)));
        if (grown == nullptr) {
            rc = LEXO_E_OUT_OF_MEMORY;
            break;
        }
        result = grown;
        rc = Entries(v, index, result + total, &n);
        if (Lexo_Failed(rc)) break;
        total += n;
    }
    if (Lexo_Failed(rc)) {
        heap_Free(heap, result);
        return rc;
    }
    if (total == 0) return LEXO_E_NOT_FOUND;
    *entries = result;
    *count = total;
    return LEXO_OK;
}

ResultCode RoDct_Describe(Dct* dct, SubDctDesc** descs, uint32_t* count) {
    *descs = nullptr;
    *count = 0;
    void* heap = dct->Rsrc->Heap;
    uint32_t n = 0;
    for (const SubDctView* v = static_cast<const SubDctView*>(dct->SubDcts); v != nullptr; v = v->Next) ++n;
    if (n == 0) return LEXO_OK;
    if (uint64_t(n) * sizeof(SubDctAttrs) > 0xFFFFFFFFu) return LEXO_E_OUT_OF_MEMORY;
    SubDctAttrs* attrs = static_cast<SubDctAttrs*>(heap_Alloc(heap, uint32_t(n * sizeof(SubDctAttrs))));
    if (attrs == nullptr) return LEXO_E_OUT_OF_MEMORY;
    uint32_t i = 0;
    for (const SubDctView* v = static_cast<const SubDctView*>(dct->SubDcts); v != nullptr; v = v->Next, ++i)
        attrs[i] = SubDctAttrs{v->Content, v->Pos, v->Language, v->Model, v->Engine};
    const ResultCode rc = SubDctDesc_Build(heap, attrs, n, descs);
    heap_Free(heap, attrs);
    if (Lexo_Succeeded(rc)) *count = n;
    return rc;
}

ResultCode RoDct_ViewKey(const SubDctView* view, uint32_t index, const LexoWChar** wide, const char** narrow) {
    *wide = nullptr;
    *narrow = nullptr;
    if (index >= view->KeyCount) return LEXO_E_INVALID_ARG;
    uint32_t off = 0;
    LEXO_TRY(KeyOffset(view, index, &off));
    const unsigned char* p = view->Keys + off;
    const uint64_t limit = view->KeyAreaSize - off;
    if (view->WideKeys) {
        if (Image_WideBytes(p, limit) == 0) return LEXO_CORRUPT();
        *wide = reinterpret_cast<const LexoWChar*>(p);
    } else {
        if (Image_NarrowBytes(p, limit) == 0) return LEXO_CORRUPT();
        *narrow = reinterpret_cast<const char*>(p);
    }
    return LEXO_OK;
}

ResultCode RoDct_ViewEntries(const SubDctView* view, uint32_t index, void* heap, DctEntry** entries,
                             uint32_t* count) {
    *count = 0;
    if (entries) *entries = nullptr;
    if (index >= view->KeyCount) return LEXO_E_INVALID_ARG;
    uint32_t n = 0;
    LEXO_TRY(Entries(view, index, nullptr, &n));
    if (entries && n != 0) {
        const uint64_t bytes = uint64_t(n) * sizeof(DctEntry);
        DctEntry* array = bytes > 0xFFFFFFFFu ? nullptr : static_cast<DctEntry*>(heap_Alloc(heap, uint32_t(bytes)));
        if (array == nullptr) return LEXO_E_OUT_OF_MEMORY;
        ResultCode rc = Entries(view, index, array, &n);
        if (Lexo_Failed(rc)) {
            heap_Free(heap, array);
            return rc;
        }
        *entries = array;
    }
    *count = n;
    return LEXO_OK;
}
