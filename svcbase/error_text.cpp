// Texts for result codes: this layer's own failures and the component's
// codes whose texts the component leaves to its host (bit 13 set).
#include "svcbase_internal.h"

namespace svcbase {
namespace {

// Turns a result code into a fixed English text by a linear search through one constant table. A
// compile-time check keeps the codes in that table distinct, so the order of its rows never
// changes an answer. Nothing is allocated or modified, so a lookup needs no lock.
struct CodeText {
    ResultCode Code;
    const char* Text;
};

// A code added elsewhere needs its row here by hand: the build does not notice a missing one, and
// the lookup then gives the fallback text.
constexpr CodeText kTexts[] = {
    {0x00000000u, "success"},
    // This layer.
    {SVCBASE_E_INVALID_INSTANCE, "invalid instance: never opened or already closed"},
    {SVCBASE_E_NULL_POINTER, "null pointer passed to the host layer"},
    {SVCBASE_E_INVALID_HANDLE, "invalid handle: not a live object of that type"},
    {SVCBASE_E_INVALID_LOCK, "invalid lock: not an open lock of that type, or not held by the caller"},
    {SVCBASE_E_OUT_OF_MEMORY, "out of memory in the host layer"},
    {SVCBASE_E_MEMBLOCK_FULL, "memory block full: the cursor would pass the capacity"},
    {SVCBASE_E_INVALID_ARG, "invalid argument passed to the host layer"},
    {SVCBASE_E_LOCK_UPGRADE, "lock held shared by this thread cannot be taken exclusively"},
    {SVCBASE_E_LOCK_HELD, "object in use by an operation of this thread"},
    {SVCBASE_E_LOCK_DEPTH, "this thread holds too many locks"},
    // The component (module 0x1E).
    {0x81E02001u, "not supported"},
    {0x81E02006u, "null pointer"},
    {0x81E02007u, "invalid argument"},
    {0x81E02008u, "invalid resource context"},
    {0x81E02009u, "buffer too small"},
    {0x81E0200Au, "out of memory"},
    {0x81E02100u, "operation failed"},
    {0x81E02105u, "invalid character"},
    {0x81E0210Bu, "invalid format"},
    {0x81E02402u, "invalid entry data"},
    {0x81E02403u, "dictionary is read-only"},
    {0x81E02404u, "not found"},
    {0x81E02409u, "write stream callback failed"},
    {0x81E0240Au, "read stream callback failed"},
    {0x81E0240Bu, "dictionary is still registered"},
    {0x81E0240Cu, "dictionary is already registered"},
    {0x81E0240Du, "dictionary is not registered"},
    {0x81E0240Eu, "corrupt buffer"},
    {0x81E02412u, "byte order cannot be swapped for binary entry data"},
};

constexpr const char* kUnknown = "unknown error";

constexpr bool DistinctCodes() {
    for (size_t i = 0; i < sizeof kTexts / sizeof kTexts[0]; ++i) {
        // Starting at i + 1 compares each pair once and never a row with itself, which would
        // always look like a duplicate.
        for (size_t j = i + 1; j < sizeof kTexts / sizeof kTexts[0]; ++j) {
            if (kTexts[i].Code == kTexts[j].Code) return false;
        }
    }
    return true;
}
// The lookup stops at the first match, so a second row with the same code could never be reached;
// the build fails instead.
static_assert(DistinctCodes(), "every code has one text");

}  // namespace
}  // namespace svcbase

using namespace svcbase;

// The result is never null and points to a string literal, so the caller must not free it and may
// keep it. The second argument has no effect.
extern "C" SVCBASE_API const char* qv_ErrorGetString(ResultCode code, uint32_t /*extra*/) {
    for (const CodeText& t : kTexts) {
        // The whole code must match: 0x81E0200A gives "out of memory".
        if (t.Code == code) return t.Text;
    }
    return kUnknown;
}
