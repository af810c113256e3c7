// BinBlockReader: reads a block in place, in either byte order. Positions
// are computed as 64-bit offsets so that no size field, however large, can
// wrap a position; nothing is read beyond the end the header states.
#include "binary/block_object.h"

#include <mutex>
#include <string.h>

#include "binary/byte_order.h"

namespace {

// Filled by BuildReaderClass on the first BinBlockReader_Class call; readers keep its address in
// Class.
BinBlockReaderClass g_ReaderClass;
std::once_flag g_ReaderOnce;

// memcpy lets p stand at any address; a direct uint32_t read would need alignment.
uint32_t LoadU32(const unsigned char* p, uint32_t swapped) {
    uint32_t v;
    memcpy(&v, p, 4);
    return swapped ? ByteSwap32(v) : v;
}

// Block must not be null. The header is copied out and swapped in the copy, so the block stays
// unchanged and each call starts from its original bytes.
void ReadHeader(const BinBlockReader* self, BlockHeader* header) {
    memcpy(header, self->Block, sizeof *header);
    if (header->ByteOrder != BLOCK_BYTE_ORDER_MARK) BinBlock_SwapHeader(header);
}

ResultCode Reader_GetHeader(BinBlockReader* self, BlockHeader* header) {
    ReadHeader(self, header);
    return LEXO_OK;
}

// Walks the sub-blocks from first and stops at the first whose id matches, so a later duplicate id
// is never reached. The outputs are cleared at the start and stay null and 0 unless the result is
// LEXO_OK.
ResultCode Reader_ScanSubBlocks(BinBlockReader* self, const void* first, uint32_t length, uint32_t id,
                                const void** data, uint32_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    BlockHeader h;
    ReadHeader(self, &h);
    const unsigned char* base = static_cast<const unsigned char*>(first);
    const uint64_t end = length;
    const uint64_t subHeader = Block_RoundUp(SUB_BLOCK_HEADER_SIZE, h.Alignment);
    uint64_t pos = 0;
    // Every step moves on by at least a sub-block header, so the scan ends.
    while (end - pos >= SUB_BLOCK_HEADER_SIZE) {
        uint32_t subId = LoadU32(base + pos, self->Swapped);
        uint32_t subSize = LoadU32(base + pos + 4, self->Swapped);
        uint64_t dataStart = pos + subHeader;
        // dataStart is tested first because end - dataStart would wrap if it lay past the end.
        // With end 40 and dataStart 24, a size of 16 passes and 17 is refused.
        if (dataStart > end || subSize > end - dataStart) return BLOCK_E_NOT_FOUND;
        if (subId == id) {
            if (data) *data = base + dataStart;
            if (size) *size = subSize;
            return LEXO_OK;
        }
        // The rounded size matters only for finding the next header: a matching last sub-block has
        // already been returned, even if its padding would cross the end.
        uint64_t next = dataStart + Block_RoundUp(subSize, h.Alignment);
        if (next > end) return BLOCK_E_NOT_FOUND;
        pos = next;
    }
    return BLOCK_E_NOT_FOUND;
}

ResultCode Reader_FindSubBlock(BinBlockReader* self, uint32_t id, const void** data, uint32_t* size) {
    if (data) *data = nullptr;
    if (size) *size = 0;
    BlockHeader h;
    ReadHeader(self, &h);
    uint64_t end = BinBlock_HeaderTotal(&h);
    uint64_t first = Block_RoundUp(BLOCK_HEADER_SIZE, h.Alignment);
    // Keeps end - first from wrapping when the header states a total no larger than its own
    // rounded size.
    if (first >= end) return BLOCK_E_NOT_FOUND;
    return BinBlockReader_ClassOf(self)->ScanSubBlocks(self, self->Block + first, static_cast<uint32_t>(end - first),
                                                         id, data, size);
}

// The offset of the next sub-block header of the walk, or 0 when fewer
// than a header's bytes remain in the block.
uint64_t WalkStep(const BlockHeader& h, uint64_t next) {
    uint64_t end = BinBlock_HeaderTotal(&h);
    // An offset of 0 can mean "none" because the callers only pass offsets that lie past the block
    // header.
    if (next > end || end - next < SUB_BLOCK_HEADER_SIZE) return 0;
    return next;
}

// Hands out one sub-block per call and moves NextPos on. The end of the walk also returns LEXO_OK,
// so callers recognise it by the null data pointer, not by the result.
ResultCode Reader_NextSubBlock(BinBlockReader* self, uint32_t* id, uint32_t* size, const void** data) {
    if (id) *id = 0;
    if (size) *size = 0;
    if (data) *data = nullptr;
    if (self->NextPos == nullptr || self->Block == nullptr) return LEXO_OK;
    BlockHeader h;
    ReadHeader(self, &h);
    uint64_t pos = static_cast<uint64_t>(self->NextPos - self->Block);
    uint64_t end = BinBlock_HeaderTotal(&h);
    // Both loads stay inside the block because NextPos is only ever set to an offset that WalkStep
    // accepted, with a whole sub-block header left.
    uint32_t subId = LoadU32(self->NextPos, self->Swapped);
    uint32_t subSize = LoadU32(self->NextPos + 4, self->Swapped);
    uint64_t dataStart = pos + Block_RoundUp(SUB_BLOCK_HEADER_SIZE, h.Alignment);
    // Cleared before the bounds test, so a sub-block that fails it ends the walk for good; it is
    // set again only when another header fits.
    self->NextPos = nullptr;
    // A sub-block that claims more than the block holds ends the walk.
    if (dataStart > end || subSize > end - dataStart) return LEXO_OK;
    if (id) *id = subId;
    if (size) *size = subSize;
    if (data) *data = self->Block + dataStart;
    uint64_t next = WalkStep(h, dataStart + Block_RoundUp(subSize, h.Alignment));
    if (next != 0) self->NextPos = self->Block + next;
    return LEXO_OK;
}

void BuildReaderClass() {
    BinBlockReaderClass* d = &g_ReaderClass;
    ClassDesc_Derive(d, HeapObject_Class(), sizeof(BinBlockReader), "BinBlockReader");
    d->GetHeader = Reader_GetHeader;
    d->FindSubBlock = Reader_FindSubBlock;
    d->ScanSubBlocks = Reader_ScanSubBlocks;
    d->NextSubBlock = Reader_NextSubBlock;
}

}  // namespace

const BinBlockReaderClass* BinBlockReader_Class() {
    HeapObject_Class();
    std::call_once(g_ReaderOnce, BuildReaderClass);
    return &g_ReaderClass;
}

// The block is not copied, so it must outlive the reader. The fields are emptied before the null
// test, which leaves a refused reader in a state where NextSubBlock simply reports the end.
ResultCode BinBlockReader_Init(BinBlockReader* reader, const void* block) {
    HeapObject_Init(reader);
    reader->Class = BinBlockReader_Class();
    reader->Block = nullptr;
    reader->Swapped = 0;
    reader->NextPos = nullptr;
    if (block == nullptr) return BLOCK_E_NULL_POINTER;
    reader->Block = static_cast<const unsigned char*>(block);
    uint16_t mark;
    // The mark is read raw, since Swapped must be known before LoadU32 can read any sub-block
    // field.
    memcpy(&mark, reader->Block + 14, sizeof mark);
    reader->Swapped = mark != BLOCK_BYTE_ORDER_MARK ? 1u : 0u;
    BlockHeader h;
    ReadHeader(reader, &h);
    uint64_t first = WalkStep(h, Block_RoundUp(BLOCK_HEADER_SIZE, h.Alignment));
    if (first != 0) reader->NextPos = reader->Block + first;
    return LEXO_OK;
}
