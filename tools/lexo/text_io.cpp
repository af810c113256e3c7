#include "text_io.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/mman.h>
#include <unistd.h>
#include <string>

#include "files.h"
#include "progress.h"
#include "session.h"
#include "text_diagnose.h"
#include "tool_error.h"
#include "unicode.h"

namespace lexo_tool {

namespace {

const char kHeader[] = "[Header]";

bool HostIsLittle() {
    const uint16_t one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

size_t UnitWidth(int format) { return format == LEXO_TEXT_UTF8 ? 1 : 2; }

uint32_t UnitAt(const unsigned char* p, int format) {
    if (format == LEXO_TEXT_UTF8) return p[0];
    return format == LEXO_TEXT_UTF16LE ? static_cast<uint32_t>(p[0] | (p[1] << 8))
                                       : static_cast<uint32_t>((p[0] << 8) | p[1]);
}

bool IsBlankUnit(uint32_t u) { return u == ' ' || u == '\t' || u == '\n' || u == '\r'; }

// Whether the text, read in format, has "[Header]" after an optional
// byte-order mark and blanks.
bool BeginsWithHeader(const unsigned char* data, size_t size, int format) {
    static const unsigned char* const marks[] = {reinterpret_cast<const unsigned char*>("\xEF\xBB\xBF"),
                                                 reinterpret_cast<const unsigned char*>("\xFF\xFE"),
                                                 reinterpret_cast<const unsigned char*>("\xFE\xFF")};
    const size_t markSize = format == LEXO_TEXT_UTF8 ? 3 : 2;
    const size_t w = UnitWidth(format);
    size_t pos = 0;
    if (size >= markSize && std::memcmp(data, marks[format], markSize) == 0) pos = markSize;
    while (pos + w <= size && IsBlankUnit(UnitAt(data + pos, format))) pos += w;
    for (size_t i = 0; kHeader[i] != 0; ++i, pos += w) {
        if (pos + w > size || UnitAt(data + pos, format) != static_cast<unsigned char>(kHeader[i])) return false;
    }
    return true;
}

// ---- Reading ------------------------------------------------------------------
//
// The component's reader reports no positions, so the tool finds the line
// itself from what the reader asked for. The reader takes the stream in
// pieces through the callback and asks for the next piece as soon as it has
// used up the one it holds (a piece used up exactly is refilled at once).
// So when it stops, it has consumed everything before the last piece it was
// given and nothing of that piece, unless the piece was longer than one
// unit; and when the last call reported the end, it has consumed it all.
//
// The first read goes in pieces of 1024 bytes. Only when it fails, the text
// is read once more into a fresh dictionary: in pieces of 1024 bytes up to
// where the last piece of the first read began, then one unit per piece.
// The reader is deterministic whatever the piece sizes, so it stops at the
// same place, now known to the unit. The line reported is the one holding
// the last non-blank unit consumed: a reader that fails on a token has read
// that token and at most the blanks and the line end after it.

struct Feed {
    const unsigned char* data = nullptr;
    size_t size = 0;
    size_t pos = 0;
    size_t fineFrom = SIZE_MAX;  // from here on one unit per piece
    size_t unit = 1;
    size_t lastStart = 0;  // where the last piece handed out began
    bool ended = false;    // the last call reported the end
    Progress* progress = nullptr;
    size_t progressTotal = 0;  // the file's size, which progress counts in
};

uint32_t FeedPiece(void* streamData, void* buffer, uint32_t* size) {
    Feed* f = static_cast<Feed*>(streamData);
    if (f->pos >= f->size) {
        *size = 0;
        f->ended = true;
        return 0;
    }
    size_t length = std::min<size_t>(*size, f->size - f->pos);
    if (f->pos >= f->fineFrom) {
        // The reader probes the first bytes for a byte-order mark and needs
        // a first piece longer than the probe to give them back.
        length = std::min(length, f->pos == 0 ? size_t{4} : f->unit);
    } else {
        length = std::min(length, f->fineFrom - f->pos);
    }
    std::memcpy(buffer, f->data + f->pos, length);
    f->lastStart = f->pos;
    f->ended = false;
    f->pos += length;
    *size = static_cast<uint32_t>(length);
    if (f->progress != nullptr)
        f->progress->Update(static_cast<uint64_t>(static_cast<double>(f->pos) / f->size * f->progressTotal));
    return 0;
}

// Drops the whole pages of [from, to) of a shared file mapping from this
// process's memory: they are read again from the file if touched.
void ReleasePages(const unsigned char* from, const unsigned char* to) {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
    const uintptr_t b = reinterpret_cast<uintptr_t>(to) & ~(page - 1);
    if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// UTF-8 of a text already known to decode is cut only before a byte that
// begins a sequence; the decoder keeps no state across sequences, so the
// pieces decode to the units of the whole.
size_t PieceEnd(const unsigned char* data, size_t from, size_t size, size_t want) {
    size_t end = std::min(size, from + want);
    while (end > from && end < size && (data[end] & 0xC0) == 0x80) --end;
    return end > from ? end : size;
}

constexpr size_t kDecodePiece = size_t(1) << 20;
constexpr size_t kReleaseEvery = size_t(8) << 20;

// The whole text as units, decoded piece by piece with the pages behind
// released as it goes, when the caller allows it. As DecodeTextUtf8 over
// the whole: no sequence crosses a cut, so the first byte that begins none
// is found at the same offset, which is returned (else SIZE_MAX).
size_t DecodeAll(const unsigned char* data, size_t size, bool release, std::u16string* units) {
    units->clear();
    units->reserve(size);
    std::u16string piece;
    size_t released = 0;
    for (size_t at = 0; at < size;) {
        const size_t end = PieceEnd(data, at, size, kDecodePiece);
        const size_t bad = DecodeTextUtf8(data + at, end - at, &piece);
        units->append(piece);
        if (bad != SIZE_MAX) return at + bad;
        at = end;
        if (release && at - released >= kReleaseEvery) {
            ReleasePages(data + released, data + at);
            released = at;
        }
    }
    if (release) ReleasePages(data + released, data + size);
    return SIZE_MAX;
}

// The component's stream of a standard UTF-8 text: the same UTF-16 bytes
// as the whole text converted at once, decoded a piece at a time instead,
// so that the converted text is never held whole beside the dictionary.
// Positions (lastStart) count bytes of that UTF-16, as Feed's do.
struct Utf8Feed {
    const unsigned char* data = nullptr;  // the UTF-8, after any mark
    size_t size = 0;
    size_t pos = 0;         // UTF-8 bytes decoded
    std::u16string units;   // the current decoded piece
    size_t unitByte = 0;    // bytes of it handed out
    size_t out = 0;         // UTF-16 bytes handed out in all
    size_t lastStart = 0;
    bool ended = false;
    bool release = false;
    size_t released = 0;
    Progress* progress = nullptr;
    size_t mark = 0;
    size_t progressTotal = 0;
};

uint32_t FeedUtf8Piece(void* streamData, void* buffer, uint32_t* size) {
    Utf8Feed* f = static_cast<Utf8Feed*>(streamData);
    if (f->unitByte == f->units.size() * 2) {
        if (f->pos >= f->size) {
            // The last pages read would otherwise stay for the rest of the
            // run, beside the dictionary and the image it is written to.
            if (f->release) {
                ReleasePages(f->data + f->released, f->data + f->size);
                f->released = f->size;
            }
            *size = 0;
            f->ended = true;
            return 0;
        }
        const size_t end = PieceEnd(f->data, f->pos, f->size, kDecodePiece);
        DecodeTextUtf8(f->data + f->pos, end - f->pos, &f->units);
        f->unitByte = 0;
        f->pos = end;
        if (f->release && f->pos - f->released >= kReleaseEvery) {
            ReleasePages(f->data + f->released, f->data + f->pos);
            f->released = f->pos;
        }
        if (f->progress != nullptr) f->progress->Update(f->mark + f->pos);
    }
    const size_t length = std::min<size_t>(*size, f->units.size() * 2 - f->unitByte);
    std::memcpy(buffer, reinterpret_cast<const unsigned char*>(f->units.data()) + f->unitByte, length);
    f->unitByte += length;
    f->lastStart = f->out;
    f->out += length;
    f->ended = false;
    *size = static_cast<uint32_t>(length);
    return 0;
}

// Where in the units the reader stopped: the line of the last non-blank
// unit before `consumed`.
size_t StopLine(std::u16string_view units, size_t consumed) {
    size_t q = std::min(consumed, units.size());
    while (q > 0 && IsBlankUnit(units[q - 1])) --q;
    if (q == 0) return 1;
    size_t line, column;
    LineColumnOf(units, q - 1, &line, &column);
    return line;
}

std::string Where(const std::string& file, std::u16string_view units, size_t at) {
    size_t line, column;
    LineColumnOf(units, at, &line, &column);
    return file + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string CodeNote(ResultCode rc) {
    char hex[16];
    snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(rc));
    return " (" + CodeText(rc) + ", " + hex + ")";
}

// Units of UTF-8 bytes for diagnosis: what does not decode counts as one
// U+FFFD per byte.
std::u16string UnitsForDiagnosis(const unsigned char* data, size_t size) {
    std::u16string units, piece;
    size_t at = 0;
    for (;;) {
        size_t bad = DecodeTextUtf8(data + at, size - at, &piece);
        units += piece;
        if (bad == SIZE_MAX) return units;
        units += u'\uFFFD';
        at += bad + 1;
    }
}

}  // namespace

int TextFormatFromName(const std::string& name) {
    if (name == "utf8") return LEXO_TEXT_UTF8;
    if (name == "utf8-lexo") return kTextUtf8Lexo;
    if (name == "utf16le") return LEXO_TEXT_UTF16LE;
    if (name == "utf16be") return LEXO_TEXT_UTF16BE;
    return -1;
}

int ProbeTextFormat(const unsigned char* data, size_t size) {
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) return LEXO_TEXT_UTF8;
    if (size >= 2 && std::memcmp(data, "\xFF\xFE", 2) == 0) return LEXO_TEXT_UTF16LE;
    if (size >= 2 && std::memcmp(data, "\xFE\xFF", 2) == 0) return LEXO_TEXT_UTF16BE;
    for (int format : {LEXO_TEXT_UTF8, LEXO_TEXT_UTF16LE, LEXO_TEXT_UTF16BE}) {
        if (BeginsWithHeader(data, size, format)) return format;
    }
    return -1;
}

int TextFormatOf(const unsigned char* data, size_t size) {
    int format = ProbeTextFormat(data, size);
    return format < 0 ? LEXO_TEXT_UTF8 : format;
}

const char* TextFormatName(int format) {
    switch (format) {
    case LEXO_TEXT_UTF8: return "UTF-8";
    case LEXO_TEXT_UTF16LE: return "UTF-16LE";
    case LEXO_TEXT_UTF16BE: return "UTF-16BE";
    default: return "unknown";
    }
}

void ReadText(SafeHandle dct, const unsigned char* data, size_t size, int format, const std::string& file,
              Progress* progress, const TextReadOptions& options) {
    // The text as units, for the tool's own reading, and the stream the
    // component gets: UTF-8 (either form) as UTF-16 in this host's order,
    // so that the component never meets a form it does not know; its own
    // form byte for byte only on request; UTF-16 as it is.
    std::u16string decoded;  // the units, when they are not converted's
    std::u16string converted;
    const unsigned char* fed = data;
    size_t fedSize = size;
    int fedFormat = format;
    size_t mark = 0;
    const bool utf8 = format == LEXO_TEXT_UTF8 || format == kTextUtf8Lexo;
    if (utf8) {
        if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) mark = 3;
        if (format == LEXO_TEXT_UTF8) {
            size_t bad = DecodeAll(data + mark, size - mark, options.releasePages, &converted);
            if (bad != SIZE_MAX) {
                std::u16string before;
                DecodeTextUtf8(data + mark, bad, &before);
                char hex[8];
                snprintf(hex, sizeof hex, "0x%02X", data[mark + bad]);
                throw ToolError(Where(file, before, before.size()),
                                std::string("not UTF-8: the byte ") + hex +
                                    " begins no character (--from utf8-lexo reads the bytes as the component does)");
            }
            fed = reinterpret_cast<const unsigned char*>(converted.data());
            fedSize = converted.size() * 2;
            fedFormat = HostIsLittle() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;
        } else {
            decoded = UnitsForDiagnosis(data + mark, size - mark);
            fedFormat = LEXO_TEXT_UTF8;
        }
    } else {
        const bool little = format == LEXO_TEXT_UTF16LE;
        if (size >= 2 && std::memcmp(data, little ? "\xFF\xFE" : "\xFE\xFF", 2) == 0) mark = 2;
        decoded.reserve((size - mark) / 2);
        for (size_t i = mark; i + 2 <= size; i += 2) decoded.push_back(static_cast<char16_t>(UnitAt(data + i, format)));
    }
    std::u16string_view units = fed != data ? std::u16string_view(converted) : std::u16string_view(decoded);
    // Where the component stopped, as an index into units.
    auto unitOf = [&](size_t consumed) -> size_t {
        if (fed != data) return consumed / 2;
        if (consumed <= mark) return 0;
        if (!utf8) return (consumed - mark) / 2;
        return UnitsForDiagnosis(data + mark, consumed - mark).size();
    };

    TextDiagnosis diagnosis = DiagnoseText(units);
    for (const TextFinding& w : diagnosis.warnings) {
        if (options.strict) throw ToolError(Where(file, units, w.at), w.message + " (an error with --strict)");
        fprintf(stderr, "lexo: %s: warning: %s\n", Where(file, units, w.at).c_str(), w.message.c_str());
    }
    if (diagnosis.unlistedWarnings != 0)
        fprintf(stderr, "lexo: %s: warning: %zu more warnings of these kinds\n", file.c_str(),
                diagnosis.unlistedWarnings);

    Feed first;
    first.data = fed;
    first.size = fedSize;
    first.progress = progress;
    first.progressTotal = size;
    ResultCode rc;
    if (fed != data) {
        // Standard UTF-8: the converted text has served the diagnosis and
        // goes; the component reads the text converted anew piece by piece,
        // and only a failure converts it whole again to name the place.
        const size_t unitsSize = converted.size();
        std::u16string().swap(converted);
        Utf8Feed stream;
        stream.data = data + mark;
        stream.size = size - mark;
        stream.release = options.releasePages;
        stream.progress = progress;
        stream.mark = mark;
        rc = Lx().DctReadStream(dct, FeedUtf8Piece, fedFormat, &stream);
        if (Succeeded(rc)) return;
        first.ended = stream.ended;
        first.lastStart = stream.lastStart;
        DecodeAll(data + mark, size - mark, false, &converted);
        if (converted.size() != unitsSize) Check(rc, file);
        fed = reinterpret_cast<const unsigned char*>(converted.data());
        units = converted;
    } else {
        rc = Lx().DctReadStream(dct, FeedPiece, fedFormat, &first);
        if (Succeeded(rc)) return;
    }
    if (rc == LEXO_E_NOT_SUPPORTED) Check(rc, file);

    size_t consumed;
    if (first.ended) {
        consumed = fedSize;
    } else {
        SafeHandle raw{};
        Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), file);
        DctHandle again(raw);
        Feed fine;
        fine.data = fed;
        fine.size = fedSize;
        fine.fineFrom = first.lastStart;
        fine.unit = UnitWidth(fedFormat);
        ResultCode rc2 = Lx().DctReadStream(again.get(), FeedPiece, fedFormat, &fine);
        // The same text must fail the same way; if it did not, no line can
        // be named with confidence.
        if (rc2 != rc) Check(rc, file);
        consumed = fine.ended ? fedSize : fine.lastStart;
    }
    const size_t line = StopLine(units, unitOf(consumed));
    size_t diagLine = 0, diagColumn = 0;
    if (diagnosis.failed) LineColumnOf(units, diagnosis.error.at, &diagLine, &diagColumn);
    if (diagnosis.failed && diagLine == line)
        throw ToolError(Where(file, units, diagnosis.error.at), diagnosis.error.message + CodeNote(rc));
    std::string message = rc == LEXO_E_INVALID_CHAR
                              ? "a character on this line is not in the component's UTF-8 form"
                              : "the component's reader stops on this line";
    throw ToolError(Where(file, units, FirstUnitOfLine(units, line)), message + CodeNote(rc));
}

// ---- Writing ------------------------------------------------------------------

namespace {

struct Sink {
    OutputFile* out = nullptr;
    bool swap = false;
    std::string swapped;
    // Standard UTF-8 from this host's UTF-16.
    bool toUtf8 = false;
    std::u16string units;
    std::string odd;  // a byte of a unit that the next piece completes
    char16_t pending = 0;
    size_t unpaired = 0;
    Progress* progress = nullptr;
    uint64_t written = 0;
    // An exception must not pass through the component: it is kept here
    // and thrown again once the component has returned.
    std::exception_ptr error;
};

void SinkUtf8(Sink* s, const char* bytes, size_t size) {
    s->odd.append(bytes, size);
    const size_t whole = s->odd.size() / 2;
    s->units.resize(whole);
    if (whole != 0) std::memcpy(&s->units[0], s->odd.data(), whole * 2);
    s->odd.erase(0, whole * 2);
    s->swapped.clear();
    AppendStandardUtf8(s->units.data(), whole, &s->swapped, &s->pending, &s->unpaired);
    s->out->Write(s->swapped.data(), s->swapped.size());
}

uint32_t SinkPiece(void* streamData, const void* buffer, uint32_t size) {
    Sink* s = static_cast<Sink*>(streamData);
    try {
        if (s->toUtf8) {
            SinkUtf8(s, static_cast<const char*>(buffer), size);
        } else if (s->swap) {
            s->swapped.assign(static_cast<const char*>(buffer), size);
            for (size_t i = 0; i + 1 < s->swapped.size(); i += 2) std::swap(s->swapped[i], s->swapped[i + 1]);
            s->out->Write(s->swapped.data(), s->swapped.size());
        } else {
            s->out->Write(buffer, size);
        }
        s->written += size;
        if (s->progress != nullptr) s->progress->Update(s->written);
        return 0;
    } catch (...) {
        s->error = std::current_exception();
        return 1;
    }
}

}  // namespace

void WriteText(SafeHandle dct, int format, OutputFile* out, const std::string& file, Progress* progress) {
    Sink sink;
    sink.out = out;
    sink.progress = progress;
    const int hostFormat = HostIsLittle() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;
    int libraryFormat = format;
    if (format == kTextUtf8Lexo) {
        libraryFormat = LEXO_TEXT_UTF8;
    } else if (format == LEXO_TEXT_UTF8) {
        // The component writes its own form of UTF-8; its UTF-16 carries the
        // same characters, which standard UTF-8 spells in full.
        sink.toUtf8 = true;
        libraryFormat = hostFormat;
    } else {
        // The component writes 16-bit units in this host's order only; the
        // other order is the same units with their bytes reversed.
        sink.swap = format != hostFormat;
        libraryFormat = hostFormat;
        const char* mark = format == LEXO_TEXT_UTF16LE ? "\xFF\xFE" : "\xFE\xFF";
        out->Write(mark, 2);
    }
    ResultCode rc = Lx().DctWriteStream(dct, SinkPiece, libraryFormat, &sink);
    if (sink.error) std::rethrow_exception(sink.error);
    if (rc == LEXO_E_INVALID_CHAR && format != kTextUtf8Lexo)
        throw ToolError(file, "a byte-string value (Language, Model, Engine or a string entry) is not in the "
                              "component's UTF-8 form, so it has no character spelling; --to utf8-lexo writes it "
                              "byte for byte" + CodeNote(rc));
    Check(rc, file, "cannot write the text");
    if (sink.toUtf8) {
        std::string tail;
        AppendStandardUtf8(nullptr, 0, &tail, &sink.pending, &sink.unpaired);
        out->Write(tail.data(), tail.size());
    }
    if (sink.unpaired != 0)
        fprintf(stderr,
                "lexo: %s: warning: %zu unpaired surrogate%s written in the three-byte form, which is not standard "
                "UTF-8 (--to utf16le keeps them exactly)\n",
                file.c_str(), sink.unpaired, sink.unpaired == 1 ? "" : "s");
}

}  // namespace lexo_tool
