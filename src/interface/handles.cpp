// The three validators share one sequence (Handle_Validate in handles.h).
#include "interface/handles.h"

#include "dictionary/dct.h"
#include "iterator/dct_iter.h"
#include "manager/dct_mgr.h"

// Binds each handle tag to its record type, so that callers cannot pair a tag with the wrong
// pointer; the shared validator's result is returned unchanged.
ResultCode Handle_ValidateDct(SafeHandle handle, Dct** dct) { return Handle_Validate(handle, LEXO_TAG_DCT, dct); }

ResultCode Handle_ValidateIter(SafeHandle handle, DctIter** iter) {
    return Handle_Validate(handle, LEXO_TAG_ITER, iter);
}

ResultCode Handle_ValidateMgr(SafeHandle handle, DctMgr** mgr) { return Handle_Validate(handle, LEXO_TAG_MGR, mgr); }
