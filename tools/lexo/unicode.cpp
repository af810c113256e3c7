/*
 * Converts text between UTF-16 units, standard UTF-8 and the component's byte form, and folds case
 * and quotes strings for display. Decoders walk the bytes one sequence at a time and check the
 * length before reading the bytes that follow a lead. Code that needs whole characters joins
 * surrogate pairs first, while the component's form is handled unit by unit. Case folding looks
 * units up in constant tables, so it needs no locale. The one conversion that spans calls,
 * AppendStandardUtf8, keeps its state in variables the caller owns.
 */
#include "unicode.h"

#include <cstdio>

namespace lexo_tool {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Picks the shortest form by size, so U+00E9 becomes C3 A9. Surrogate values are not filtered and
// would come out as three bytes; callers replace or escape them first. The value must not exceed
// 0x10FFFF.
void AppendCodePoint(std::string* out, uint32_t cp) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool IsHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Length of the lexo sequence that starts at bytes[i], or 0 when none does.
size_t LexoSequenceLength(const unsigned char* bytes, size_t size, size_t i) {
    unsigned char b = bytes[i];
    // 0x7F is left out here and matches neither mask below, so as a lead byte it yields 0.
    if (b < 0x7F) return 1;
    // Only the top bit of a following byte is tested, so C0 to FF pass as well as 80 to BF. The
    // size test comes first and keeps the read inside the buffer.
    if ((b & 0xE0) == 0xC0) return i + 1 < size && (bytes[i + 1] & 0x80) ? 2 : 0;
    // The mask also lets F0 to FF lead three bytes. Standard F0 9F 98 80 is therefore taken as F0
    // 9F 98, and the 80 left over starts nothing.
    if ((b & 0xE0) == 0xE0) return i + 2 < size && (bytes[i + 1] & 0x80) && (bytes[i + 2] & 0x80) ? 3 : 0;
    return 0;
}

// The length must come from LexoSequenceLength for the same position, since nothing is checked
// again here. C1 BF gives (1 << 6) | 0x3F = 0x7F.
char16_t LexoUnit(const unsigned char* p, size_t length) {
    if (length == 1) return p[0];
    if (length == 2) return static_cast<char16_t>(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
    return static_cast<char16_t>(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
}

void AppendEscaped(std::string* out, uint32_t cp) {
    switch (cp) {
    case '"': *out += "\\\""; return;
    case '\\': *out += "\\\\"; return;
    case '\t': *out += "\\t"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    default: break;
    }
    // Tab, newline and carriage return have already returned with their short escapes, so only the
    // remaining control characters get two hex digits.
    if (cp < 0x20 || cp == 0x7F) {
        char buf[16];
        snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(cp));
        *out += buf;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
        // Through ForEachCodePoint only unpaired surrogates get this far, because pairs have been
        // joined. The escape keeps the value visible where UTF-8 has no form for it.
        char buf[16];
        snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
        *out += buf;
    } else {
        AppendCodePoint(out, cp);
    }
}

// Code points of a wide string, pairing surrogates; an unpaired one is
// handed on as itself.
template <typename F>
void ForEachCodePoint(std::u16string_view wide, F&& f) {
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t u = wide[i];
        if (IsHigh(u) && i + 1 < wide.size() && IsLow(wide[i + 1])) {
            // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            f(0x10000u + ((static_cast<uint32_t>(u) - 0xD800) << 10) + (wide[i + 1] - 0xDC00));
            // Steps over the low half; the loop's own increment steps over the high one.
            ++i;
        } else {
            f(static_cast<uint32_t>(u));
        }
    }
}

// Upper-case letters whose lower case is the next unit, in these ranges,
// counted from the range's first unit: even (or odd) offsets are upper.
struct PairRange {
    char16_t first, last;
    bool upperOdd;  // the upper-case letters stand at odd units
};
constexpr PairRange kPairRanges[] = {
    // U+0130 and U+0131 (dotted capital I, dotless small i) are no pair.
    {0x0100, 0x012F, false}, {0x0132, 0x0137, false}, {0x0139, 0x0148, true}, {0x014A, 0x0177, false},
    {0x0179, 0x017E, true},  {0x1E00, 0x1E95, false}, {0x1EA0, 0x1EFF, false},
};
// Upper-case ranges whose lower case lies at a fixed distance.
struct ShiftRange {
    char16_t first, last, shift;
};
// The gaps are deliberate limits of the ranges: 0x00D7 is the multiplication sign, and leaving out
// 0x03A2 keeps final sigma 0x03C2 from being given an upper case.
constexpr ShiftRange kShiftRanges[] = {
    {u'A', u'Z', 0x20},     {0x00C0, 0x00D6, 0x20}, {0x00D8, 0x00DE, 0x20}, {0x0391, 0x03A1, 0x20},
    {0x03A3, 0x03AB, 0x20}, {0x0388, 0x038A, 0x25}, {0x0410, 0x042F, 0x20}, {0x0400, 0x040F, 0x50},
    {0xFF21, 0xFF3A, 0x20},
};
// Single pairs that fit no range.
constexpr char16_t kSinglePairs[][2] = {{0x0178, 0x00FF}, {0x0386, 0x03AC}, {0x038C, 0x03CC},
                                        {0x038E, 0x03CD}, {0x038F, 0x03CE}};

// Maps one unit to one unit, so a string keeps its length. Surrogates lie in no table, and units
// that no table lists come back unchanged.
char16_t ToLower(char16_t u) {
    for (const ShiftRange& r : kShiftRanges)
        if (u >= r.first && u <= r.last) return static_cast<char16_t>(u + r.shift);
    for (const PairRange& r : kPairRanges)
        if (u >= r.first && u <= r.last && ((u - r.first) % 2 == 1) == r.upperOdd) return static_cast<char16_t>(u + 1);
    for (const auto& p : kSinglePairs)
        if (u == p[0]) return p[1];
    return u;
}

char16_t ToUpper(char16_t u) {
    // The same table read backwards, with both bounds moved by the shift: 0x0450 lies in 0x0450 to
    // 0x045F and returns 0x0400.
    for (const ShiftRange& r : kShiftRanges)
        if (u >= r.first + r.shift && u <= r.last + r.shift) return static_cast<char16_t>(u - r.shift);
    // The first unit of a range is excluded because its predecessor lies outside the range. In the
    // first range 0x0101 has its partner at offset 0 and returns 0x0100.
    for (const PairRange& r : kPairRanges)
        if (u > r.first && u <= r.last && ((u - 1 - r.first) % 2 == 1) == r.upperOdd)
            return static_cast<char16_t>(u - 1);
    for (const auto& p : kSinglePairs)
        if (u == p[1]) return p[0];
    return u;
}

}  // namespace

std::u16string LowerCase(std::u16string_view word) {
    std::u16string out(word);
    for (char16_t& u : out) u = ToLower(u);
    return out;
}

std::u16string Capitalised(std::u16string_view word) {
    // Lowering the whole word first means only the first unit is left to raise, whatever case the
    // word came in.
    std::u16string out = LowerCase(word);
    if (!out.empty()) out[0] = ToUpper(out[0]);
    return out;
}

// On false, out still holds the units decoded before the bad sequence, so a caller must check the
// result before using it.
bool DecodeUtf8(std::string_view bytes, std::u16string* out) {
    out->clear();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        uint32_t cp;
        size_t len;
        if (b < 0x80) {
            cp = b;
            len = 1;
        } else if (b >= 0xC0 && b <= 0xDF) {
            // No minimum value is checked for two and three bytes, which is what lets the
            // component's longer forms in. C0 80 passes this branch too, but its zero is refused
            // below.
            len = 2;
            if (i + 1 >= n || !IsContinuation(p[i + 1])) return false;
            cp = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (i + 2 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2])) return false;
            cp = ((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);
        } else if (b >= 0xF0 && b <= 0xF7) {
            len = 4;
            if (i + 3 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2]) || !IsContinuation(p[i + 3]))
                return false;
            cp = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
            // Refuses four-byte forms of smaller values and values beyond Unicode: F4 90 80 80
            // would be 0x110000. Leads F5 to F7 also fail here.
            if (cp < 0x10000 || cp > 0x10FFFF) return false;
        } else {
            return false;
        }
        // Keys and texts are zero-terminated: a zero inside cannot be kept.
        if (cp == 0) return false;
        if (cp >= 0x10000) {
            // What remains fits in 20 bits, ten for each half: 0x1F600 leaves 0xF600, which splits
            // into D83D and DE00.
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out->push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return true;
}

// The offset returned is that of the lead byte, even when a later byte is the bad one or the text
// ends too soon: 41 C3 41 returns 1. The units before it stay in out.
size_t DecodeTextUtf8(const unsigned char* p, size_t n, std::u16string* out) {
    out->clear();
    // Enough for any input, as no sequence gives more units than it has bytes; four bytes give
    // two.
    out->reserve(n);
    for (size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out->push_back(b);
            ++i;
        } else if (b >= 0xC0 && b <= 0xDF) {
            // Overlong forms included: the component writes U+007F as C1 BF.
            if (i + 1 >= n || !IsContinuation(p[i + 1])) return i;
            out->push_back(static_cast<char16_t>(((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu)));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            // Surrogates included: the component writes a pair as two of these.
            if (i + 2 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2])) return i;
            out->push_back(static_cast<char16_t>(((b & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu)));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            if (i + 3 >= n || !IsContinuation(p[i + 1]) || !IsContinuation(p[i + 2]) || !IsContinuation(p[i + 3]))
                return i;
            uint32_t cp = ((b & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) | ((p[i + 2] & 0x3Fu) << 6) |
                          (p[i + 3] & 0x3Fu);
            if (cp < 0x10000 || cp > 0x10FFFF) return i;
            cp -= 0x10000;
            out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
            i += 4;
        } else {
            return i;
        }
    }
    // Cannot be mistaken for an error offset, which is always below n.
    return SIZE_MAX;
}

// The caller sets *pending to 0 before the first piece and passes the same variable to the calls
// that follow. *unpaired is only added to, so it totals over the pieces.
void AppendStandardUtf8(const char16_t* units, size_t n, std::string* out, char16_t* pending, size_t* unpaired) {
    // At most three bytes per unit (a pair takes four for two units, and a
    // waiting high surrogate three more): written in place, then trimmed.
    const size_t start = out->size();
    // The extra three bytes are for a surrogate left by the previous piece: with n == 1, a waiting
    // high surrogate followed by U+4E2D fills all 3 + 3 bytes.
    out->resize(start + 3 * n + 3);
    // Taken after the resize, which may move the string's storage.
    char* p = &(*out)[start];
    auto three = [&p](uint32_t u) {
        *p++ = static_cast<char>(0xE0 | (u >> 12));
        *p++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        *p++ = static_cast<char>(0x80 | (u & 0x3F));
    };
    // Unpaired surrogates cannot be standard UTF-8; they keep the
    // three-byte form the component gives them.
    auto lone = [&](char16_t u) {
        three(u);
        ++*unpaired;
    };
    if (n == 0 && *pending != 0) {
        lone(*pending);
        *pending = 0;
    }
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        // The short cut must not run while a high surrogate waits, or this character would be
        // written ahead of it.
        if (u < 0x80 && *pending == 0) {
            *p++ = static_cast<char>(u);
            continue;
        }
        if (*pending != 0) {
            const char16_t high = *pending;
            *pending = 0;
            if (IsLow(u)) {
                const uint32_t cp = 0x10000u + ((static_cast<uint32_t>(high) - 0xD800) << 10) + (u - 0xDC00);
                *p++ = static_cast<char>(0xF0 | (cp >> 18));
                *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
                *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                *p++ = static_cast<char>(0x80 | (cp & 0x3F));
                continue;
            }
            // The waiting surrogate found no partner, but u is still to be written, so control
            // falls through. D83D D83D DE00 gives ED A0 BD, then F0 9F 98 80, and counts one.
            lone(high);
        }
        if (u < 0x80) {
            *p++ = static_cast<char>(u);
        } else if (u < 0x800) {
            *p++ = static_cast<char>(0xC0 | (u >> 6));
            *p++ = static_cast<char>(0x80 | (u & 0x3F));
        } else if (IsHigh(u)) {
            *pending = u;
        } else if (IsLow(u)) {
            // Reached only when no high surrogate was waiting, since a pair has already been
            // written above.
            lone(u);
        } else {
            three(u);
        }
    }
    // Cuts off the unused room. A high surrogate at the end of the piece has written nothing yet
    // and lives on only in *pending.
    out->resize(static_cast<size_t>(p - out->data()));
}

std::string EncodeUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    // Surrogates seen here are unpaired. Replacing them keeps the output valid but loses the
    // value, which QuoteWide would show.
    ForEachCodePoint(wide, [&](uint32_t cp) { AppendCodePoint(&out, (cp >= 0xD800 && cp <= 0xDFFF) ? 0xFFFD : cp); });
    return out;
}

std::string EncodeLexoUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    // Pairs are not joined: each half becomes three bytes of its own, as this form requires. At
    // the thresholds, 0x7F gives C1 BF, 0x7FE gives DF BE and 0x7FF gives E0 9F BF.
    for (char16_t u : wide) {
        if (u < 0x7F) {
            out.push_back(static_cast<char>(u));
        } else if (u <= 0x7FE) {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (u >> 12)));
            out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

// Empty input is valid.
bool IsValidLexoUtf8(const unsigned char* bytes, size_t size) {
    for (size_t i = 0; i < size;) {
        size_t len = LexoSequenceLength(bytes, size, i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::u16string DecodeLexoUtf8(const unsigned char* bytes, size_t size) {
    std::u16string out;
    for (size_t i = 0; i < size;) {
        size_t len = LexoSequenceLength(bytes, size, i);
        if (len == 0) {
            out.push_back(u'\uFFFD');
            // Moves on by a single byte, so decoding picks up again at the next possible lead: 41
            // 80 42 gives A, U+FFFD, B.
            ++i;
            continue;
        }
        out.push_back(LexoUnit(bytes + i, len));
        i += len;
    }
    return out;
}

std::string QuoteBytes(const unsigned char* bytes, size_t size) {
    // Decoded sequence by sequence, so that one bad byte shows as itself
    // and the text around it stays readable.
    std::u16string run;
    std::string out = "\"";
    auto flush = [&]() {
        std::string quoted = QuoteWide(run);
        // Drops the quotes QuoteWide puts around its result, as out has its own. An empty run
        // quotes to two characters, so nothing is appended.
        out.append(quoted, 1, quoted.size() - 2);
        run.clear();
    };
    for (size_t i = 0; i < size;) {
        size_t len = LexoSequenceLength(bytes, size, i);
        if (len == 0) {
            // The text gathered so far must go out before the escape, or the two would change
            // places.
            flush();
            char buf[16];
            snprintf(buf, sizeof buf, "\\x%02X", bytes[i]);
            out += buf;
            ++i;
            continue;
        }
        // Units are gathered rather than quoted singly so that surrogates encoded one by one can
        // still pair: ED A0 BD ED B8 80 shows as one character.
        run.push_back(LexoUnit(bytes + i, len));
        i += len;
    }
    // Writes the text after the last bad byte, or the whole string when there was none.
    flush();
    out += '"';
    return out;
}

// The result has a quote at both ends even for empty input; QuoteBytes relies on this when it
// strips them.
std::string QuoteWide(std::u16string_view wide) {
    std::string out = "\"";
    ForEachCodePoint(wide, [&](uint32_t cp) { AppendEscaped(&out, cp); });
    out += '"';
    return out;
}

}  // namespace lexo_tool
