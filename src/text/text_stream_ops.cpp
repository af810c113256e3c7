// Placeholder until text streams land.
#include "interface/interface.h"

ResultCode lexo_DctReadStream(SafeHandle, ReadStream, int32_t, void*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctWriteStream(SafeHandle, WriteStream, int32_t, void*) { return LEXO_E_NOT_SUPPORTED; }
