// The dictionary handle's validator (the shared sequence is Handle_Validate).
#include "dictionary/dct.h"

#include "foundation/handles.h"

ResultCode Dct_Validate(SafeHandle handle, Dct** dct) { return Handle_Validate(handle, LEXO_TAG_DCT, dct); }
