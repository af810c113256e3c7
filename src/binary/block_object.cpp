// The two base classes, Object and HeapObject, and the helpers that work on
// any block object through its slots.
#include "binary/block_object.h"

#include <mutex>

#include "binary/byte_order.h"
#include "foundation/result_codes.h"

namespace {

// Holds the root of the class system and the questions asked of a block whatever its class. Each
// descriptor is filled once, base before subclass, because deriving copies the base's slots as
// they stand at that moment. The block helpers call through the slots of the object they get, so
// one call serves both a reader and an editor.
ClassDesc g_ObjectClass;
HeapObjectClass g_HeapObjectClass;
std::once_flag g_ObjectOnce;
std::once_flag g_HeapObjectOnce;

// Nothing to release, as the object itself lives in its creator's frame. A subclass that stores no
// Destroy of its own inherits this one.
ResultCode HeapObject_Destroy(Object*) { return LEXO_OK; }
void* HeapObject_Alloc(HeapObject* self, uint32_t size) { return heap_Alloc(self->Heap, size); }
void* HeapObject_Calloc(HeapObject* self, uint32_t count, uint32_t size) {
    return heap_Calloc(self->Heap, count, size);
}
ResultCode HeapObject_Free(HeapObject* self, void* block) { return heap_Free(self->Heap, block); }
void* HeapObject_Realloc(HeapObject* self, void* block, uint32_t size) {
    return heap_Realloc(self->Heap, block, size);
}

void BuildObjectClass() {
    // The root has no base to copy and no Destroy of its own.
    g_ObjectClass = ClassDesc{};
    const char name[] = "Object";
    for (uint32_t i = 0; i < sizeof name; ++i) g_ObjectClass.ClassName[i] = name[i];
    g_ObjectClass.Parent = nullptr;
    g_ObjectClass.InstanceSize = sizeof(Object);
}

void BuildHeapObjectClass() {
    HeapObjectClass* d = &g_HeapObjectClass;
    ClassDesc_Derive(d, &g_ObjectClass, sizeof(HeapObject), "HeapObject");
    d->Destroy = HeapObject_Destroy;
    d->Alloc = HeapObject_Alloc;
    d->Calloc = HeapObject_Calloc;
    d->Free = HeapObject_Free;
    d->Realloc = HeapObject_Realloc;
}

}  // namespace

const ClassDesc* Object_Class() {
    std::call_once(g_ObjectOnce, BuildObjectClass);
    return &g_ObjectClass;
}

const HeapObjectClass* HeapObject_Class() {
    Object_Class();
    std::call_once(g_HeapObjectOnce, BuildHeapObjectClass);
    return &g_HeapObjectClass;
}

// Leaves Heap alone: the creator has to set it before the first allocation through the object.
ResultCode HeapObject_Init(HeapObject* object) {
    object->Class = Object_Class();
    object->Class = HeapObject_Class();
    return LEXO_OK;
}

// ---- Helpers ---------------------------------------------------------------------

uint64_t BinBlock_HeaderTotal(const BlockHeader* header) {
    uint64_t size = header->Size;
    // With alignment 16, a stored size of 100 stands for 100 + 32 = 132 bytes. The sum is 64-bit
    // and cannot wrap.
    if (header->Type == BLOCK_TYPE_HEADERLESS_SIZE && header->Version == BLOCK_VERSION_HEADERLESS_SIZE)
        size += Block_RoundUp(BLOCK_HEADER_SIZE, header->Alignment);
    return size;
}

// The header is used without a look at the result code, so each class's GetHeader slot must fill
// it completely.
uint32_t BinBlock_GetType(BinBlockReader* object) {
    BlockHeader h;
    BinBlockReader_ClassOf(object)->GetHeader(object, &h);
    return h.Type;
}

uint32_t BinBlock_GetVersion(BinBlockReader* object) {
    BlockHeader h;
    BinBlockReader_ClassOf(object)->GetHeader(object, &h);
    return h.Version;
}

uint32_t BinBlock_HasSubBlock(BinBlockReader* object, uint32_t id) {
    const void* data = nullptr;
    uint32_t size = 0;
    return Lexo_Succeeded(BinBlockReader_ClassOf(object)->FindSubBlock(object, id, &data, &size)) ? 1u : 0u;
}

uint32_t BinBlock_GetTotalSize(BinBlockReader* object) {
    BlockHeader h;
    BinBlockReader_ClassOf(object)->GetHeader(object, &h);
    return static_cast<uint32_t>(BinBlock_HeaderTotal(&h));
}

// The major numbers must be equal and the minor not newer than supported; the low byte plays no
// part. Against 0x00010001, 0x00010000 passes, while 0x00010100 fails on its minor 1 and
// 0x00020000 on its major.
uint32_t BinBlock_VersionCompatible(uint32_t have, uint32_t supported) {
    uint32_t haveMajor = have >> 16, supportedMajor = supported >> 16;
    uint32_t haveMinor = (have >> 8) & 0xFFu, supportedMinor = (supported >> 8) & 0xFFu;
    return haveMajor == supportedMajor && haveMinor <= supportedMinor ? 1u : 0u;
}

uint32_t BinBlock_SupportedVersion(uint32_t type) {
    switch (type) {
        case 16:
            // Version 0x00010000 of this type also counts as compatible, although its size field
            // leaves the header out, so sizes have to go through BinBlock_HeaderTotal.
            return 0x00010001u;
        case 32:
        case 48:
        case 64:
        case 96:
        case 112:
        case 128:
            return 0x00010000u;
        case 80:
            return 0x00020000u;
        default:
            return 0;
    }
}

// The mark keeps its foreign reading, so the header still shows that it came from the other byte
// order. A second call undoes the first.
void BinBlock_SwapHeader(BlockHeader* header) {
    header->Alignment = ByteSwap16(header->Alignment);
    header->Size = ByteSwap32(header->Size);
    header->Version = ByteSwap32(header->Version);
    header->Type = ByteSwap32(header->Type);
    header->Reserved = ByteSwap32(header->Reserved);
    header->HeaderFormat = ByteSwap32(header->HeaderFormat);
}
