// The block framework: descriptors and slots, the editor's layout, the
// reader in both byte orders, the headerless-size exception, and blocks
// whose headers lie about their sizes.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "binary/block_object.h"
#include "binary/byte_order.h"
#include "support/instance.h"

namespace {

// Writes tagged sub-blocks into a caller-owned buffer through the editor, reads the bytes back
// through the reader, and checks them against known offsets, the size calculator's sums and the
// source data. Build runs the whole writing path, ForeignTwin turns its result into the other byte
// order, and Find gathers the result code and outputs of one lookup. An object gets its Heap
// before its Init, and its operations are then called through the descriptor that its ClassOf
// function returns. Tests that need allocations take the heap from the fixture's instance, whose
// live count exposes leaks.
struct Sub {
    uint32_t id;
    std::vector<unsigned char> data;
};

// Builds a block through the editor and returns its bytes (the buffer is
// trimmed to the finished size).
std::vector<unsigned char> Build(void* heap, uint16_t alignment, uint32_t type, uint32_t version,
                                 const std::vector<Sub>& subs, uint32_t capacity = 4096) {
    // The 0x11 fill differs from the editor's 0xAA padding, so bytes the editor wrote can be told
    // from bytes it left alone.
    std::vector<unsigned char> buffer(capacity, 0x11);
    BinBlockEditor editor;
    // Init takes no heap argument, so the field has to be set first. Adding a sub-block allocates
    // a record from this heap.
    editor.Heap = heap;
    EXPECT_EQ(BinBlockEditor_Init(&editor, buffer.data(), capacity, alignment, type, version), LEXO_OK);
    for (const Sub& s : subs) {
        void* data = nullptr;
        // Only the size is passed. The editor answers with a pointer into the buffer, and the
        // caller copies the data there itself.
        EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->AddSubBlock(&editor, s.id, &data,
                                                               static_cast<uint32_t>(s.data.size())),
                  LEXO_OK);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!s.data.empty()) memcpy(data, s.data.data(), s.data.size());
    }
    void* block = nullptr;
    EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->Finish(&editor, &block), LEXO_OK);
    EXPECT_EQ(block, buffer.data());
    // The total is read while the editor still exists, and through the function instead of the
    // field at offset 8, because some blocks store a size that leaves out the header.
    uint32_t total = BinBlock_GetTotalSize(&editor);
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
    buffer.resize(total);
    return buffer;
}

// Copies instead of casting, so the offset needs no alignment. The value is in host order, and the
// caller must leave four bytes from the offset.
uint32_t U32(const std::vector<unsigned char>& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
void PutU32(std::vector<unsigned char>& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void SwapAt(std::vector<unsigned char>& b, size_t at, uint32_t width) { ReverseBytes(b.data() + at, width); }

// The same block as a host of the other byte order would have written it.
std::vector<unsigned char> ForeignTwin(std::vector<unsigned char> b) {
    // The block came in by value, so the caller's copy stays native. Alignment and size are read
    // now, while the header is still in host order.
    uint16_t alignment;
    memcpy(&alignment, b.data() + 12, 2);
    // Offset 8 is taken as the end of the block, so this works only for blocks whose stored size
    // includes the header.
    uint64_t end = U32(b, 8);
    // The first sub-block starts after the 24-byte header rounded up, at 24 for alignment 4 and at
    // 32 for alignment 16. The 64-bit positions keep the sums below from wrapping.
    uint64_t pos = Block_RoundUp(24, alignment);
    uint64_t subHeader = Block_RoundUp(8, alignment);
    while (pos + 8 <= end) {
        // Read before the swaps below, since the native value gives the step to the next
        // sub-block. With alignment 4, a size of 3 steps 8 + 4 = 12 bytes, from 24 to 36.
        uint32_t size = U32(b, pos + 4);
        SwapAt(b, pos, 4);
        SwapAt(b, pos + 4, 4);
        pos += subHeader + Block_RoundUp(size, alignment);
    }
    // These are the four-byte header fields. The two-byte ones at 12 and 14 are swapped
    // separately, because reversing all four bytes together would also exchange the two fields.
    for (size_t at : {0, 4, 8, 16, 20}) SwapAt(b, at, 4);
    SwapAt(b, 12, 2);
    SwapAt(b, 14, 2);  // the mark itself: 0x0100 on this host
    return b;
}

struct Found {
    ResultCode rc;
    const unsigned char* data;
    uint32_t size;
};

Found Find(BinBlockReader* r, uint32_t id) {
    // The outputs start with values no lookup here should produce, so a failed lookup that clears
    // them can be told from one that never writes them.
    const void* data = reinterpret_cast<const void*>(1);
    uint32_t size = 77;
    ResultCode rc = BinBlockReader_ClassOf(r)->FindSubBlock(r, id, &data, &size);
    return {rc, static_cast<const unsigned char*>(data), size};
}

class BlockTest : public ::testing::Test {
protected:
    TestInstance inst;
    // Must stay below inst: members are initialised in declaration order, and this one is read
    // from the instance.
    void* heap = inst.heap();
};

TEST(BlockDescriptors, ChainNamesAndSlots) {
    BinBlockReader reader;
    reader.Heap = nullptr;
    // Init accepts a header of zeros. It does not judge the header's fields, which the test of
    // lying headers depends on as well.
    unsigned char block[32] = {};
    ASSERT_EQ(BinBlockReader_Init(&reader, block), LEXO_OK);
    BinBlockSizeCalc calc;
    calc.Heap = nullptr;
    ASSERT_EQ(BinBlockSizeCalc_Init(&calc, 4), LEXO_OK);
    unsigned char buffer[64];
    BinBlockEditor editor;
    // A null heap is enough here, since no sub-block is added and so no record has to be
    // allocated.
    editor.Heap = nullptr;
    ASSERT_EQ(BinBlockEditor_Init(&editor, buffer, sizeof buffer, 4, 64, 0x00010000u), LEXO_OK);

    const ClassDesc* object = Object_Class();
    const HeapObjectClass* heapObject = HeapObject_Class();
    const BinBlockReaderClass* readerClass = BinBlockReader_Class();
    const BinBlockSizeCalcClass* calcClass = BinBlockSizeCalc_Class();
    const BinBlockEditorClass* editorClass = BinBlockEditor_Class();
    // Comparing pointers shows that objects of a class share one descriptor instead of each
    // carrying a copy.
    EXPECT_EQ(reader.Class, readerClass);
    EXPECT_EQ(calc.Class, calcClass);
    EXPECT_EQ(editor.Class, editorClass);

    EXPECT_STREQ(object->ClassName, "Object");
    EXPECT_STREQ(heapObject->ClassName, "HeapObject");
    EXPECT_STREQ(readerClass->ClassName, "BinBlockReader");
    EXPECT_STREQ(calcClass->ClassName, "BinBlockSizeCalc");
    EXPECT_STREQ(editorClass->ClassName, "BinBlockEditor");
    EXPECT_EQ(object->Parent, nullptr);
    EXPECT_EQ(heapObject->Parent, object);
    EXPECT_EQ(readerClass->Parent, heapObject);
    EXPECT_EQ(calcClass->Parent, heapObject);
    // The editor descends from the reader, not directly from HeapObject. That is why an editor can
    // be passed to functions such as BinBlock_GetTotalSize.
    EXPECT_EQ(editorClass->Parent, readerClass);
    EXPECT_EQ(object->InstanceSize, sizeof(Object));
    EXPECT_EQ(heapObject->InstanceSize, sizeof(HeapObject));
    EXPECT_EQ(readerClass->InstanceSize, sizeof(BinBlockReader));
    EXPECT_EQ(calcClass->InstanceSize, sizeof(BinBlockSizeCalc));
    EXPECT_EQ(editorClass->InstanceSize, sizeof(BinBlockEditor));

    // Inherited slots are the base's; overridden ones are the class's own.
    EXPECT_EQ(object->Destroy, nullptr);
    EXPECT_EQ(readerClass->Destroy, heapObject->Destroy);
    EXPECT_EQ(calcClass->Destroy, heapObject->Destroy);
    EXPECT_EQ(readerClass->Alloc, heapObject->Alloc);
    EXPECT_EQ(editorClass->Realloc, heapObject->Realloc);
    EXPECT_EQ(editorClass->ScanSubBlocks, readerClass->ScanSubBlocks);
    EXPECT_EQ(editorClass->NextSubBlock, readerClass->NextSubBlock);
    EXPECT_NE(editorClass->Destroy, readerClass->Destroy);
    EXPECT_NE(editorClass->GetHeader, readerClass->GetHeader);
    // The editor searches its list of pending sub-blocks, while the reader scans finished bytes,
    // so they cannot share this slot.
    EXPECT_NE(editorClass->FindSubBlock, readerClass->FindSubBlock);

    // Both HeapObject subclasses start their own slots at the same place.
    auto at = [](const void* desc, const void* slot) {
        // Offsets are taken through char pointers because the descriptors are of different types,
        // and only distances in bytes can be compared.
        return static_cast<const char*>(slot) - static_cast<const char*>(desc);
    };
    EXPECT_EQ(at(readerClass, &readerClass->GetHeader), at(calcClass, &calcClass->AddSubBlockSize));
    // The first slot of a subclass follows the base table directly, without padding between them.
    EXPECT_EQ(at(readerClass, &readerClass->GetHeader), static_cast<ptrdiff_t>(sizeof(HeapObjectClass)));
    // Equal offsets let code that knows only the reader's table call the right slot through an
    // editor's descriptor.
    EXPECT_EQ(at(editorClass, &editorClass->NextSubBlock), at(readerClass, &readerClass->NextSubBlock));

    // A second construction uses the descriptor unchanged.
    BinBlockReader again;
    again.Heap = nullptr;
    ASSERT_EQ(BinBlockReader_Init(&again, block), LEXO_OK);
    EXPECT_EQ(again.Class, readerClass);
    EXPECT_EQ(Object_Destroy(&again), LEXO_OK);
    EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
    EXPECT_EQ(Object_Destroy(&calc), LEXO_OK);
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
}

TEST_F(BlockTest, HeapSlotsUseTheObjectsHeap) {
    BinBlockSizeCalc calc;
    calc.Heap = heap;
    ASSERT_EQ(BinBlockSizeCalc_Init(&calc, 4), LEXO_OK);
    // Counted after Init, so anything construction might allocate does not disturb the differences
    // below.
    uint32_t before = inst.live();
    const HeapObjectClass* c = HeapObject_ClassOf(&calc);
    void* a = c->Alloc(&calc, 10);
    unsigned char* z = static_cast<unsigned char*>(c->Calloc(&calc, 1, 16));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(inst.live(), before + 2);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
    // Realloc may move the allocation, so the old pointer is replaced at once. It is still one
    // allocation, and two calls to Free bring the count back.
    a = c->Realloc(&calc, a, 100);
    ASSERT_NE(a, nullptr);
    EXPECT_TRUE(Succeeded(c->Free(&calc, a)));
    EXPECT_TRUE(Succeeded(c->Free(&calc, z)));
    EXPECT_EQ(inst.live(), before);
}

TEST_F(BlockTest, EditorOverSmallestBuffer) {
    // 24 bytes is exactly the header at alignment 4, the least that Init accepts.
    unsigned char buffer[24];
    BinBlockEditor editor;
    editor.Heap = heap;
    ASSERT_EQ(BinBlockEditor_Init(&editor, buffer, 24, 4, 64, 0x00010000u), LEXO_OK);
    BlockHeader h;
    BinBlockEditor_ClassOf(&editor)->GetHeader(&editor, &h);
    EXPECT_EQ(h.Size, 0u);  // until Finish
    void* block = nullptr;
    ASSERT_EQ(BinBlockEditor_ClassOf(&editor)->Finish(&editor, &block), LEXO_OK);
    EXPECT_EQ(BinBlock_GetTotalSize(&editor), 24u);
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);

    BinBlockReader reader;
    reader.Heap = heap;
    ASSERT_EQ(BinBlockReader_Init(&reader, buffer), LEXO_OK);
    EXPECT_EQ(reader.Swapped, 0u);
    BinBlockReader_ClassOf(&reader)->GetHeader(&reader, &h);
    EXPECT_EQ(h.Type, 64u);
    EXPECT_EQ(h.Version, 0x00010000u);
    EXPECT_EQ(h.Size, 24u);
    EXPECT_EQ(h.Alignment, 4u);
    // The mark reads as 1 on a host of the order that wrote the block. The other order sees
    // 0x0100.
    EXPECT_EQ(h.ByteOrder, 1u);
    EXPECT_EQ(h.HeaderFormat, 2u);
    EXPECT_EQ(h.Reserved, 0u);
    EXPECT_EQ(Find(&reader, 0).rc, BLOCK_E_NOT_FOUND);
    uint32_t id = 9, size = 9;
    const void* data = buffer;
    // Running off the end is not an error: the call returns LEXO_OK with a null data pointer and
    // zeroed outputs. Loops over sub-blocks must therefore stop on the pointer, not on the result
    // code.
    EXPECT_EQ(BinBlockReader_ClassOf(&reader)->NextSubBlock(&reader, &id, &size, &data), LEXO_OK);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
}

TEST_F(BlockTest, EditorRefusesMissingOrShortBuffers) {
    unsigned char buffer[32];
    struct Case {
        // Besides the null buffer, 23 is one byte short of the 24-byte header, and 31 is one short
        // of the 32 bytes it takes at alignment 16.
        void* buffer;
        uint32_t capacity;
        uint16_t alignment;
    } cases[] = {{nullptr, 100, 4}, {buffer, 23, 4}, {buffer, 31, 16}, {buffer, 0, 1}};
    for (const Case& c : cases) {
        BinBlockEditor editor;
        editor.Heap = heap;
        EXPECT_EQ(BinBlockEditor_Init(&editor, c.buffer, c.capacity, c.alignment, 64, 0x00010000u),
                  BLOCK_E_NULL_POINTER);
        void* data = nullptr;
        // After a failed Init the object still has its descriptor, so later calls fail with a
        // code, and Object_Destroy still works. Even a sub-block without data is refused.
        EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->AddSubBlock(&editor, 1, &data, 0), BLOCK_E_OUT_OF_MEMORY);
        EXPECT_EQ(BinBlockEditor_ClassOf(&editor)->Finish(&editor, &data), BLOCK_E_NULL_POINTER);
        EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
    }
    BinBlockReader reader;
    reader.Heap = heap;
    EXPECT_EQ(BinBlockReader_Init(&reader, nullptr), BLOCK_E_NULL_POINTER);
    EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
}

TEST_F(BlockTest, SubBlockLayoutFillAndSizeCalc) {
    std::vector<unsigned char> b = Build(heap, 4, 32, 0x00010000u, {{7, {1, 2, 3, 4, 5}}});
    // 24 for the header, 8 for the sub-block header, and 5 data bytes padded to 8 give 40.
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(U32(b, 8), 40u);
    EXPECT_EQ(U32(b, 24), 7u);
    EXPECT_EQ(U32(b, 28), 5u);
    EXPECT_EQ(b[32], 1);
    EXPECT_EQ(b[36], 5);
    // Padding is written by the editor and not counted in the stored size, which stays 5 at offset
    // 28.
    EXPECT_EQ(b[37], 0xAA);
    EXPECT_EQ(b[38], 0xAA);
    EXPECT_EQ(b[39], 0xAA);

    BinBlockSizeCalc calc;
    calc.Heap = heap;
    ASSERT_EQ(BinBlockSizeCalc_Init(&calc, 4), LEXO_OK);
    BinBlockSizeCalc_ClassOf(&calc)->AddSubBlockSize(&calc, 5);
    // The calculator takes the unpadded size and adds the rest itself: 8 + 8 = 16 for the
    // sub-block, then 24 more for the whole block.
    EXPECT_EQ(BinBlockSizeCalc_ClassOf(&calc)->GetSubBlocksSize(&calc), 16u);
    EXPECT_EQ(BinBlockSizeCalc_ClassOf(&calc)->GetBlockSize(&calc), 40u);
    EXPECT_EQ(Object_Destroy(&calc), LEXO_OK);

    // Alignment 16: headers take 32 and 16 bytes, data pads to 16.
    std::vector<Sub> subs = {{1, std::vector<unsigned char>(17, 9)}, {2, {}}, {3, {8}}};
    std::vector<unsigned char> wide = Build(heap, 16, 32, 0x00010000u, subs);
    BinBlockSizeCalc calc16;
    calc16.Heap = heap;
    ASSERT_EQ(BinBlockSizeCalc_Init(&calc16, 16), LEXO_OK);
    for (const Sub& s : subs) BinBlockSizeCalc_ClassOf(&calc16)->AddSubBlockSize(&calc16, uint32_t(s.data.size()));
    EXPECT_EQ(BinBlockSizeCalc_ClassOf(&calc16)->GetBlockSize(&calc16), wide.size());
    // The 17 bytes pad to 32, the empty sub-block costs only its 16-byte header, and the single
    // byte pads to 16, which makes 128 in total.
    EXPECT_EQ(wide.size(), 32u + (16 + 32) + 16 + (16 + 16));
    EXPECT_EQ(Object_Destroy(&calc16), LEXO_OK);
}

TEST_F(BlockTest, ReaderFindsScansAndWalksInBothByteOrders) {
    std::vector<Sub> subs = {{5, {1, 2, 3}}, {6, {4}}, {5, {9, 9}}, {8, {}}};
    // The sub-blocks start at 24, 36, 48 and 60, and the last one is only a header, so the block
    // ends at 68.
    std::vector<unsigned char> native = Build(heap, 4, 64, 0x00010000u, subs);
    std::vector<unsigned char> foreign = ForeignTwin(native);
    ASSERT_NE(native, foreign);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<unsigned char>& b = pass == 0 ? native : foreign;
        SCOPED_TRACE(pass == 0 ? "native" : "foreign");
        BinBlockReader reader;
        reader.Heap = heap;
        ASSERT_EQ(BinBlockReader_Init(&reader, b.data()), LEXO_OK);
        EXPECT_EQ(reader.Swapped, pass == 0 ? 0u : 1u);
        BlockHeader h;
        BinBlockReader_ClassOf(&reader)->GetHeader(&reader, &h);
        EXPECT_EQ(h.Type, 64u);
        EXPECT_EQ(h.Version, 0x00010000u);
        EXPECT_EQ(h.Size, native.size());
        EXPECT_EQ(h.Alignment, 4u);
        // GetHeader converts the other fields to host order but hands out the mark as stored, so a
        // caller can still see which order the block has.
        EXPECT_EQ(h.ByteOrder, pass == 0 ? 1u : 0x0100u);
        EXPECT_EQ(h.HeaderFormat, 2u);
        EXPECT_EQ(BinBlock_GetType(&reader), 64u);
        EXPECT_EQ(BinBlock_GetVersion(&reader), 0x00010000u);
        EXPECT_EQ(BinBlock_GetTotalSize(&reader), native.size());

        // The first of two sub-blocks with one id wins.
        Found f = Find(&reader, 5);
        ASSERT_EQ(f.rc, LEXO_OK);
        EXPECT_EQ(f.size, 3u);
        EXPECT_EQ(f.data, b.data() + 32);
        f = Find(&reader, 8);
        ASSERT_EQ(f.rc, LEXO_OK);
        // An empty sub-block counts as found. Only the result code separates it from a missing
        // one, since both give size 0.
        EXPECT_EQ(f.size, 0u);
        f = Find(&reader, 7);
        EXPECT_EQ(f.rc, BLOCK_E_NOT_FOUND);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.size, 0u);
        EXPECT_EQ(BinBlock_HasSubBlock(&reader, 6), 1u);
        EXPECT_EQ(BinBlock_HasSubBlock(&reader, 7), 0u);

        // A scan from the second sub-block finds the later id-5 block.
        const void* data = nullptr;
        uint32_t size = 0;
        // The range must begin at a sub-block header. Offset 36 skips the first id 5, and the 32
        // bytes that remain hold the second one at 48.
        ASSERT_EQ(BinBlockReader_ClassOf(&reader)->ScanSubBlocks(&reader, b.data() + 36, uint32_t(b.size() - 36), 5,
                                                                 &data, &size),
                  LEXO_OK);
        EXPECT_EQ(size, 2u);
        EXPECT_EQ(static_cast<const unsigned char*>(data)[0], 9);

        std::vector<uint32_t> ids, sizes;
        // The reader keeps the position of this walk itself. The lookups and the scan above have
        // not moved it, so it still begins at the first sub-block.
        for (;;) {
            uint32_t id = 0, sz = 0;
            const void* d = nullptr;
            ASSERT_EQ(BinBlockReader_ClassOf(&reader)->NextSubBlock(&reader, &id, &sz, &d), LEXO_OK);
            // The empty sub-block 8 must come back with a non-null pointer, or the walk would end
            // before recording it.
            if (d == nullptr) break;
            ids.push_back(id);
            sizes.push_back(sz);
        }
        EXPECT_EQ(ids, (std::vector<uint32_t>{5, 6, 5, 8}));
        EXPECT_EQ(sizes, (std::vector<uint32_t>{3, 1, 2, 0}));
        EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
    }
}

TEST_F(BlockTest, HeaderlessSizeException) {
    std::vector<Sub> subs = {{1, {1, 2, 3, 4}}, {2, {5}}};
    struct Case {
        uint32_t version;
        bool headerless;
    } cases[] = {{0x00010000u, true}, {0x00010001u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        std::vector<unsigned char> b = Build(heap, 8, 16, c.version, subs);
        uint32_t whole = 24 + (8 + 8) + (8 + 8);
        ASSERT_EQ(b.size(), whole);
        // With type 16, version 0x00010000 stores 56 - 24 = 32, while version 0x00010001 stores
        // the full 56. The second sub-block starts at 40, so a reader that took 32 as the end
        // would miss it.
        EXPECT_EQ(U32(b, 8), c.headerless ? whole - 24 : whole);
        BinBlockReader reader;
        reader.Heap = heap;
        ASSERT_EQ(BinBlockReader_Init(&reader, b.data()), LEXO_OK);
        EXPECT_EQ(BinBlock_GetTotalSize(&reader), whole);
        // The last sub-block is found only when the size is added back.
        Found f = Find(&reader, 2);
        ASSERT_EQ(f.rc, LEXO_OK);
        EXPECT_EQ(f.size, 1u);
        EXPECT_EQ(f.data[0], 5);
        EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
    }
}

TEST(BlockHelpers, VersionsAndSupportedTable) {
    EXPECT_EQ(BinBlock_VersionCompatible(0x00010000u, 0x00010000u), 1u);
    // The lowest byte does not matter. The upper half must be equal, and the byte between may be
    // lower in the first argument but not higher, as the cases below show.
    EXPECT_EQ(BinBlock_VersionCompatible(0x000100FFu, 0x00010000u), 1u);
    EXPECT_EQ(BinBlock_VersionCompatible(0x00010100u, 0x00010000u), 0u);
    EXPECT_EQ(BinBlock_VersionCompatible(0x00020000u, 0x00010000u), 0u);
    EXPECT_EQ(BinBlock_VersionCompatible(0x00010000u, 0x00010100u), 1u);
    EXPECT_EQ(BinBlock_VersionCompatible(0x00000000u, 0x00010000u), 0u);
    struct {
        // Types without an entry, such as 17 or 256, give version 0.
        uint32_t type, version;
    } table[] = {{16, 0x00010001u}, {32, 0x00010000u}, {48, 0x00010000u}, {64, 0x00010000u},
                 {80, 0x00020000u}, {96, 0x00010000u}, {112, 0x00010000u}, {128, 0x00010000u},
                 {17, 0},           {0, 0},           {256, 0}};
    for (auto& t : table) EXPECT_EQ(BinBlock_SupportedVersion(t.type), t.version) << t.type;

    // The bytes differ from one another across the swapped fields, so a byte moved to the wrong
    // place or field shows up.
    BlockHeader h{0x01020304u, 0x05060708u, 0x090A0B0Cu, 0x0D0E, 0x0001, 0x11121314u, 0x15161718u};
    BinBlock_SwapHeader(&h);
    EXPECT_EQ(h.Type, 0x04030201u);
    EXPECT_EQ(h.Version, 0x08070605u);
    EXPECT_EQ(h.Size, 0x0C0B0A09u);
    EXPECT_EQ(h.Alignment, 0x0E0Du);
    // The mark is left as it was, so the header still tells which order it came in.
    EXPECT_EQ(h.ByteOrder, 0x0001u);
    EXPECT_EQ(h.HeaderFormat, 0x14131211u);
    EXPECT_EQ(h.Reserved, 0x18171615u);
}

TEST_F(BlockTest, EditorRoomReserveRestAndFailures) {
    std::vector<unsigned char> buffer(64, 0x11);
    BinBlockEditor editor;
    editor.Heap = heap;
    // The editor is told 61 of the 64 bytes, which leaves three behind the end to reveal a write
    // past the capacity.
    ASSERT_EQ(BinBlockEditor_Init(&editor, buffer.data(), 61, 4, 64, 0x00010000u), LEXO_OK);
    const BinBlockEditorClass* c = BinBlockEditor_ClassOf(&editor);
    uint32_t before = inst.live();
    void* data = nullptr;
    // 24 + 8 + 32 > 61: refused, nothing changes, nothing leaks.
    EXPECT_EQ(c->AddSubBlock(&editor, 1, &data, 30), BLOCK_E_OUT_OF_MEMORY);
    EXPECT_EQ(inst.live(), before);
    EXPECT_EQ(editor.WritePos, buffer.data() + 24);
    // A failing record allocation is the same failure.
    svcbase_HeapFailAfter(inst, 0, 0);
    EXPECT_EQ(c->AddSubBlock(&editor, 1, &data, 2), BLOCK_E_OUT_OF_MEMORY);
    // Lifts the forced failure, without which the next AddSubBlock would fail too.
    svcbase_HeapFailAfter(inst, -1, 0);
    EXPECT_EQ(inst.live(), before);
    EXPECT_EQ(editor.WritePos, buffer.data() + 24);

    ASSERT_EQ(c->AddSubBlock(&editor, 1, &data, 2), LEXO_OK);
    EXPECT_EQ(data, buffer.data() + 32);
    uint32_t rest = 0;
    ASSERT_EQ(c->ReserveRest(&editor, 2, &data, &rest), LEXO_OK);
    // The two data bytes at 32 pad to 36, where the next sub-block header starts, so its data
    // begins at 44.
    EXPECT_EQ(data, buffer.data() + 44);
    // The rest is handed out to the last byte and not rounded down to the alignment, which leaves
    // no room even for an empty sub-block.
    EXPECT_EQ(rest, 61u - 44u);
    EXPECT_EQ(c->AddSubBlock(&editor, 3, &data, 0), BLOCK_E_OUT_OF_MEMORY);
    EXPECT_EQ(c->ReserveRest(&editor, 3, &data, &rest), BLOCK_E_OUT_OF_MEMORY);

    // The editor's own FindSubBlock searches the pending list and leaves
    // the outputs alone when it fails.
    const void* found = buffer.data();
    uint32_t size = 5;
    EXPECT_EQ(c->FindSubBlock(&editor, 2, &found, &size), LEXO_OK);
    EXPECT_EQ(found, buffer.data() + 44);
    EXPECT_EQ(size, 17u);
    found = buffer.data();
    size = 5;
    EXPECT_EQ(c->FindSubBlock(&editor, 9, &found, &size), BLOCK_E_NOT_FOUND);
    EXPECT_EQ(found, buffer.data());
    EXPECT_EQ(size, 5u);

    void* block = nullptr;
    ASSERT_EQ(c->Finish(&editor, &block), LEXO_OK);
    // The last sub-block ends at the capacity, so no padding to 64 is added to the total.
    EXPECT_EQ(BinBlock_GetTotalSize(&editor), 61u);
    EXPECT_EQ(buffer[34], 0xAA);
    EXPECT_EQ(buffer[35], 0xAA);
    EXPECT_EQ(buffer[61], 0x11);  // never past the end
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
    EXPECT_EQ(inst.live(), before);
}

TEST_F(BlockTest, RemovedSubBlocksLeaveAScannableBlock) {
    std::vector<unsigned char> buffer(256, 0x11);
    BinBlockEditor editor;
    editor.Heap = heap;
    ASSERT_EQ(BinBlockEditor_Init(&editor, buffer.data(), 256, 4, 64, 0x00010000u), LEXO_OK);
    const BinBlockEditorClass* c = BinBlockEditor_ClassOf(&editor);
    for (uint32_t id = 1; id <= 4; ++id) {
        void* data = nullptr;
        ASSERT_EQ(c->AddSubBlock(&editor, id, &data, id * 3), LEXO_OK);
        // Filling each sub-block with its own id lets the check after reading show whose bytes
        // were kept.
        memset(data, int(id), id * 3);
    }
    EXPECT_EQ(c->RemoveSubBlock(&editor, 9), BLOCK_E_NOT_FOUND);
    EXPECT_EQ(c->RemoveSubBlock(&editor, 1), LEXO_OK);
    EXPECT_EQ(c->RemoveSubBlock(&editor, 3), LEXO_OK);
    EXPECT_EQ(c->RemoveSubBlock(&editor, 4), LEXO_OK);
    const void* found = nullptr;
    // The size output may be null when the caller does not want it.
    EXPECT_EQ(c->FindSubBlock(&editor, 3, &found, nullptr), BLOCK_E_NOT_FOUND);
    void* block = nullptr;
    ASSERT_EQ(c->Finish(&editor, &block), LEXO_OK);
    uint32_t total = BinBlock_GetTotalSize(&editor);
    EXPECT_EQ(Object_Destroy(&editor), LEXO_OK);
    buffer.resize(total);

    BinBlockReader reader;
    reader.Heap = heap;
    ASSERT_EQ(BinBlockReader_Init(&reader, buffer.data()), LEXO_OK);
    Found f = Find(&reader, 2);
    ASSERT_EQ(f.rc, LEXO_OK);
    EXPECT_EQ(f.size, 6u);
    EXPECT_EQ(std::vector<unsigned char>(f.data, f.data + 6), std::vector<unsigned char>(6, 2));
    EXPECT_EQ(Find(&reader, 1).rc, BLOCK_E_NOT_FOUND);
    EXPECT_EQ(Find(&reader, 3).rc, BLOCK_E_NOT_FOUND);
    EXPECT_EQ(Find(&reader, 4).rc, BLOCK_E_NOT_FOUND);
    std::vector<uint32_t> ids;
    for (;;) {
        uint32_t id = 0, sz = 0;
        const void* d = nullptr;
        BinBlockReader_ClassOf(&reader)->NextSubBlock(&reader, &id, &sz, &d);
        if (d == nullptr) break;
        ids.push_back(id);
    }
    // A reader gets from one header to the next by the stored size, so the gap before sub-block 2
    // has to carry a header of its own. The neighbours 3 and 4 leave a single filler between them.
    EXPECT_EQ(ids, (std::vector<uint32_t>{BLOCK_ID_FILLER, 2, BLOCK_ID_FILLER}));
    EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
}

// Headers whose sizes or alignment do not fit the bytes they frame: each
// block sits in a heap buffer of exactly the bytes its header declares, so
// a read past them is caught by AddressSanitizer.
TEST_F(BlockTest, LyingHeadersStayInsideTheBlock) {
    // The block is 48 bytes long: sub-block headers at 24 and 36, their size fields at 28 and 40,
    // and data at 32 and 44. The offsets in the table below point into this layout.
    const std::vector<unsigned char> good = Build(heap, 4, 64, 0x00010000u, {{1, {1, 2, 3, 4}}, {2, {5, 6}}});
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        uint32_t width;
    } cases[] = {
        {"sub-block size past the block", 28, 0xFFFFFFF0u, 4},
        {"second sub-block size past the block", 40, 9, 4},
        {"block size below its header", 8, 10, 4},
        {"block size cutting a sub-block header", 8, 36, 4},
        {"block size cutting sub-block data", 8, 45, 4},
        {"alignment 0", 12, 0, 2},
        {"alignment 3", 12, 3, 2},
        {"alignment 65535", 12, 0xFFFF, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> b = good;
        memcpy(b.data() + c.at, &c.value, c.width);
        // A smaller declared size shrinks the buffer too, but not below 24, because the reader
        // needs a whole header whatever the size field says.
        if (c.at == 8) b.resize(c.value < 24 ? 24 : c.value);
        BinBlockReader reader;
        reader.Heap = heap;
        ASSERT_EQ(BinBlockReader_Init(&reader, b.data()), LEXO_OK);
        // Id 3 is not in the block, so looking for it drives the scan as far as the damaged sizes
        // let it go.
        for (uint32_t id : {1u, 2u, 3u}) {
            Found f = Find(&reader, id);
            // A lookup may either fail or succeed on a damaged block. Only a success is bound to
            // return data within the buffer.
            if (f.rc == LEXO_OK) {
                EXPECT_GE(f.data, b.data());
                EXPECT_LE(f.data + f.size, b.data() + b.size());
            }
        }
        int steps = 0;
        // The limit turns a walk that no longer advances, as a bad size or alignment could cause,
        // into a failure instead of an endless loop.
        for (; steps < 8; ++steps) {
            uint32_t id, sz;
            const void* d;
            BinBlockReader_ClassOf(&reader)->NextSubBlock(&reader, &id, &sz, &d);
            if (d == nullptr) break;
            EXPECT_LE(static_cast<const unsigned char*>(d) + sz, b.data() + b.size());
        }
        EXPECT_LT(steps, 8);
        EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
    }
    // The two sub-blocks of a block cut inside the second one's data: only
    // the first is still there.
    std::vector<unsigned char> cut = good;
    // The second sub-block's data covers 44 and 45, so an end at 45 drops its last byte. The
    // lookup must refuse it instead of returning a shortened size.
    PutU32(cut, 8, 45);
    cut.resize(45);
    BinBlockReader reader;
    reader.Heap = heap;
    ASSERT_EQ(BinBlockReader_Init(&reader, cut.data()), LEXO_OK);
    EXPECT_EQ(Find(&reader, 1).rc, LEXO_OK);
    EXPECT_EQ(Find(&reader, 2).rc, BLOCK_E_NOT_FOUND);
    EXPECT_EQ(Object_Destroy(&reader), LEXO_OK);
}

TEST(ByteOrder, ReverseAndSwapUnits) {
    uint32_t probe = 0x01020304u;
    unsigned char first;
    memcpy(&first, &probe, 1);
    // A little-endian host stores the lowest byte, 4, first.
    EXPECT_EQ(HostIsLittleEndian(), first == 4 ? 1u : 0u);

    unsigned char v[] = {1, 2, 3, 4, 5};
    ReverseBytes(v, 5);
    EXPECT_EQ(std::vector<unsigned char>(v, v + 5), (std::vector<unsigned char>{5, 4, 3, 2, 1}));
    ReverseBytes(v, 0);
    ReverseBytes(v, 1);
    EXPECT_EQ(v[0], 5);

    unsigned char u[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The arguments are a count of units and their width, so units of one byte stay as they are.
    SwapUnits(u, 4, 1);
    EXPECT_EQ(u[0], 1);
    // Four units of two bytes cover eight, and the ninth byte must not move. Each later step works
    // on the result of the one before.
    SwapUnits(u, 4, 2);
    EXPECT_EQ(std::vector<unsigned char>(u, u + 9), (std::vector<unsigned char>{2, 1, 4, 3, 6, 5, 8, 7, 9}));
    SwapUnits(u, 2, 4);
    EXPECT_EQ(std::vector<unsigned char>(u, u + 9), (std::vector<unsigned char>{3, 4, 1, 2, 7, 8, 5, 6, 9}));
    SwapUnits(u, 3, 3);
    EXPECT_EQ(std::vector<unsigned char>(u, u + 9), (std::vector<unsigned char>{1, 4, 3, 8, 7, 2, 9, 6, 5}));
}

}  // namespace
