// The binary writer. One pass lays the image down through a host memory
// block: without a buffer the block only counts, so the same steps that
// place every byte also measure the image. Nothing is stored when
// counting (every address the block hands out is then null).
#include <string.h>

#include "binary/block_object.h"
#include "binary/byte_order.h"
#include "binary/image.h"
#include "dictionary/sub_dct.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"

namespace {

// Every memory-block failure ends the writer with that failure.
constexpr uint32_t MAX_LISTED_VALUE = 0xFFFFu;  // a multi-valued key's sizes are u16

void CopyWide2(void* dst, const void* src, uint32_t size) { memcpy(dst, src, size); }

// Each 2-byte unit of the source becomes a zero-extended 4-byte unit.
void CopyWide4(void* dst, const void* src, uint32_t size) {
    const unsigned char* s = static_cast<const unsigned char*>(src);
    unsigned char* d = static_cast<unsigned char*>(dst);
    for (uint32_t i = 0; i < size / 4; ++i) {
        uint16_t unit;
        memcpy(&unit, s + 2 * i, 2);
        uint32_t wide = unit;
        memcpy(d + 4 * i, &wide, 4);
    }
}

void SwapWide2(void* p, uint32_t size) { SwapUnits(p, size / 2, 2); }
void SwapWide4(void* p, uint32_t size) { SwapUnits(p, size / 4, 4); }

struct Layout {
    Memblock* Block;
    uint32_t Swap;
    uint32_t Width;
    WideCopier Copy;
    WideSwapper SwapWide;
};

ResultCode Align(const Layout& l, uint32_t n) { return srvspi_MemblockAlign(l.Block, n); }

ResultCode Alloc(const Layout& l, uint64_t n, unsigned char** p) {
    // A size beyond 32 bits fails in the memory block like any other that
    // does not fit.
    void* address = nullptr;
    ResultCode rc = srvspi_MemblockAlloc(l.Block, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n), &address);
    if (Lexo_Succeeded(rc) && n > 0xFFFFFFFFu) rc = LEXO_E_FAILED;
    *p = static_cast<unsigned char*>(address);
    return rc;
}

ResultCode Used(const Layout& l, uint32_t* used) { return srvspi_MemblockGetUsed(l.Block, used); }

void Store32(const Layout& l, unsigned char* p, uint32_t v) {
    if (p == nullptr) return;
    memcpy(p, &v, 4);
    if (l.Swap) ReverseBytes(p, 4);
}

void Store16(const Layout& l, unsigned char* p, uint16_t v) {
    if (p == nullptr) return;
    memcpy(p, &v, 2);
    if (l.Swap) ReverseBytes(p, 2);
}

// size bytes of wide text in the image's width and byte order.
void ImageWriter_PutWide(const Layout& l, unsigned char* p, const void* src, uint32_t size) {
    if (p == nullptr) return;
    l.Copy(p, src, size);
    if (l.Swap) l.SwapWide(p, size);
}

ResultCode WriteHeaderString(const Layout& l, const LexoWChar* s) {
    static const LexoWChar kEmpty[1] = {0};
    if (s == nullptr) s = kEmpty;
    uint64_t size = (uint64_t(Wide_Length(s)) + 1) * l.Width;
    unsigned char* p = nullptr;
    LEXO_TRY(Align(l, l.Width));
    LEXO_TRY(Alloc(l, size, &p));
    ImageWriter_PutWide(l, p, s, static_cast<uint32_t>(size));
    return LEXO_OK;
}

ResultCode WriteAttribute(const Layout& l, const void* value, uint32_t size) {
    unsigned char* p = nullptr;
    LEXO_TRY(Align(l, 1));
    LEXO_TRY(Alloc(l, size, &p));
    if (p != nullptr) memcpy(p, value, size);
    return LEXO_OK;
}

// Ends a started walk on every path out of the block writer.
class WalkScope {
public:
    explicit WalkScope(StoreWalker* walker) : walker_(walker) {}
    ~WalkScope() {
        if (started_) StoreWalker_End(walker_);
    }
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
    ResultCode Start(EntryStore* store) {
        ResultCode rc = StoreWalker_Start(walker_, store);
        started_ = Lexo_Succeeded(rc);
        return rc;
    }

private:
    StoreWalker* walker_;
    bool started_ = false;
};

struct KeySizes {
    uint32_t Keys = 0;
    uint32_t Entries = 0;
    uint64_t Wide = 0;  // all keys as wide strings in the image's width
    uint64_t Utf8 = 0;  // all keys in UTF-8
};

ResultCode MeasureKeys(EntryStore* store, uint32_t width, KeySizes* sizes) {
    StoreWalker walker;
    WalkScope scope(&walker);
    LEXO_TRY(scope.Start(store));
    while (StoreWalker_HasKey(&walker)) {
        RecordRef r;
        LEXO_TRY(StoreWalker_Read(&walker, &r));
        ++sizes->Entries;
        if (r.More) continue;
        ++sizes->Keys;
        sizes->Wide += (uint64_t(Wide_Length(r.Key)) + 1) * width;
        sizes->Utf8 += Utf8_EncodedLength64(r.Key);
        LEXO_TRY(StoreWalker_Next(&walker));
    }
    return LEXO_OK;
}

// The key word of a record: 1 or 2 name the byte order of wide keys.
uint32_t WideKeyEncoding(uint32_t swap) {
    uint32_t little = HostIsLittleEndian();
    if (swap) little = !little;
    return little ? KEYS_WIDE_LE : KEYS_WIDE_BE;
}

// The signed offset of a key's values: negative when it has several.
ResultCode DataOffset(uint32_t position, uint32_t base, bool several, int32_t* offset) {
    uint32_t distance = position - base;
    if (distance > 0x7FFFFFFFu) return LEXO_E_FAILED;
    *offset = several ? -static_cast<int32_t>(distance) : static_cast<int32_t>(distance);
    return LEXO_OK;
}

}  // namespace

ResultCode WriteSubDctBlock(SubDct* subDct, Memblock* block, uint32_t swap, uint32_t width, WideCopier copier,
                            WideSwapper swapper) {
    const Layout l{block, swap, width, copier, swapper};
    if (swap && subDct->Representation == LEXO_REPR_BINARY) return LEXO_E_NO_BYTESWAP;

    // The sizing walk comes first: it needs no bytes of the block, and its
    // counts size the tables, so they always match the keys written.
    KeySizes sizes;
    LEXO_TRY(MeasureKeys(&subDct->Store, width, &sizes));
    const bool utf8 = sizes.Utf8 < sizes.Wide;
    const uint64_t keyAreaSize = utf8 ? sizes.Utf8 : sizes.Wide;
    const uint64_t tableSize = (uint64_t(sizes.Keys) + 1) * IMAGE_OFFSET_SIZE;

    uint32_t start = 0, keysStart = 0, keysEnd = 0, dataStart = 0, end = 0;
    unsigned char* record = nullptr;
    LEXO_TRY(Used(l, &start));
    LEXO_TRY(Align(l, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Alloc(l, IMAGE_RECORD_SIZE, &record));
    if (subDct->Language) LEXO_TRY(WriteAttribute(l, subDct->Language, uint32_t(strlen(subDct->Language) + 1)));
    if (subDct->Model) LEXO_TRY(WriteAttribute(l, subDct->Model, IMAGE_MODEL_SIZE));
    if (subDct->Engine) LEXO_TRY(WriteAttribute(l, subDct->Engine, uint32_t(strlen(subDct->Engine) + 1)));

    unsigned char* keyTable = nullptr;
    unsigned char* keyArea = nullptr;
    unsigned char* dataTable = nullptr;
    unsigned char* filler = nullptr;
    LEXO_TRY(Align(l, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Alloc(l, tableSize, &keyTable));
    LEXO_TRY(Used(l, &keysStart));
    LEXO_TRY(Align(l, utf8 ? 1 : width));
    LEXO_TRY(Alloc(l, keyAreaSize, &keyArea));
    LEXO_TRY(Used(l, &keysEnd));
    LEXO_TRY(Align(l, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Alloc(l, tableSize, &dataTable));
    LEXO_TRY(Used(l, &dataStart));
    LEXO_TRY(Align(l, 1));
    LEXO_TRY(Alloc(l, 1, &filler));
    if (filler) *filler = IMAGE_FILL_BYTE;

    // The writing walk. UTF-8 keys are encoded straight into the key area,
    // whose size the sizing walk fixed.
    const bool wideValues =
        subDct->Content == LEXO_CONTENT_ORTHOGRAPHIC && subDct->Representation == LEXO_REPR_WSZ_STRING;
    StoreWalker walker;
    WalkScope scope(&walker);
    LEXO_TRY(scope.Start(&subDct->Store));
    uint32_t keyIndex = 0;
    uint64_t keyCursor = 0;
    bool several = false;
    while (StoreWalker_HasKey(&walker)) {
        RecordRef r;
        LEXO_TRY(StoreWalker_Read(&walker, &r));
        if (!several) {
            if (keyIndex >= sizes.Keys) return LEXO_E_FAILED;  // more keys than the tables hold
            Store32(l, keyTable ? keyTable + IMAGE_OFFSET_SIZE * keyIndex : nullptr, static_cast<uint32_t>(keyCursor));
            uint64_t keySize;
            // Both walks see the same keys (the dictionary's lock is held),
            // so the key area the sizing walk fixed holds them exactly.
            if (utf8) {
                keySize = keyArea ? Utf8_Encode(r.Key, reinterpret_cast<char*>(keyArea + keyCursor))
                                  : Utf8_EncodedLength(r.Key);
            } else {
                keySize = (uint64_t(Wide_Length(r.Key)) + 1) * width;
                ImageWriter_PutWide(l, keyArea ? keyArea + keyCursor : nullptr, r.Key, static_cast<uint32_t>(keySize));
            }
            keyCursor += keySize;
            uint32_t position = 0;
            int32_t offset = 0;
            LEXO_TRY(Used(l, &position));
            LEXO_TRY(DataOffset(position, dataStart, r.More != 0, &offset));
            Store32(l, dataTable ? dataTable + IMAGE_OFFSET_SIZE * keyIndex : nullptr, static_cast<uint32_t>(offset));
            ++keyIndex;
        }
        if (r.More) several = true;
        unsigned char* p = nullptr;
        if (several) {
            // The image cannot state a larger size: refuse rather than
            // write a list that reads back wrong.
            if (r.DataSize > MAX_LISTED_VALUE) return LEXO_E_FAILED;
            LEXO_TRY(Align(l, 2));
            LEXO_TRY(Alloc(l, 2, &p));
            Store16(l, p, static_cast<uint16_t>(r.DataSize));
        }
        LEXO_TRY(Align(l, width));
        if (wideValues) {
            uint64_t size = uint64_t(r.DataSize) * width / 2;
            LEXO_TRY(Alloc(l, size, &p));
            ImageWriter_PutWide(l, p, r.Data, static_cast<uint32_t>(size));
        } else {
            LEXO_TRY(Alloc(l, r.DataSize, &p));
            if (p != nullptr && r.DataSize != 0) memcpy(p, r.Data, r.DataSize);
        }
        if (several) {
            LEXO_TRY(Align(l, 2));
            if (!r.More) several = false;
        }
        if (!r.More) LEXO_TRY(StoreWalker_Next(&walker));
    }
    if (keyIndex != sizes.Keys) return LEXO_E_FAILED;

    LEXO_TRY(Used(l, &end));
    int32_t last = 0;
    LEXO_TRY(DataOffset(end, dataStart, false, &last));
    Store32(l, dataTable ? dataTable + IMAGE_OFFSET_SIZE * sizes.Keys : nullptr, static_cast<uint32_t>(last));
    Store32(l, keyTable ? keyTable + IMAGE_OFFSET_SIZE * sizes.Keys : nullptr, static_cast<uint32_t>(keyCursor));

    if (record != nullptr) {
        Store32(l, record + RECORD_BLOCK_SIZE, end - start);
        Store32(l, record + RECORD_KEY_ENCODING, utf8 ? KEYS_UTF8 : WideKeyEncoding(swap));
        Store32(l, record + RECORD_CONTENT, subDct->Content);
        Store32(l, record + RECORD_REPRESENTATION, subDct->Representation);
        Store32(l, record + RECORD_POS, static_cast<uint32_t>(subDct->Pos));
        Store32(l, record + RECORD_HAS_LANGUAGE, subDct->Language ? 1u : 0u);
        Store32(l, record + RECORD_HAS_MODEL, subDct->Model ? 1u : 0u);
        Store32(l, record + RECORD_HAS_ENGINE, subDct->Engine ? 1u : 0u);
        Store32(l, record + RECORD_KEY_COUNT, sizes.Keys);
        Store32(l, record + RECORD_ENTRY_COUNT, sizes.Entries);
        Store32(l, record + RECORD_KEY_AREA_SIZE, keysEnd - keysStart);
        Store32(l, record + RECORD_DATA_AREA_SIZE, end - dataStart);
    }
    return LEXO_OK;
}

ResultCode WriteBinaryImage(Dct* dct, void* buffer, uint32_t* size, uint32_t flags) {
    void* heap = dct->Rsrc->Heap;
    unsigned char* area = nullptr;
    uint32_t capacity = *size;

    if (buffer != nullptr) {
        BinBlockEditor editor;
        editor.Heap = heap;
        ResultCode rc = BinBlockEditor_Init(&editor, buffer, *size, IMAGE_CONTAINER_ALIGNMENT, IMAGE_CONTAINER_TYPE,
                                            IMAGE_CONTAINER_VERSION);
        void* data = nullptr;
        uint32_t dataSize = 0;
        void* block = nullptr;
        if (Lexo_Succeeded(rc)) rc = BinBlockEditor_ClassOf(&editor)->ReserveRest(&editor, IMAGE_SUB_BLOCK_ID, &data, &dataSize);
        if (Lexo_Succeeded(rc)) rc = BinBlockEditor_ClassOf(&editor)->Finish(&editor, &block);
        if (Lexo_Succeeded(rc)) *size = BinBlock_GetTotalSize(&editor);
        if (Lexo_Failed(Object_Destroy(&editor))) rc = LEXO_E_FAILED;
        if (Lexo_Failed(rc)) return LEXO_E_FAILED;
        area = static_cast<unsigned char*>(data);
        capacity = dataSize;
        memset(area, IMAGE_FILL_BYTE, capacity);
    }
    Memblock block;
    LEXO_TRY(srvspi_MemblockInit(&block, capacity, area));

    uint32_t format = NativeFormatByte();
    if (flags & 0x3u) format = (format & ~0x3u) | (flags & 0x3u);
    if (flags & 0xCu) format = (format & ~0xCu) | (flags & 0xCu);
    const uint32_t width = (flags & LEXO_WRITE_CHAR4) ? 4 : 2;
    const uint32_t swap = HostIsLittleEndian() ? (flags & LEXO_WRITE_BIG_ENDIAN) != 0 : (flags & LEXO_WRITE_LITTLE_ENDIAN) != 0;
    const bool envelope = (flags & LEXO_WRITE_SCRAMBLE) != 0;
    const Layout l{&block, swap, width, width == 4 ? CopyWide4 : CopyWide2, width == 4 ? SwapWide4 : SwapWide2};

    unsigned char* envelopeHeader = nullptr;
    if (envelope) {
        LEXO_TRY(Align(l, IMAGE_CONTAINER_ALIGNMENT));
        LEXO_TRY(Alloc(l, ENVELOPE_HEADER_SIZE, &envelopeHeader));
        if (envelopeHeader) memcpy(envelopeHeader, ENVELOPE_MAGIC_SCRAMBLED, 4);
    }
    unsigned char* header = nullptr;
    LEXO_TRY(Align(l, IMAGE_CONTAINER_ALIGNMENT));
    LEXO_TRY(Alloc(l, IMAGE_HEADER_SIZE, &header));
    LEXO_TRY(WriteHeaderString(l, dct->Name));
    LEXO_TRY(WriteHeaderString(l, dct->Description));
    LEXO_TRY(WriteHeaderString(l, dct->ExtraInfo));

    const uint32_t n = SubDct_Count(dct);
    unsigned char* table = nullptr;
    uint32_t tableEnd = 0;
    LEXO_TRY(Align(l, IMAGE_TABLE_ALIGN));
    LEXO_TRY(Alloc(l, uint64_t(n) * IMAGE_OFFSET_SIZE, &table));
    LEXO_TRY(Used(l, &tableEnd));
    uint32_t i = 0;
    for (SubDct* s = static_cast<SubDct*>(dct->SubDcts); s != nullptr; s = s->Next, ++i) {
        uint32_t blockStart = 0;
        LEXO_TRY(Align(l, IMAGE_TABLE_ALIGN));
        LEXO_TRY(Used(l, &blockStart));
        Store32(l, table ? table + IMAGE_OFFSET_SIZE * i : nullptr, blockStart - tableEnd);
        LEXO_TRY(WriteSubDctBlock(s, &block, swap, width, l.Copy, l.SwapWide));
    }
    uint32_t total = 0;
    LEXO_TRY(Used(l, &total));
    // The size reported covers the container's padding behind the data: a
    // buffer that cannot hold it fails here like one short of the data, so
    // a host that keeps the reported size never reads past its buffer.
    LEXO_TRY(Align(l, IMAGE_CONTAINER_ALIGNMENT));

    if (header != nullptr) {
        Store32(l, header + HEADER_FORMAT, (format << 24) | IMAGE_FORMAT_VERSION);
        Store32(l, header + HEADER_DATA_SIZE, total);
        Store32(l, header + HEADER_RESERVED, 0);
        Store32(l, header + HEADER_KEY_COUNT, dct->KeyCount);
        Store32(l, header + HEADER_ENTRY_COUNT, dct->EntryCount);
        Store32(l, header + HEADER_SUB_DCT_COUNT, n);
    }

    BinBlockSizeCalc calc;
    calc.Heap = heap;
    if (Lexo_Failed(BinBlockSizeCalc_Init(&calc, IMAGE_CONTAINER_ALIGNMENT))) {
        Object_Destroy(&calc);
        *size = 0;
        return LEXO_E_FAILED;
    }
    BinBlockSizeCalc_ClassOf(&calc)->AddSubBlockSize(&calc, total);
    *size = BinBlockSizeCalc_ClassOf(&calc)->GetBlockSize(&calc);
    if (Lexo_Failed(Object_Destroy(&calc))) return LEXO_E_FAILED;

    // The envelope is finished last: scrambling covers every byte above.
    if (envelope && area != nullptr) {
        Store32(l, header + HEADER_DATA_SIZE, total - ENVELOPE_HEADER_SIZE);
        Store32(l, envelopeHeader + ENVELOPE_LENGTH, total);
        Image_Scramble(area + ENVELOPE_HEADER_SIZE, total - ENVELOPE_HEADER_SIZE);
    }
    return LEXO_OK;
}
