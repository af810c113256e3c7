// The one export and the constant table of 34 slots.
#include <cstring>

#include "dctops/dct_ops.h"
#include "foundation/result_codes.h"
#include "iterator/dct_iter.h"
#include "manager/dct_mgr.h"
#include "text/text_stream_ops.h"

namespace {

// Publishes the operations as one constant table that a caller obtains through the exported
// function and then calls by slot position. Positions are therefore a contract: moving or
// inserting an entry would redirect existing callers. Two small operations that need no handle or
// lock are implemented here as well.
constexpr char kScrambledMagic[4] = {'_', 'Q', 'V', 'S'};

ResultCode lexo_GetFullMask(uint32_t* mask) {
    if (mask == nullptr) return LEXO_E_NULL_POINTER;
    *mask = 0xFFFFFFFFu;
    return LEXO_OK;
}

// Reads four bytes, so the buffer must hold at least that many; the magic has no terminating zero,
// which keeps sizeof at 4. *scrambled is written only on success.
ResultCode lexo_DctIsScrambled(const void* buffer, uint32_t* scrambled) {
    if (scrambled == nullptr) return LEXO_E_NULL_POINTER;
    if (buffer == nullptr) return LEXO_E_NULL_POINTER;
    *scrambled = std::memcmp(buffer, kScrambledMagic, sizeof kScrambledMagic) == 0 ? 1 : 0;
    return LEXO_OK;
}

// Slots 2 and 3 are null and must not be called; they keep the later slots at their numbers.
constexpr LexoInterface kTable = {
    lexo_ErrorGetString,      // 0
    lexo_ErrorGetModule,      // 1
    nullptr,                  // 2: no operation
    nullptr,                  // 3: no operation
    lexo_DctMgrOpen,          // 4
    lexo_DctMgrClose,         // 5
    lexo_DctMgrAdd,           // 6
    lexo_DctMgrRemove,        // 7
    lexo_DctMgrGetList,       // 8
    lexo_DctMgrMoveToTop,     // 9
    lexo_DctMgrLookup,        // 10
    lexo_DctOpen,             // 11
    lexo_DctClose,            // 12
    lexo_DctAdd,              // 13
    lexo_DctRemove,           // 14
    lexo_DctLookup,           // 15
    lexo_DctFreeData,         // 16
    lexo_DctGetInfo,          // 17
    lexo_DctFreeInfo,         // 18
    lexo_DctSetInfo,          // 19
    lexo_DctReadStream,       // 20
    lexo_DctWriteStream,      // 21
    lexo_DctWriteBinary,      // 22
    lexo_DctGetSubDcts,       // 23
    lexo_DctFreeSubDcts,      // 24
    lexo_DctGetNotifyResult,  // 25
    lexo_DctIterOpen,         // 26
    lexo_DctIterClose,        // 27
    lexo_DctIterAtEnd,        // 28
    lexo_DctIterGet,          // 29
    lexo_DctIterNext,         // 30
    lexo_DctIterReset,        // 31
    lexo_GetFullMask,         // 32
    lexo_DctIsScrambled,      // 33
};

}  // namespace

// The low byte of version must be zero: 0x0100 is accepted, 0x0101 refused. On failure *table
// stays unchanged; on success it points to static storage that the caller must not free.
extern "C" LEXO_API ResultCode lexo_GetInterface(uint32_t version, const LexoInterface** table) {
    if (version & 0xFFu) return LEXO_E_NOT_SUPPORTED;
    if (table == nullptr) return LEXO_E_NULL_POINTER;
    *table = &kTable;
    return LEXO_OK;
}

