// Placeholder until binary images land.
#include "binary/image.h"

ResultCode WriteBinaryImage(Dct*, void*, uint32_t*, uint32_t) { return LEXO_E_NOT_SUPPORTED; }
