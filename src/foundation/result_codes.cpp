// Result codes to texts (slots 0 and 1).
#include "foundation/result_codes.h"

namespace {

// Turns a result code into static text or a module name by splitting it into bit fields. Zero is
// success, bit 13 hands the text over to the host, bits 20 to 30 select the module, and the low 13
// bits pick a row of the message table. Both lookups are stateless, and codes they cannot place
// get a fallback text, not null.
constexpr uint32_t kModuleMask = 0x7FF00000u;
constexpr uint32_t kModuleLexo = 0x01E00000u;
constexpr uint32_t kHostTextBit = 0x2000u;

struct MessageRow {
    uint32_t Number;
    const char* Text;
};

// Searched in this order; the number is compared with the code's low 13 bits.
constexpr MessageRow kMessages[] = {
    {0x404, "Entry is not found in the dictionary or in the list of dictionaries."},
    {0x409, "The WriteStream callback function returned an error."},
    {0x40A, "The ReadStream callback function returned an error."},
    {0x10B, "Unknown format specified in the lexo_DctWriteStream or lexo_DctReadStream functions."},
    {0x403, "Dictionary is opened read-only."},
    {0x402, "The entry data contains data that is invalid."},
    {0x40B, "The dictionary is still registered on some dictionary manager."},
    {0x40C, "An attempt is made to register a dictionary while this dictionary was already registered."},
    {0x40D, "A dictionary that was assumed to be registered isn't."},
    {0x40E, "The provided buffer is corrupt."},
    {0x413, "The registercount-value is wrong."},
    {0x008, "The resource-handle is invalid."},
    {0x410, "The iterator has ended already"},
    {0x411, "Iterator on dictionary is open. No changes allowed."},
    {0x405, "The requested action is not allowed on this type of dictionary."},
    {0x105, "Invalid character for specified codepage (default codepage = UTF-8)"},
    {0x412, "No Byteswap possible on this dictionary (possibly containing binary data (userwords or speechunits)"},
    {0x000, "No Explanation available for this error"},
};

constexpr const char kSuccess[] = "Success";
constexpr const char kUnknownModule[] = "Unknown Module";
constexpr const char kUnknownError[] = "Unknown Error";
constexpr const char kModuleName[] = "ZADUDUD";

}  // namespace

// The order of the tests matters: bit 13 is tested before the module, so a host code is forwarded
// with extra whatever its module bits say. For example, 0x81E00411 has module bits 0x01E00000 and
// number 0x411, which gives the open-iterator text. Bit 31 is ignored here.
const char* lexo_ErrorGetString(ResultCode code, uint32_t extra) {
    if (code == 0) return kSuccess;
    if (code & kHostTextBit) return qv_ErrorGetString(code, extra);
    if ((code & kModuleMask) != kModuleLexo) return kUnknownModule;
    const uint32_t number = code & 0x1FFFu;
    for (const MessageRow& row : kMessages) {
        if (row.Number == number) return row.Text;
    }
    // Reached by numbers without a row, such as 0x81E00001; 0x81E00000 matches the 0x000 row
    // instead.
    return kUnknownError;
}

// Bit 13 is not tested here, so a code whose text comes from the host can still report this
// module's name.
const char* lexo_ErrorGetModule(ResultCode code) {
    if (code == 0) return kSuccess;
    return (code & kModuleMask) == kModuleLexo ? kModuleName : kUnknownModule;
}

ResultCode Lexo_Corrupt(const char*, int) {
    // Kept out of line on purpose: a breakpoint here stops at the first
    // rejected offset of a damaged image.
    return LEXO_E_CORRUPT_BUFFER;
}
