// Entry data rules: validation before an entry is stored, termination of a
// handed-out copy whose stored data lacks its terminators.
#include "dictionary/dct_entry.h"

#include "foundation/result_codes.h"

namespace {

// Checks and completes the zero bytes that end an entry's data, choosing the rule by content kind
// and representation. Validation accepts or rejects the data as it stands, while termination first
// works out how many zeros are absent and then grows the block by that many. Both look at no more
// than the last two bytes.
inline const unsigned char* Bytes(const DctEntry* e) { return static_cast<const unsigned char*>(e->Data); }

// Zero bytes to append so the data ends as its kind requires, or -1 when it
// cannot be terminated.
int MissingTerminators(const DctEntry* e) {
    const unsigned char* d = Bytes(e);
    const uint32_t n = e->DataSize;
    switch (e->Content) {
        case LEXO_CONTENT_BROAD_NARROWS:
            if (e->Representation != LEXO_REPR_SZZ_STRING || n == 0) return -1;
            if (d[n - 1] != 0) return 2;
            // Bytes 41 00 need one more zero, and so does a single 00; testing for size 1 first
            // keeps d[n - 2] from reading before the block.
            if (n == 1 || d[n - 2] != 0) return 1;
            return 0;
        case LEXO_CONTENT_ORTHOGRAPHIC:
            if (e->Representation == LEXO_REPR_WSZ_STRING) {
                if (n < 2) return -1;
                return (d[n - 1] == 0 && d[n - 2] == 0) ? 0 : 2;
            }
            if (e->Representation == LEXO_REPR_SZ_STRING) {
                if (n == 0) return -1;
                return d[n - 1] == 0 ? 0 : 1;
            }
            return -1;
        default:
            return 0;  // other content is not examined
    }
}

}  // namespace

ResultCode DctEntry_Validate(const DctEntry* e) {
    const unsigned char* d = Bytes(e);
    const uint32_t n = e->DataSize;
    bool valid;
    switch (e->Content) {
        case LEXO_CONTENT_BROAD_NARROWS:
            // The size test must come first: n is unsigned, so with n 0 the index n - 1 would wrap
            // to 0xFFFFFFFF.
            valid = e->Representation == LEXO_REPR_SZZ_STRING && n >= 2 && d[n - 1] == 0 && d[n - 2] == 0;
            break;
        case LEXO_CONTENT_ORTHOGRAPHIC:
            if (e->Representation == LEXO_REPR_WSZ_STRING) {
                valid = n >= 2 && d[n - 1] == 0 && d[n - 2] == 0;
            } else if (e->Representation == LEXO_REPR_SZ_STRING) {
                valid = n >= 1 && d[n - 1] == 0;
            } else {
                valid = false;
            }
            break;
        default:
            valid = true;
            break;
    }
    return valid ? LEXO_OK : LEXO_E_INVALID_ENTRY;
}

ResultCode DctEntry_Terminate(void* heap, DctEntry* e) {
    const int missing = MissingTerminators(e);
    if (missing < 0) return LEXO_E_INVALID_ENTRY;
    if (missing == 0) return LEXO_OK;
    const uint32_t size = e->DataSize + static_cast<uint32_t>(missing);
    // The 32-bit sum can wrap: 0xFFFFFFFF plus 1 gives 0, which would shrink the block instead of
    // growing it.
    if (size < e->DataSize) return LEXO_E_OUT_OF_MEMORY;
    unsigned char* grown = static_cast<unsigned char*>(heap_Realloc(heap, const_cast<void*>(e->Data), size));
    if (grown == nullptr) return LEXO_E_OUT_OF_MEMORY;
    for (uint32_t i = e->DataSize; i < size; ++i) grown[i] = 0;
    // Data and DataSize change together and only after the growth succeeded, so a failure leaves
    // the entry describing its old block.
    e->Data = grown;
    e->DataSize = size;
    return LEXO_OK;
}
