// The text slots (20 and 21): a dictionary read from and written as text
// through the host's stream callbacks.
#ifndef LEXO_TEXT_TEXT_STREAM_OPS_H
#define LEXO_TEXT_TEXT_STREAM_OPS_H

#include <lexo/lexo.h>

ResultCode lexo_DctReadStream(SafeHandle dct, ReadStream read, int32_t format, void* streamData);
ResultCode lexo_DctWriteStream(SafeHandle dct, WriteStream write, int32_t format, void* streamData);

#endif
