// The text reader: the body of lexo_DctReadStream. A section state machine
// over the tokens of text_input.h that adds one entry per data line through
// lexo_DctAdd and sets the header strings through lexo_DctSetInfo once the
// whole text has been read. It changes the dictionary through those two
// slots only, on the caller's handle, under the lock the slot holds.
#ifndef LEXO_TEXT_TEXT_READER_H
#define LEXO_TEXT_TEXT_READER_H

#include <lexo/lexo.h>

#include "text/text_input.h"

// Reads the text from `read` into the dictionary. result is the dictionary's
// NotifyResult. Entries added before a failure stay; Name, Description and
// ExtraInfo change only after a complete read; every buffer of the reader is
// released on every path.
ResultCode TextReader_Run(SafeHandle dct, HostInstance instance, ReadStream read, int32_t format, void* streamData,
                          uint32_t* result);

// 1 when text begins with two hexadecimal digits (either case), their value
// in *value; else 0. Exposed for tests.
uint32_t TextReader_ParseHexPair(const char* text, unsigned char* value);

#endif
