// Slots 20 and 21: reading a dictionary from text and writing it as text.
// Each validates the handle, checks its arguments, then runs the reader or
// writer under the dictionary's lock; the dictionary slots those call take
// the same lock again (it is re-entrant).
#include "text/text_stream_ops.h"

#include "dictionary/dct.h"
#include "foundation/handles.h"
#include "foundation/result_codes.h"
#include "text/text_reader.h"
#include "text/text_writer.h"

namespace {

// Formats outside the three named ones are refused before any callback.
constexpr bool IsKnownFormat(int32_t format) {
    return format == LEXO_TEXT_UTF8 || format == LEXO_TEXT_UTF16LE || format == LEXO_TEXT_UTF16BE;
}

}  // namespace

ResultCode lexo_DctReadStream(SafeHandle handle, ReadStream read, int32_t format, void* streamData) {
    Dct* dct = nullptr;
    ResultCode rc = Dct_Validate(handle, &dct);
    if (Lexo_Failed(rc)) return rc;
    if (dct->Kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    if (read == nullptr) return LEXO_E_NULL_POINTER;
    if (!IsKnownFormat(format)) return LEXO_E_NOT_SUPPORTED;
    LockScope lock(dct->Lock);
    if (!lock.Held()) return lock.Result();
    if (dct->IterCount != 0) return LEXO_E_ITER_OPEN;
    return TextReader_Run(handle, dct->Instance, read, format, streamData, &dct->NotifyResult);
}

ResultCode lexo_DctWriteStream(SafeHandle handle, WriteStream write, int32_t format, void* streamData) {
    Dct* dct = nullptr;
    ResultCode rc = Dct_Validate(handle, &dct);
    if (Lexo_Failed(rc)) return rc;
    if (write == nullptr) return LEXO_E_NULL_POINTER;
    if (!IsKnownFormat(format)) return LEXO_E_NOT_SUPPORTED;
    LockScope lock(dct->Lock);
    if (!lock.Held()) return lock.Result();
    return TextWriter_Run(handle, dct->Instance, write, format, streamData, &dct->NotifyResult);
}
