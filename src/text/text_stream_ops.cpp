// Slots 20 and 21: reading a dictionary from text and writing it as text.
// Each checks the handle and its arguments, then runs the reader under an
// exclusive hold or the writer under a shared one; the dictionary slots
// those call take the same lock again (it is re-entrant).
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
    uint32_t kind = 0;
    ResultCode rc = Dct_Check(handle, &kind);
    if (Lexo_Failed(rc)) return rc;
    if (kind == DCT_KIND_READONLY) return LEXO_E_READ_ONLY;
    if (read == nullptr) return LEXO_E_NULL_POINTER;
    if (!IsKnownFormat(format)) return LEXO_E_NOT_SUPPORTED;
    DctHold hold(handle, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    if (Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
    return TextReader_Run(handle, dct->Instance, read, format, streamData, &dct->NotifyResult);
}

// Writing only reads the dictionary, so it runs under a shared hold beside
// lookups and other writers. The callback results go to a local first and
// reach NotifyResult at the end (stored atomically: other shared holders
// may be storing theirs).
ResultCode lexo_DctWriteStream(SafeHandle handle, WriteStream write, int32_t format, void* streamData) {
    ResultCode rc = Dct_Check(handle, nullptr);
    if (Lexo_Failed(rc)) return rc;
    if (write == nullptr) return LEXO_E_NULL_POINTER;
    if (!IsKnownFormat(format)) return LEXO_E_NOT_SUPPORTED;
    DctHold hold(handle, HoldMode::Shared);
    if (!hold.Held()) return hold.Result();
    Dct* dct = hold.Get();
    uint32_t said = Dct_NotifyResult(dct);
    const uint32_t before = said;
    rc = TextWriter_Run(handle, dct->Instance, write, format, streamData, &said);
    if (said != before) Dct_SetNotifyResult(dct, said);
    return rc;
}
