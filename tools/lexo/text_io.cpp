#include "text_io.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "files.h"
#include "progress.h"
#include "session.h"
#include "tool_error.h"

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
    if (f->progress != nullptr) f->progress->Update(f->pos);
    return 0;
}

size_t LineOf(const unsigned char* data, size_t consumed, int format) {
    const size_t w = UnitWidth(format);
    size_t q = consumed / w * w;
    while (q >= w && IsBlankUnit(UnitAt(data + q - w, format))) q -= w;
    if (q < w) return 1;
    size_t line = 1;
    for (size_t i = 0; i + w <= q - w; i += w) {
        if (UnitAt(data + i, format) == '\n') ++line;
    }
    return line;
}

}  // namespace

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
              Progress* progress) {
    Feed first;
    first.data = data;
    first.size = size;
    first.progress = progress;
    ResultCode rc = Lx().DctReadStream(dct, FeedPiece, format, &first);
    if (Succeeded(rc)) return;
    if (rc == LEXO_E_NOT_SUPPORTED) Check(rc, file);

    size_t consumed;
    if (first.ended) {
        consumed = size;
    } else {
        SafeHandle raw{};
        Check(Lx().DctOpen(Session::Get().instance(), nullptr, 0, nullptr, nullptr, &raw), file);
        DctHandle again(raw);
        Feed fine;
        fine.data = data;
        fine.size = size;
        fine.fineFrom = first.lastStart;
        fine.unit = UnitWidth(format);
        ResultCode rc2 = Lx().DctReadStream(again.get(), FeedPiece, format, &fine);
        // The same text must fail the same way; if it did not, no line can
        // be named with confidence.
        if (rc2 != rc) Check(rc, file);
        consumed = fine.ended ? size : fine.lastStart;
    }
    throw ToolError(file, "line " + std::to_string(LineOf(data, consumed, format)) + ": " + CodeText(rc));
}

// ---- Writing ------------------------------------------------------------------

namespace {

struct Sink {
    OutputFile* out = nullptr;
    bool swap = false;
    std::string swapped;
    Progress* progress = nullptr;
    uint64_t written = 0;
    // An exception must not pass through the component: it is kept here
    // and thrown again once the component has returned.
    std::exception_ptr error;
};

uint32_t SinkPiece(void* streamData, const void* buffer, uint32_t size) {
    Sink* s = static_cast<Sink*>(streamData);
    try {
        if (s->swap) {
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
    int libraryFormat = format;
    if (format != LEXO_TEXT_UTF8) {
        // The component writes 16-bit units in this host's order only; the
        // other order is the same units with their bytes reversed.
        int hostFormat = HostIsLittle() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;
        sink.swap = format != hostFormat;
        libraryFormat = hostFormat;
        const char* mark = format == LEXO_TEXT_UTF16LE ? "\xFF\xFE" : "\xFE\xFF";
        out->Write(mark, 2);
    }
    ResultCode rc = Lx().DctWriteStream(dct, SinkPiece, libraryFormat, &sink);
    if (sink.error) std::rethrow_exception(sink.error);
    Check(rc, file, "cannot write the text");
}

}  // namespace lexo_tool
