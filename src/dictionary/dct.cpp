// The dictionary handle's check (the shared sequence is Handle_Check).
#include "dictionary/dct.h"

ResultCode Dct_Check(SafeHandle handle, uint32_t* kind) { return Handle_Check(handle, LEXO_TAG_DCT, kind); }
