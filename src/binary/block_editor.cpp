// BinBlockEditor: builds a block in the caller's buffer. Sub-block data is
// laid down as sub-blocks are added; the headers are written by Finish, each
// directly in front of its data, so that what a caller wrote stays where it
// was put.
#include "binary/block_object.h"

#include <mutex>
#include <string.h>

namespace {

// Lets a caller build a block in place in a buffer it supplies. Init puts WritePos behind the
// space for the block header; adding or reserving a sub-block moves WritePos on and appends a
// PendingSubBlock record of where the data lies. Until Finish these records are the sole account
// of what was added, so finding and removing work on the list, not on the buffer. Finish walks the
// list to write headers and cover gaps, and Destroy frees the records.
BinBlockEditorClass g_EditorClass;
std::once_flag g_EditorOnce;

BinBlockEditor* AsEditor(BinBlockReader* self) { return static_cast<BinBlockEditor*>(self); }

uint32_t Alignment(const BinBlockEditor* self) { return self->Header.Alignment; }

PendingSubBlock* NewRecord(BinBlockEditor* self) {
    return static_cast<PendingSubBlock*>(HeapObject_ClassOf(self)->Alloc(self, sizeof(PendingSubBlock)));
}

// WritePos only moves forward, so adding at the tail keeps the list in rising address order, which
// Finish relies on when it measures the gaps between records.
void Append(BinBlockEditor* self, PendingSubBlock* record) {
    record->Next = nullptr;
    if (self->Last) self->Last->Next = record;
    else self->First = record;
    self->Last = record;
}

// Frees the records only. The buffer stays with the caller, so a finished block outlives its
// editor, and clearing the list makes a second call harmless.
ResultCode Editor_Destroy(Object* object) {
    BinBlockEditor* self = static_cast<BinBlockEditor*>(object);
    PendingSubBlock* r = self->First;
    while (r) {
        PendingSubBlock* next = r->Next;
        HeapObject_ClassOf(self)->Free(self, r);
        r = next;
    }
    self->First = self->Last = nullptr;
    return LEXO_OK;
}

ResultCode Editor_GetHeader(BinBlockReader* self, BlockHeader* header) {
    *header = AsEditor(self)->Header;
    return LEXO_OK;
}

ResultCode Editor_FindSubBlock(BinBlockReader* reader, uint32_t id, const void** data, uint32_t* size) {
    for (const PendingSubBlock* r = AsEditor(reader)->First; r; r = r->Next) {
        if (r->Id != id) continue;
        if (data) *data = r->Data;
        if (size) *size = r->Size;
        return LEXO_OK;
    }
    return BLOCK_E_NOT_FOUND;
}

ResultCode Editor_AddSubBlock(BinBlockEditor* self, uint32_t id, void** data, uint32_t size) {
    PendingSubBlock* record = NewRecord(self);
    if (record == nullptr) return BLOCK_E_OUT_OF_MEMORY;
    uint64_t room = static_cast<uint64_t>(self->End - self->WritePos);
    uint64_t padded = Block_RoundUp(size, Alignment(self));
    // The sum is 64-bit, so a size near the 32-bit limit cannot wrap and pass. With alignment 16,
    // 5 data bytes need 16 + 16 = 32 bytes. After a failed Init both pointers are null, room is 0
    // and the add is refused.
    if (self->SubHeaderSize + padded > room) {
        HeapObject_ClassOf(self)->Free(self, record);
        return BLOCK_E_OUT_OF_MEMORY;
    }
    unsigned char* start = self->WritePos + self->SubHeaderSize;
    // Only the padding is written; the data bytes keep what the buffer held until the caller fills
    // them.
    memset(start + size, BLOCK_FILL_BYTE, static_cast<size_t>(padded - size));
    self->WritePos = start + padded;
    record->Id = id;
    record->Size = size;
    record->Data = start;
    Append(self, record);
    if (data) *data = start;
    return LEXO_OK;
}

ResultCode Editor_ReserveRest(BinBlockEditor* self, uint32_t id, void** data, uint32_t* size) {
    PendingSubBlock* record = NewRecord(self);
    if (record == nullptr) return BLOCK_E_OUT_OF_MEMORY;
    // Only the sub-block header has to fit; with exactly that much left, the reservation succeeds
    // with size 0.
    if (static_cast<uint64_t>(self->End - self->WritePos) < self->SubHeaderSize) {
        HeapObject_ClassOf(self)->Free(self, record);
        return BLOCK_E_OUT_OF_MEMORY;
    }
    unsigned char* start = self->WritePos + self->SubHeaderSize;
    record->Id = id;
    record->Size = static_cast<uint32_t>(self->End - start);
    record->Data = start;
    self->WritePos = self->End;
    Append(self, record);
    if (data) *data = start;
    if (size) *size = record->Size;
    return LEXO_OK;
}

ResultCode Editor_RemoveSubBlock(BinBlockEditor* self, uint32_t id) {
    PendingSubBlock* prev = nullptr;
    for (PendingSubBlock* r = self->First; r; prev = r, r = r->Next) {
        if (r->Id != id) continue;
        if (prev) prev->Next = r->Next;
        else self->First = r->Next;
        // Removing the tail moves Last back, to null when the list becomes empty, so that Append
        // starts again at First. WritePos stays, and Finish covers the hole.
        if (self->Last == r) self->Last = prev;
        HeapObject_ClassOf(self)->Free(self, r);
        return LEXO_OK;
    }
    return BLOCK_E_NOT_FOUND;
}

// A sub-block header at offset pos of the buffer; the padding up to the
// aligned header size holds nothing.
void BlockEditor_PutSubHeader(BinBlockEditor* self, unsigned char* buffer, uint64_t pos, uint32_t id, uint32_t size) {
    SubBlockHeader h{id, size};
    memcpy(buffer + pos, &h, sizeof h);
    memset(buffer + pos + sizeof h, BLOCK_FILL_BYTE, self->SubHeaderSize - sizeof h);
}

// Space that a removed sub-block left between pos and next becomes one
// filler sub-block, so that readers still find every header in sequence.
void PutFiller(BinBlockEditor* self, unsigned char* buffer, uint64_t pos, uint64_t next) {
    // The unsigned difference would wrap if next were below pos, so that is tested first. With
    // alignment 16, removing a 5-byte sub-block whose header belonged at 32 leaves 32 to 64 free:
    // a 16-byte header and a filler of size 16. Neighbouring removed sub-blocks merge into one
    // filler.
    if (next <= pos || next - pos < self->SubHeaderSize) return;
    uint64_t size = next - pos - self->SubHeaderSize;
    BlockEditor_PutSubHeader(self, buffer, pos, BLOCK_ID_FILLER, static_cast<uint32_t>(size));
    memset(buffer + pos + self->SubHeaderSize, BLOCK_FILL_BYTE, static_cast<size_t>(size));
}

ResultCode Editor_Finish(BinBlockEditor* self, void** block) {
    if (self->Block == nullptr) return BLOCK_E_NULL_POINTER;
    // The buffer was handed to the editor writable; the reader part only
    // keeps it as a read pointer.
    unsigned char* buffer = const_cast<unsigned char*>(self->Block);
    const uint64_t used = static_cast<uint64_t>(self->WritePos - buffer);
    const uint64_t capacity = static_cast<uint64_t>(self->End - buffer);
    self->Header.Size = static_cast<uint32_t>(used);
    uint64_t pos = self->BlockHeaderSize;
    for (const PendingSubBlock* r = self->First; r; r = r->Next) {
        uint64_t dataStart = static_cast<uint64_t>(r->Data - buffer);
        uint64_t headerPos = dataStart - self->SubHeaderSize;
        PutFiller(self, buffer, pos, headerPos);
        BlockEditor_PutSubHeader(self, buffer, headerPos, r->Id, r->Size);
        uint64_t padded = dataStart + Block_RoundUp(r->Size, Alignment(self));
        // A ReserveRest size need not be a multiple of the alignment, so padded can pass the
        // buffer's end. In a 100-byte buffer with alignment 16 the data runs from 48 to 100 and
        // padded is 112; the clamp leaves nothing to fill, and the last PutFiller sees pos beyond
        // used and does nothing.
        uint64_t fillEnd = padded < capacity ? padded : capacity;
        if (fillEnd > dataStart + r->Size)
            memset(buffer + dataStart + r->Size, BLOCK_FILL_BYTE, static_cast<size_t>(fillEnd - dataStart - r->Size));
        pos = padded;
    }
    PutFiller(self, buffer, pos, used);
    // BinBlock_HeaderTotal adds the same rounded header size back, so the two conditions must stay
    // alike. Size was set afresh from WritePos above, so a second Finish does not subtract twice.
    if (self->Header.Type == BLOCK_TYPE_HEADERLESS_SIZE && self->Header.Version == BLOCK_VERSION_HEADERLESS_SIZE)
        self->Header.Size -= self->BlockHeaderSize;
    memcpy(buffer, &self->Header, sizeof self->Header);
    if (block) *block = buffer;
    return LEXO_OK;
}

void BuildEditorClass() {
    BinBlockEditorClass* d = &g_EditorClass;
    ClassDesc_Derive(d, BinBlockReader_Class(), sizeof(BinBlockEditor), "BinBlockEditor");
    // These slots are stored after ClassDesc_Derive because it overwrites the whole descriptor.
    // ScanSubBlocks, NextSubBlock and the heap slots remain the base's.
    d->Destroy = Editor_Destroy;
    d->GetHeader = Editor_GetHeader;
    d->FindSubBlock = Editor_FindSubBlock;
    d->Finish = Editor_Finish;
    d->ReserveRest = Editor_ReserveRest;
    d->AddSubBlock = Editor_AddSubBlock;
    d->RemoveSubBlock = Editor_RemoveSubBlock;
}

}  // namespace

const BinBlockEditorClass* BinBlockEditor_Class() {
    BinBlockReader_Class();
    std::call_once(g_EditorOnce, BuildEditorClass);
    return &g_EditorClass;
}

ResultCode BinBlockEditor_Init(BinBlockEditor* editor, void* buffer, uint32_t capacity, uint16_t alignment,
                               uint32_t type, uint32_t version) {
    // The reader part has no block until the buffer is known to be usable;
    // the object is complete (and destroyable) whatever this returns.
    HeapObject_Init(editor);
    editor->Class = BinBlockReader_Class();
    editor->Block = nullptr;
    editor->Swapped = 0;
    editor->NextPos = nullptr;
    editor->Class = BinBlockEditor_Class();
    editor->First = editor->Last = nullptr;
    editor->WritePos = editor->End = nullptr;
    editor->Header = BlockHeader{type, version, 0, alignment, BLOCK_BYTE_ORDER_MARK, BLOCK_HEADER_FORMAT, 0};
    editor->SubHeaderSize = static_cast<uint16_t>(Block_RoundUp(SUB_BLOCK_HEADER_SIZE, alignment));
    editor->BlockHeaderSize = static_cast<uint16_t>(Block_RoundUp(BLOCK_HEADER_SIZE, alignment));
    // Every field is set by now, so after a failure Destroy finds an empty list and Finish a null
    // Block, which it refuses.
    if (buffer == nullptr) return BLOCK_E_NULL_POINTER;
    if (capacity < editor->BlockHeaderSize) return BLOCK_E_NULL_POINTER;
    unsigned char* b = static_cast<unsigned char*>(buffer);
    editor->Block = b;
    editor->WritePos = b + editor->BlockHeaderSize;
    editor->End = b + capacity;
    return LEXO_OK;
}
