// Placeholder until binary images land: images are not recognised.
#include "binary/image.h"

ResultCode UnwrapImage(void*, void**) { return LEXO_E_NOT_SUPPORTED; }
ResultCode OpenEnvelope(void**, uint32_t* enveloped) {
    *enveloped = 0;
    return LEXO_OK;
}
ResultCode CheckImageHeader(const void*) { return LEXO_E_NOT_SUPPORTED; }
uint32_t NativeFormatByte() { return 5; }
