// Placeholder until iterators land.
#include "interface/interface.h"

ResultCode lexo_DctIterOpen(HostInstance, SafeHandle, SafeHandle*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctIterClose(SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctIterAtEnd(SafeHandle, uint32_t*) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctIterGet(SafeHandle, const LexoWChar**, const DctEntry**, uint32_t*, uint32_t*) {
    return LEXO_E_NOT_SUPPORTED;
}
ResultCode lexo_DctIterNext(SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
ResultCode lexo_DctIterReset(SafeHandle) { return LEXO_E_NOT_SUPPORTED; }
