// Result-code helpers shared by every subsystem, and the two text slots.
#ifndef LEXO_FOUNDATION_RESULT_CODES_H
#define LEXO_FOUNDATION_RESULT_CODES_H

#include <lexo/lexo.h>

// Success is bit 31 clear: host calls may return non-zero success values.
constexpr bool Lexo_Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }
constexpr bool Lexo_Succeeded(ResultCode rc) { return (rc & 0x80000000u) == 0; }
// Internal statuses (LEXO_S_CHAINED, LEXO_S_ABSENT) are compared on the low 13 bits.
constexpr uint32_t Lexo_Status(ResultCode rc) { return rc & 0x1FFFu; }

// Every rejection of a damaged image goes through here, so that a single
// breakpoint finds the first bad offset; use LEXO_CORRUPT().
ResultCode Lexo_Corrupt(const char* file, int line);
#define LEXO_CORRUPT() Lexo_Corrupt(__FILE__, __LINE__)

// Returns the result of expr from the enclosing function when it failed.
#define LEXO_TRY(expr)                              \
    do {                                            \
        const ResultCode lexoTryRc_ = (expr);       \
        if (Lexo_Failed(lexoTryRc_)) return lexoTryRc_; \
    } while (0)

const char* lexo_ErrorGetString(ResultCode code, uint32_t extra);
const char* lexo_ErrorGetModule(ResultCode code);

#endif
