// The two rules for entry data: is it terminated as its content and
// representation require, and complete a handed-out copy that is not.
#ifndef LEXO_DICTIONARY_DCT_ENTRY_H
#define LEXO_DICTIONARY_DCT_ENTRY_H

#include <lexo/lexo.h>

// LEXO_OK or LEXO_E_INVALID_ENTRY; reads only the last bytes of Data.
ResultCode DctEntry_Validate(const DctEntry* entry);
// entry->Data is a block of heap; appends the missing zero bytes.
// LEXO_E_INVALID_ENTRY when it cannot be terminated, LEXO_E_OUT_OF_MEMORY.
ResultCode DctEntry_Terminate(void* heap, DctEntry* entry);

#endif
