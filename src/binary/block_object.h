// The block container and the small class system that reads, measures and
// builds blocks.
//
// A block is a 24-byte BlockHeader followed by tagged sub-blocks, each an
// 8-byte SubBlockHeader (padded to the block's alignment), its data, and
// 0xAA fill up to the alignment. Integers are in the writer's byte order;
// a byte-order mark that does not read as 1 tells a reader to swap every
// header field (but the mark) and every sub-block id and size.
//
// Objects are plain records whose first field points at their class
// descriptor. A descriptor holds the instance size, the base descriptor, the
// class name and the operations in fixed slots; a subclass descriptor starts
// as a copy of its base's, so a base operation sits in the same slot for
// every subclass, and an override replaces the slot. Descriptors are
// process-wide, built once on first use under a one-time guard.
//
// Objects live in their creator's frame: the creator stores the heap handle
// in Heap, calls the class's initialiser, and always ends with the Destroy
// slot, whether or not the work succeeded.
#ifndef LEXO_BINARY_BLOCK_OBJECT_H
#define LEXO_BINARY_BLOCK_OBJECT_H

#include <lexo/lexo.h>

// The framework's own failures carry no module number; callers in this
// component turn each of them into LEXO_E_FAILED.
constexpr ResultCode BLOCK_E_NULL_POINTER = 0x80002006u;   // no block, or an editor buffer below a header
constexpr ResultCode BLOCK_E_OUT_OF_MEMORY = 0x8000200Au;  // record allocation failed, or no room in the buffer
constexpr ResultCode BLOCK_E_NOT_FOUND = 0x80002014u;      // no sub-block with that id

constexpr uint32_t BLOCK_HEADER_SIZE = 24;
constexpr uint32_t SUB_BLOCK_HEADER_SIZE = 8;
constexpr uint16_t BLOCK_BYTE_ORDER_MARK = 1;
constexpr uint32_t BLOCK_HEADER_FORMAT = 2;
// Blocks of this type and exactly this version store their size without
// the (aligned) block header.
constexpr uint32_t BLOCK_TYPE_HEADERLESS_SIZE = 16;
constexpr uint32_t BLOCK_VERSION_HEADERLESS_SIZE = 0x00010000u;
// Id of the sub-blocks that Finish lays over space freed by RemoveSubBlock,
// so that a finished block stays scannable.
constexpr uint32_t BLOCK_ID_FILLER = 0;
constexpr unsigned char BLOCK_FILL_BYTE = 0xAA;

struct BlockHeader {
    uint32_t Type;
    uint32_t Version;       // bits 16-31 major, 8-15 minor, 0-7 revision (ignored)
    uint32_t Size;          // bytes, header included (see BLOCK_TYPE_HEADERLESS_SIZE)
    uint16_t Alignment;     // of the sub-blocks; 0 is read as 1
    uint16_t ByteOrder;     // 1 in the writer's byte order
    uint32_t HeaderFormat;  // 2
    uint32_t Reserved;      // 0
};
static_assert(sizeof(BlockHeader) == BLOCK_HEADER_SIZE, "BlockHeader is a byte layout");

struct SubBlockHeader {
    uint32_t Id;
    uint32_t Size;  // data bytes
};
static_assert(sizeof(SubBlockHeader) == SUB_BLOCK_HEADER_SIZE, "SubBlockHeader is a byte layout");

// The least multiple of alignment not below x, computed without overflow;
// an alignment of 0 counts as 1.
constexpr uint64_t Block_RoundUp(uint64_t x, uint32_t alignment) {
    return alignment <= 1 ? x : (x + alignment - 1) / alignment * alignment;
}

// ---- Objects -----------------------------------------------------------------

struct ClassDesc;

struct Object {
    const ClassDesc* Class;
};

struct HeapObject : Object {
    void* Heap;  // the instance heap every allocation of the object uses
};

struct BinBlockReader : HeapObject {
    const unsigned char* Block;    // the BlockHeader
    uint32_t Swapped;              // 1 when the byte-order mark does not read as 1
    const unsigned char* NextPos;  // next sub-block header for NextSubBlock, or null
};

struct BinBlockSizeCalc : HeapObject {
    uint32_t Total;          // bytes of the sub-blocks counted so far
    uint32_t SubHeaderSize;  // roundup(8, alignment)
    uint16_t Alignment;
};

struct PendingSubBlock {
    uint32_t Id;
    uint32_t Size;         // data bytes
    unsigned char* Data;   // inside the editor's buffer
    PendingSubBlock* Next;
};

struct BinBlockEditor : BinBlockReader {
    PendingSubBlock* First;      // the pending list, in order of addition
    PendingSubBlock* Last;
    BlockHeader Header;          // in host order; Size is 0 until Finish
    uint16_t SubHeaderSize;      // roundup(8, alignment)
    uint16_t BlockHeaderSize;    // roundup(24, alignment)
    unsigned char* WritePos;     // where the next sub-block header goes
    unsigned char* End;          // one past the buffer
};

// ---- Class descriptors ---------------------------------------------------------

constexpr uint32_t CLASS_NAME_CAPACITY = 24;

struct ClassDesc {
    uint32_t InstanceSize;  // 0 until the descriptor is built
    const ClassDesc* Parent;
    ResultCode (*Destroy)(Object* self);
    char ClassName[CLASS_NAME_CAPACITY];
};

struct HeapObjectClass : ClassDesc {
    void* (*Alloc)(HeapObject* self, uint32_t size);
    void* (*Calloc)(HeapObject* self, uint32_t count, uint32_t size);
    ResultCode (*Free)(HeapObject* self, void* block);
    void* (*Realloc)(HeapObject* self, void* block, uint32_t size);
};

struct BinBlockReaderClass : HeapObjectClass {
    // A copy of the header in host order. Always succeeds.
    ResultCode (*GetHeader)(BinBlockReader* self, BlockHeader* header);
    // The first sub-block with id; BLOCK_E_NOT_FOUND otherwise. A reader then
    // outputs null and 0, an editor leaves the outputs alone.
    ResultCode (*FindSubBlock)(BinBlockReader* self, uint32_t id, const void** data, uint32_t* size);
    // The same over length bytes of sub-blocks starting at first.
    ResultCode (*ScanSubBlocks)(BinBlockReader* self, const void* first, uint32_t length, uint32_t id,
                                const void** data, uint32_t* size);
    // The next sub-block of the walk, or zeros once it has ended. Always succeeds.
    ResultCode (*NextSubBlock)(BinBlockReader* self, uint32_t* id, uint32_t* size, const void** data);
};

struct BinBlockSizeCalcClass : HeapObjectClass {
    void (*AddSubBlockSize)(BinBlockSizeCalc* self, uint32_t size);
    uint32_t (*GetSubBlocksSize)(BinBlockSizeCalc* self);
    // The size of the block an editor of the same alignment builds from the
    // sub-blocks counted.
    uint32_t (*GetBlockSize)(BinBlockSizeCalc* self);
};

struct BinBlockEditorClass : BinBlockReaderClass {
    // Writes the header and the sub-block headers; outputs the block.
    ResultCode (*Finish)(BinBlockEditor* self, void** block);
    // A sub-block over every byte left in the buffer; no sub-block fits after it.
    ResultCode (*ReserveRest)(BinBlockEditor* self, uint32_t id, void** data, uint32_t* size);
    // Room for size data bytes (0xAA fill behind them up to the alignment).
    ResultCode (*AddSubBlock)(BinBlockEditor* self, uint32_t id, void** data, uint32_t size);
    // Forgets the first pending sub-block with id; its space stays reserved.
    ResultCode (*RemoveSubBlock)(BinBlockEditor* self, uint32_t id);
};

// The descriptors, built if needed (thread-safe).
const ClassDesc* Object_Class();
const HeapObjectClass* HeapObject_Class();
const BinBlockReaderClass* BinBlockReader_Class();
const BinBlockSizeCalcClass* BinBlockSizeCalc_Class();
const BinBlockEditorClass* BinBlockEditor_Class();

// Fills desc for a class derived from base: zeros, then base's whole
// descriptor over its beginning, then the class's own identity. The caller
// stores its own and overriding slots afterwards.
template <typename Desc, typename Base>
void ClassDesc_Derive(Desc* desc, const Base* base, uint32_t instanceSize, const char* name) {
    *desc = Desc{};
    static_cast<Base&>(*desc) = *base;
    desc->Parent = base;
    desc->InstanceSize = instanceSize;
    uint32_t i = 0;
    for (; name[i] != '\0' && i + 1 < CLASS_NAME_CAPACITY; ++i) desc->ClassName[i] = name[i];
    desc->ClassName[i] = '\0';
}

// Slot access for a typed object.
inline const HeapObjectClass* HeapObject_ClassOf(const HeapObject* o) {
    return static_cast<const HeapObjectClass*>(o->Class);
}
inline const BinBlockReaderClass* BinBlockReader_ClassOf(const BinBlockReader* o) {
    return static_cast<const BinBlockReaderClass*>(o->Class);
}
inline const BinBlockSizeCalcClass* BinBlockSizeCalc_ClassOf(const BinBlockSizeCalc* o) {
    return static_cast<const BinBlockSizeCalcClass*>(o->Class);
}
inline const BinBlockEditorClass* BinBlockEditor_ClassOf(const BinBlockEditor* o) {
    return static_cast<const BinBlockEditorClass*>(o->Class);
}
inline ResultCode Object_Destroy(Object* o) { return o->Class->Destroy(o); }

// ---- Initialisers ----------------------------------------------------------------

// Makes object an Object, then a HeapObject. LEXO_OK.
ResultCode HeapObject_Init(HeapObject* object);
// BLOCK_E_NULL_POINTER for a null block (the reader then has no block and
// must only be destroyed). The walk of NextSubBlock starts at the first
// sub-block.
ResultCode BinBlockReader_Init(BinBlockReader* reader, const void* block);
ResultCode BinBlockSizeCalc_Init(BinBlockSizeCalc* calc, uint16_t alignment);
// BLOCK_E_NULL_POINTER for a null buffer or a capacity below one aligned
// block header. Even then the editor can (and must) be destroyed.
ResultCode BinBlockEditor_Init(BinBlockEditor* editor, void* buffer, uint32_t capacity, uint16_t alignment,
                               uint32_t type, uint32_t version);

// ---- Helpers -----------------------------------------------------------------------

uint32_t BinBlock_GetType(BinBlockReader* object);
uint32_t BinBlock_GetVersion(BinBlockReader* object);
uint32_t BinBlock_HasSubBlock(BinBlockReader* object, uint32_t id);
// The whole size of the block in bytes (the headerless-size exception added back).
uint32_t BinBlock_GetTotalSize(BinBlockReader* object);
uint32_t BinBlock_VersionCompatible(uint32_t have, uint32_t supported);
uint32_t BinBlock_SupportedVersion(uint32_t type);
// Swaps every field in place except the byte-order mark.
void BinBlock_SwapHeader(BlockHeader* header);
// The header's size field with the headerless-size exception added back.
uint64_t BinBlock_HeaderTotal(const BlockHeader* header);

#endif
