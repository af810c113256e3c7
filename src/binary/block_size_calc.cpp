// BinBlockSizeCalc: the size of a block before it is built.
#include "binary/block_object.h"

#include <mutex>

namespace {

BinBlockSizeCalcClass g_SizeCalcClass;
std::once_flag g_SizeCalcOnce;

// Adds one sub-block: its rounded header plus its data rounded to the alignment.
void SizeCalc_AddSubBlockSize(BinBlockSizeCalc* self, uint32_t size) {
    // Saturates rather than wraps: no buffer can hold such a block anyway.
    uint64_t total = uint64_t{self->Total} + self->SubHeaderSize + Block_RoundUp(size, self->Alignment);
    // From a Total of 0xFFFFFFF0, 32 more bytes give 0x100000010, which is stored as 0xFFFFFFFF.
    // Later additions then leave it there.
    self->Total = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

uint32_t SizeCalc_GetSubBlocksSize(BinBlockSizeCalc* self) { return self->Total; }

// The block header is added here and not kept in Total, so asking for the size changes nothing and
// more sub-blocks may follow. The limit is applied again because Total may already stand at the
// maximum.
uint32_t SizeCalc_GetBlockSize(BinBlockSizeCalc* self) {
    uint64_t size = Block_RoundUp(BLOCK_HEADER_SIZE, self->Alignment) + self->Total;
    return size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
}

void BuildSizeCalcClass() {
    BinBlockSizeCalcClass* d = &g_SizeCalcClass;
    ClassDesc_Derive(d, HeapObject_Class(), sizeof(BinBlockSizeCalc), "BinBlockSizeCalc");
    d->AddSubBlockSize = SizeCalc_AddSubBlockSize;
    d->GetSubBlocksSize = SizeCalc_GetSubBlocksSize;
    d->GetBlockSize = SizeCalc_GetBlockSize;
}

}  // namespace

const BinBlockSizeCalcClass* BinBlockSizeCalc_Class() {
    HeapObject_Class();
    std::call_once(g_SizeCalcOnce, BuildSizeCalcClass);
    return &g_SizeCalcClass;
}

// SubHeaderSize is derived from alignment once, here; changing Alignment afterwards would leave
// the two out of step.
ResultCode BinBlockSizeCalc_Init(BinBlockSizeCalc* calc, uint16_t alignment) {
    HeapObject_Init(calc);
    calc->Class = BinBlockSizeCalc_Class();
    calc->Total = 0;
    calc->Alignment = alignment;
    calc->SubHeaderSize = static_cast<uint32_t>(Block_RoundUp(SUB_BLOCK_HEADER_SIZE, alignment));
    return LEXO_OK;
}
