// The binary loader: copies an image into an editable dictionary. Every
// read goes through a host memory block set over the data size that the
// image's header states, so no read passes it; the image's offsets and
// strings are checked before they are used, so a damaged image fails
// instead of being read out of place.
#include <string.h>

#include "binary/image.h"
#include "binary/image_bytes.h"
#include "dictionary/entry_store.h"
#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"

namespace {

struct Input {
    Memblock* Block;
    uint32_t Capacity;  // the data size the block was set over
};

ResultCode Align(Input& in, uint32_t n) { return srvspi_MemblockAlign(in.Block, n); }

ResultCode Used(Input& in, uint32_t* used) { return srvspi_MemblockGetUsed(in.Block, used); }

// n bytes at the cursor; a size beyond 32 bits fails in the memory block
// like any other read past the data size.
ResultCode Read(Input& in, uint64_t n, const unsigned char** p) {
    void* address = nullptr;
    ResultCode rc = srvspi_MemblockRead(in.Block, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n), &address);
    *p = static_cast<const unsigned char*>(address);
    return rc;
}

// The bytes between the cursor and the data size.
ResultCode Remaining(Input& in, const unsigned char** p, uint32_t* remaining) {
    uint32_t used = 0;
    LEXO_TRY(Used(in, &used));
    LEXO_TRY(Read(in, 0, p));
    *remaining = in.Capacity - used;
    return LEXO_OK;
}

// Reads one string at the cursor. Without its terminator inside the data,
// the string is asked of the memory block whole, which fails there.
ResultCode ReadString(Input& in, bool wide, const unsigned char** p, uint64_t* bytes) {
    uint32_t remaining = 0;
    LEXO_TRY(Remaining(in, p, &remaining));
    uint64_t n = wide ? Image_WideBytes(*p, remaining) : Image_NarrowBytes(*p, remaining);
    if (n == 0) n = uint64_t(remaining) + 1;
    *bytes = n;
    return Read(in, n, p);
}

void* Copy(void* heap, const unsigned char* p, uint64_t n) {
    void* copy = heap_Alloc(heap, static_cast<uint32_t>(n));
    if (copy != nullptr) memcpy(copy, p, static_cast<size_t>(n));
    return copy;
}

// A header string: the empty string means none.
ResultCode ReadHeaderString(Input& in, void* heap, const LexoWChar** out) {
    const unsigned char* p = nullptr;
    uint64_t n = 0;
    LEXO_TRY(Align(in, 2));
    LEXO_TRY(ReadString(in, true, &p, &n));
    if (n == 2) return LEXO_OK;
    *out = static_cast<const LexoWChar*>(Copy(heap, p, n));
    return *out ? LEXO_OK : LEXO_E_OUT_OF_MEMORY;
}

ResultCode ReadAttribute(Input& in, void* heap, char** out) {
    const unsigned char* p = nullptr;
    uint64_t n = 0;
    LEXO_TRY(Align(in, 1));
    LEXO_TRY(ReadString(in, false, &p, &n));
    *out = static_cast<char*>(Copy(heap, p, n));
    return *out ? LEXO_OK : LEXO_E_OUT_OF_MEMORY;
}

// Units compared as unsigned values, read byte-wise; both are terminated.
int32_t CompareImage_WideBytes(const unsigned char* a, const unsigned char* b) {
    for (;; a += 2, b += 2) {
        uint16_t x = Image_Load16(a), y = Image_Load16(b);
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

// The key being inserted, when it cannot be used in place: decoded from
// UTF-8, or copied from an odd address. Grown as needed, freed on every path.
class Scratch {
public:
    explicit Scratch(void* heap) : heap_(heap) {}
    ~Scratch() { heap_Free(heap_, data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    LexoWChar* Reserve(uint64_t bytes) {
        if (bytes > capacity_) {
            uint64_t want = bytes < 2 * uint64_t(capacity_) ? 2 * uint64_t(capacity_) : bytes;
            if (want < 64) want = 64;
            if (want > 0xFFFFFFFFu) want = bytes;
            if (want > 0xFFFFFFFFu) return nullptr;
            void* grown = heap_Realloc(heap_, data_, static_cast<uint32_t>(want));
            if (grown == nullptr) return nullptr;
            data_ = static_cast<LexoWChar*>(grown);
            capacity_ = static_cast<uint32_t>(want);
        }
        return data_;
    }

private:
    void* heap_;
    LexoWChar* data_ = nullptr;
    uint32_t capacity_ = 0;
};

struct KeyArea {
    const unsigned char* Keys;
    uint32_t Size;
    bool Wide;
};

// Key i of the area, checked to lie inside it, terminated inside it and
// above the previous key; *key is the form the store takes.
ResultCode TakeKey(const KeyArea& area, uint32_t offset, const unsigned char* previous, Scratch& scratch,
                   const unsigned char** stored, const LexoWChar** key) {
    if (offset >= area.Size) return LEXO_CORRUPT();
    const unsigned char* p = area.Keys + offset;
    const uint64_t limit = area.Size - offset;
    if (area.Wide) {
        if (offset & 1) return LEXO_CORRUPT();
        uint64_t n = Image_WideBytes(p, limit);
        if (n == 0) return LEXO_CORRUPT();
        if (previous && CompareImage_WideBytes(previous, p) >= 0) return LEXO_CORRUPT();
        if (reinterpret_cast<uintptr_t>(p) % alignof(LexoWChar) == 0) {
            *key = reinterpret_cast<const LexoWChar*>(p);
        } else {
            LexoWChar* copy = scratch.Reserve(n);
            if (copy == nullptr) return LEXO_E_OUT_OF_MEMORY;
            memcpy(copy, p, static_cast<size_t>(n));
            *key = copy;
        }
    } else {
        if (Image_NarrowBytes(p, limit) == 0) return LEXO_CORRUPT();
        const char* s = reinterpret_cast<const char*>(p);
        // Order is that of the decoded keys, which the store keeps: two
        // stored forms that decode alike would be one key counted twice.
        if (!Utf8_IsValid(s)) return LEXO_CORRUPT();
        if (previous && Utf8_CompareDecoded(reinterpret_cast<const char*>(previous), s) >= 0) return LEXO_CORRUPT();
        LexoWChar* decoded = scratch.Reserve(Utf8_DecodedLength64(s) * sizeof(LexoWChar));
        if (decoded == nullptr) return LEXO_E_OUT_OF_MEMORY;
        Utf8_Decode(s, decoded);
        *key = decoded;
    }
    *stored = p;
    return LEXO_OK;
}

// What the entry store's pool will take for a sub-dictionary, from the
// sizes its block states, so that the pool is grown once: each key once in
// UTF-16 (a UTF-8 byte gives at most one unit), the data area, and per
// entry its size and link words with about 3 bytes of alignment. Keys of
// several values are stored once per value, so such blocks take more and
// the pool grows on from there as usual. The stated entry count is capped
// by what the data can hold (a listed value takes at least its 2-byte
// size), so the estimate never passes a small multiple of the data left.
uint32_t PoolEstimate(const KeyArea& area, uint32_t statedEntries, uint32_t keyCount, uint32_t dataArea) {
    const uint64_t maxEntries = uint64_t(keyCount) + dataArea / 2;
    const uint64_t entries = statedEntries < maxEntries ? statedEntries : maxEntries;
    const uint64_t keyBytes = area.Wide ? area.Size : 2 * uint64_t(area.Size);
    const uint64_t total = 2 + keyBytes + dataArea + 11 * entries;
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

// Inserts one value of n bytes read at the cursor.
ResultCode InsertValue(Input& in, EntryStore* store, const LexoWChar* key, uint64_t n, uint32_t* entries) {
    const unsigned char* value = nullptr;
    LEXO_TRY(Read(in, n, &value));
    ResultCode rc = EntryStore_InsertSorted(store, key, value, static_cast<uint32_t>(n));
    if (Lexo_Failed(rc)) return rc;
    ++*entries;
    return LEXO_OK;
}

}  // namespace

ResultCode LoadSubDctBlock(SubDct* s, Memblock* block, uint32_t capacity, RsrcContext* rsrc, uint32_t unit) {
    Input in{block, capacity};
    void* heap = rsrc->Heap;
    const unsigned char* record = nullptr;
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Read(in, IMAGE_RECORD_SIZE, &record));
    const bool wide = Image_Load32(record + RECORD_KEY_ENCODING) != KEYS_UTF8;
    s->Content = Image_Load32(record + RECORD_CONTENT);
    s->Representation = Image_Load32(record + RECORD_REPRESENTATION);
    // Entries of a kind this library does not know could never be handed out.
    if (!Image_EntryKindKnown(s->Content, s->Representation)) return LEXO_CORRUPT();
    s->Pos = static_cast<int32_t>(Image_Load32(record + RECORD_POS));
    const uint32_t keyCount = Image_Load32(record + RECORD_KEY_COUNT);
    const uint32_t keyAreaSize = Image_Load32(record + RECORD_KEY_AREA_SIZE);

    if (Image_Load32(record + RECORD_HAS_LANGUAGE) != 0) LEXO_TRY(ReadAttribute(in, heap, &s->Language));
    if (Image_Load32(record + RECORD_HAS_MODEL) != 0) {
        const unsigned char* model = nullptr;
        LEXO_TRY(Align(in, 1));
        LEXO_TRY(Read(in, IMAGE_MODEL_SIZE, &model));
        s->Model = static_cast<unsigned char*>(heap_Alloc(heap, IMAGE_MODEL_SIZE + 1));
        if (s->Model == nullptr) return LEXO_E_OUT_OF_MEMORY;
        memcpy(s->Model, model, IMAGE_MODEL_SIZE);
        s->Model[IMAGE_MODEL_SIZE] = 0;
    }
    if (Image_Load32(record + RECORD_HAS_ENGINE) != 0) LEXO_TRY(ReadAttribute(in, heap, &s->Engine));
    LEXO_TRY(EntryStore_Init(&s->Store, rsrc, ENTRY_STORE_NODE_GROWTH, ENTRY_STORE_POOL_GROWTH));

    const uint64_t tableSize = (uint64_t(keyCount) + 1) * IMAGE_OFFSET_SIZE;
    const unsigned char* keyTable = nullptr;
    const unsigned char* dataTable = nullptr;
    KeyArea area{nullptr, keyAreaSize, wide};
    uint32_t dataStart = 0;
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Read(in, tableSize, &keyTable));
    LEXO_TRY(Align(in, wide ? 2 : 1));
    LEXO_TRY(Read(in, keyAreaSize, &area.Keys));
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Read(in, tableSize, &dataTable));
    LEXO_TRY(Used(in, &dataStart));
    const unsigned char* filler = nullptr;
    LEXO_TRY(Align(in, 1));
    LEXO_TRY(Read(in, 1, &filler));
    const uint32_t dataEnd = Image_Magnitude(Image_Load32(dataTable + IMAGE_OFFSET_SIZE * uint64_t(keyCount)));
    const uint32_t dataArea = dataEnd < capacity - dataStart ? dataEnd : capacity - dataStart;
    const uint32_t estimate = PoolEstimate(area, Image_Load32(record + RECORD_ENTRY_COUNT), keyCount, dataArea);
    LEXO_TRY(EntryStore_Reserve(&s->Store, keyCount, estimate));

    // Values are read in stream order; the data offsets say only where a
    // key's values end and whether it has several.
    Scratch scratch(heap);
    const unsigned char* previous = nullptr;
    uint32_t keys = 0, entries = 0;
    for (uint32_t i = 0; i < keyCount; ++i) {
        const LexoWChar* key = nullptr;
        LEXO_TRY(TakeKey(area, Image_Load32(keyTable + IMAGE_OFFSET_SIZE * i), previous, scratch, &previous, &key));
        const uint32_t first = Image_Load32(dataTable + IMAGE_OFFSET_SIZE * i);
        const uint32_t end = Image_Magnitude(Image_Load32(dataTable + IMAGE_OFFSET_SIZE * (i + 1)));
        const uint32_t before = entries;
        uint32_t used = 0;
        if (static_cast<int32_t>(first) >= 0) {
            LEXO_TRY(Align(in, unit));
            LEXO_TRY(Used(in, &used));
            if (end < used - dataStart) return LEXO_CORRUPT();
            LEXO_TRY(InsertValue(in, &s->Store, key, end - (used - dataStart), &entries));
        } else {
            LEXO_TRY(Align(in, 2));
            LEXO_TRY(Used(in, &used));
            while (used - dataStart < end) {
                const unsigned char* size = nullptr;
                LEXO_TRY(Read(in, 2, &size));
                LEXO_TRY(Align(in, unit));
                LEXO_TRY(InsertValue(in, &s->Store, key, Image_Load16(size), &entries));
                LEXO_TRY(Align(in, 2));
                LEXO_TRY(Used(in, &used));
            }
            // The last value must not reach into the next key's.
            if (used - dataStart > end) return LEXO_CORRUPT();
        }
        if (entries != before) ++keys;
        // The counts always say what the store holds.
        s->KeyCount = keys;
        s->EntryCount = entries;
    }
    return LEXO_OK;
}

ResultCode LoadImage(Dct* dct, const void* data) {
    const unsigned char* base = static_cast<const unsigned char*>(data);
    void* heap = dct->Rsrc->Heap;
    const uint32_t dataSize = Image_Load32(base + HEADER_DATA_SIZE);
    Memblock block;
    // The memory block only reads through the buffer it is given.
    LEXO_TRY(srvspi_MemblockInit(&block, dataSize, const_cast<unsigned char*>(base)));
    Input in{&block, dataSize};

    const unsigned char* header = nullptr;
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Read(in, IMAGE_HEADER_SIZE, &header));
    LEXO_TRY(CheckImageHeader(header));
    const uint32_t version = Image_Version(Image_Load32(header + HEADER_FORMAT));
    const uint32_t unit = Image_AlignsValues(version) ? 2 : 1;
    dct->KeyCount = Image_Load32(header + HEADER_KEY_COUNT);
    dct->EntryCount = Image_Load32(header + HEADER_ENTRY_COUNT);
    LEXO_TRY(ReadHeaderString(in, heap, &dct->Name));
    LEXO_TRY(ReadHeaderString(in, heap, &dct->Description));
    if (Image_HasExtraInfo(version)) LEXO_TRY(ReadHeaderString(in, heap, &dct->ExtraInfo));

    const uint32_t count = Image_Load32(header + HEADER_SUB_DCT_COUNT);
    const unsigned char* table = nullptr;
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Read(in, uint64_t(count) * IMAGE_OFFSET_SIZE, &table));
    LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
    for (uint32_t i = 0; i < count; ++i) {
        SubDct* s = nullptr;
        LEXO_TRY(SubDct_Append(dct, &s));
        LEXO_TRY(Align(in, IMAGE_TABLE_ALIGN));
        LEXO_TRY(LoadSubDctBlock(s, &block, dataSize, dct->Rsrc, unit));
    }
    return LEXO_OK;
}
