// Placeholder until binary images land.
#include "binary/image.h"

ResultCode LoadImage(Dct*, const void*) { return LEXO_E_NOT_SUPPORTED; }
