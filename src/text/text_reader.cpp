// The text reader's upper layer: sections, key lines, data lines, values.
#include "text/text_reader.h"

#include <string.h>

#include "dictionary/dct.h"
#include "dictionary/dct_entry.h"
#include "dictionary/edit_dct.h"
#include "foundation/result_codes.h"
#include "foundation/utf8.h"
#include "dctops/dct_ops.h"
#include "text/text_format.h"

namespace {

constexpr LexoWChar kLine[] = {TEXT_CHAR_LF};
constexpr LexoWChar kKey[] = {TEXT_CHAR_EQUALS, TEXT_CHAR_LF};
constexpr LexoWChar kKeyWord[] = {TEXT_CHAR_SPACE, TEXT_CHAR_TAB, TEXT_CHAR_LF};
constexpr char kLineNarrow[] = {'\n'};

constexpr uint32_t kNoValue = 0xFFFFFFFFu;

void FreeOwned(RsrcContext* rsrc, const void* block) { heap_Free(rsrc->Heap, const_cast<void*>(block)); }

ResultCode CopyWide(RsrcContext* rsrc, const LexoWChar* s, const LexoWChar** copy) {
    const uint64_t bytes = (static_cast<uint64_t>(Wide_Length(s)) + 1) * sizeof(LexoWChar);
    if (bytes > UINT32_MAX) return LEXO_E_OUT_OF_MEMORY;
    void* block = heap_Alloc(rsrc->Heap, static_cast<uint32_t>(bytes));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    memcpy(block, s, bytes);
    *copy = static_cast<const LexoWChar*>(block);
    return LEXO_OK;
}

// A wide value held as a new UTF-8 heap string.
ResultCode CopyAsUtf8(RsrcContext* rsrc, const LexoWChar* value, const char** copy) {
    char* block = static_cast<char*>(heap_Alloc(rsrc->Heap, Utf8_EncodedLength(value)));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    Utf8_Encode(value, block);
    *copy = block;
    return LEXO_OK;
}

// ---- Key handlers ----------------------------------------------------------

// The first Name (or Description) wins, and one the dictionary already has
// wins over the text's.
ResultCode OnName(RsrcContext* rsrc, DctInfo* header, DctEntry*, const LexoWChar* value) {
    return header->Name != nullptr ? LEXO_OK : CopyWide(rsrc, value, &header->Name);
}

ResultCode OnDescription(RsrcContext* rsrc, DctInfo* header, DctEntry*, const LexoWChar* value) {
    return header->Description != nullptr ? LEXO_OK : CopyWide(rsrc, value, &header->Description);
}

ResultCode OnLanguage(RsrcContext* rsrc, DctInfo*, DctEntry* tmpl, const LexoWChar* value) {
    FreeOwned(rsrc, tmpl->Language);
    tmpl->Language = nullptr;
    return CopyAsUtf8(rsrc, value, &tmpl->Language);
}

ResultCode OnEngine(RsrcContext* rsrc, DctInfo*, DctEntry* tmpl, const LexoWChar* value) {
    FreeOwned(rsrc, tmpl->Engine);
    tmpl->Engine = nullptr;
    return CopyAsUtf8(rsrc, value, &tmpl->Engine);
}

// The model block: the UTF-8 text, a zero byte, spaces up to 129 bytes. A
// text longer than 128 bytes is refused as out of memory (the block it would
// need is larger than the one allocated); the block stays in the template.
ResultCode OnModel(RsrcContext* rsrc, DctInfo*, DctEntry* tmpl, const LexoWChar* value) {
    FreeOwned(rsrc, tmpl->Model);
    tmpl->Model = nullptr;
    unsigned char* block = static_cast<unsigned char*>(heap_Alloc(rsrc->Heap, TEXT_MODEL_BLOCK));
    if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
    tmpl->Model = block;
    if (Utf8_EncodedLength(value) > TEXT_MODEL_BLOCK) return LEXO_E_OUT_OF_MEMORY;
    memset(block, TEXT_MODEL_FILL, TEXT_MODEL_BLOCK);
    Utf8_Encode(value, reinterpret_cast<char*>(block));
    return LEXO_OK;
}

ResultCode OnContent(RsrcContext*, DctInfo*, DctEntry* tmpl, const LexoWChar* value) {
    return TextFormat_ContentFromName(value, &tmpl->Content);
}

ResultCode OnRepresentation(RsrcContext*, DctInfo*, DctEntry* tmpl, const LexoWChar* value) {
    return TextFormat_RepresentationFromName(value, &tmpl->Representation);
}

// Entries read from text never carry a Pos; the key is accepted and its
// value ignored.
ResultCode OnPos(RsrcContext*, DctInfo*, DctEntry* tmpl, const LexoWChar*) {
    tmpl->Pos = -1;
    return LEXO_OK;
}

ResultCode OnIgnored(RsrcContext*, DctInfo*, DctEntry*, const LexoWChar*) { return LEXO_OK; }

// A key of key lines and what reading its value does.
struct HeaderKey {
    const char* Name;
    ResultCode (*Handler)(RsrcContext* rsrc, DctInfo* header, DctEntry* tmpl, const LexoWChar* value);
};

// Searched in order by exact comparison of the whole key token.
const HeaderKey HeaderKeyTable[9] = {
    {TEXT_KEY_NAME, OnName},
    {TEXT_KEY_DESCRIPTION, OnDescription},
    {TEXT_KEY_LANGUAGE, OnLanguage},
    {TEXT_KEY_ENGINE, OnEngine},
    {TEXT_KEY_MODEL, OnModel},
    {TEXT_KEY_CONTENT, OnContent},
    {TEXT_KEY_REPRESENTATION, OnRepresentation},
    {TEXT_KEY_POS, OnPos},
    {TEXT_KEY_NBR_SUBDCT, OnIgnored},
};

const HeaderKey* FindHeaderKey(const LexoWChar* key) {
    for (const HeaderKey& k : HeaderKeyTable) {
        if (TextFormat_Equals(key, k.Name)) return &k;
    }
    return nullptr;
}

// ---- Values ----------------------------------------------------------------

ResultCode ReserveValue(TextReader* reader, uint32_t needed, uint32_t spare) {
    return TextInput_ReserveOf(reader->rsrc, &reader->valueBuf, &reader->valueCap, needed, spare);
}

// The first "//" in [from, end), or null: strstr over a token whose length
// is known. A slash not followed by another cannot start the mark, nor can
// the byte after it, which is no slash.
static_assert(TEXT_SZZ_MARK[0] == TEXT_SZZ_MARK[1] && TEXT_SZZ_MARK[2] == 0);
const char* FindSzzMark(const char* from, const char* end) {
    while (from < end) {
        const char* slash = static_cast<const char*>(memchr(from, TEXT_SZZ_MARK[0], size_t(end - from)));
        if (slash == nullptr || slash + 1 >= end) return nullptr;
        if (slash[1] == TEXT_SZZ_MARK[1]) return slash;
        from = slash + 2;
    }
    return nullptr;
}

// A list of byte strings written as "//" before each. Empty: the list of
// one empty string, which the writer writes as nothing.
ResultCode ReadSzzValue(TextReader* reader, DctEntry* tmpl) {
    char* token;
    uint32_t length;
    bool ended;
    ResultCode rc = TextInput_ReadNarrowToken(reader, kLineNarrow, 1, false, TEXT_KEEP_EMPTY, &token, &length, &ended);
    if (Lexo_Failed(rc)) return rc;
    if (length != 0 && (length < 2 || token[0] != TEXT_SZZ_MARK[0] || token[1] != TEXT_SZZ_MARK[1])) {
        return LEXO_E_FORMAT;
    }
    // Each "//" becomes one zero byte, and one more closes the list: never
    // more than the token's length, and at least the two closing zeros.
    rc = ReserveValue(reader, length < 2 ? 2 : length, 0);
    if (Lexo_Failed(rc)) return rc;
    unsigned char* out = reader->valueBuf;
    uint32_t written = 0;
    if (length == 0) {
        out[written++] = 0;
    } else {
        const char* piece = token + 2;
        const char* const end = token + length;
        for (;;) {
            const char* next = FindSzzMark(piece, end);
            const uint32_t n = static_cast<uint32_t>((next != nullptr ? next : end) - piece);
            memcpy(out + written, piece, n);
            written += n;
            out[written++] = 0;
            if (next == nullptr) break;
            piece = next + 2;
        }
    }
    out[written++] = 0;
    tmpl->Data = out;
    tmpl->DataSize = written;
    return LEXO_OK;
}

// Hexadecimal pairs over one or more lines; a line whose last character is
// a backslash continues on the next line that is not blank.
ResultCode ReadBinaryValue(TextReader* reader, DctEntry* tmpl) {
    // Data must point somewhere even for a value of no bytes.
    ResultCode rc = ReserveValue(reader, 1, 100);
    if (Lexo_Failed(rc)) return rc;
    uint32_t count = 0;
    bool first = true;
    bool more = true;
    while (more) {
        char* line;
        uint32_t length;
        bool ended;
        // The first line is the value itself (empty: no bytes); blank lines
        // after a continuation are passed over.
        rc = TextInput_ReadNarrowToken(reader, kLineNarrow, 1, false, first ? TEXT_KEEP_EMPTY : TEXT_SKIP_EMPTY, &line,
                                       &length, &ended);
        if (Lexo_Failed(rc)) return rc;
        first = false;
        more = length != 0 && line[length - 1] == TEXT_CHAR_BACKSLASH;
        uint32_t limit = length == 0 ? 0 : length - 1;
        if (more) line[limit] = 0;
        uint32_t at = 0;
        while (line[at] == TEXT_CHAR_SPACE) ++at;
        while (at < limit) {
            unsigned char byte;
            if (!TextReader_ParseHexPair(line + at, &byte)) return LEXO_E_FORMAT;
            if (count == UINT32_MAX) return LEXO_E_OUT_OF_MEMORY;
            rc = ReserveValue(reader, count + 1, 100);
            if (Lexo_Failed(rc)) return rc;
            reader->valueBuf[count++] = byte;
            at += 2;
            while (line[at] == TEXT_CHAR_SPACE) ++at;
        }
    }
    tmpl->Data = reader->valueBuf;
    tmpl->DataSize = count;
    return LEXO_OK;
}

ResultCode ReadSzValue(TextReader* reader, DctEntry* tmpl) {
    char* token;
    uint32_t length;
    bool ended;
    ResultCode rc = TextInput_ReadNarrowToken(reader, kLineNarrow, 1, true, TEXT_KEEP_EMPTY, &token, &length, &ended);
    if (Lexo_Failed(rc)) return rc;
    rc = ReserveValue(reader, length + 1, 0);
    if (Lexo_Failed(rc)) return rc;
    memcpy(reader->valueBuf, token, length + 1);
    tmpl->Data = reader->valueBuf;
    tmpl->DataSize = length + 1;
    return LEXO_OK;
}

ResultCode ReadWszValue(TextReader* reader, DctEntry* tmpl) {
    LexoWChar* token;
    uint32_t length;
    bool ended;
    ResultCode rc = TextInput_ReadWideToken(reader, kLine, 1, true, TEXT_KEEP_EMPTY, &token, &length, &ended);
    if (Lexo_Failed(rc)) return rc;
    if (length >= UINT32_MAX / 2) return LEXO_E_OUT_OF_MEMORY;
    const uint32_t size = 2 * (length + 1);
    rc = ReserveValue(reader, size, 0);
    if (Lexo_Failed(rc)) return rc;
    memcpy(reader->valueBuf, token, size);
    tmpl->Data = reader->valueBuf;
    tmpl->DataSize = size;
    return LEXO_OK;
}

// ---- Sections --------------------------------------------------------------

// The template is the DctEntry that key lines fill and every data line
// reuses; its Language, Model and Engine are the reader's heap blocks. The
// header record holds the reader's own copies of Name, Description and
// ExtraInfo.

// Frees what the template owns (Language, Model, Engine) and sets it null.
void ClearAttributes(RsrcContext* rsrc, DctEntry* tmpl) {
    FreeOwned(rsrc, tmpl->Language);
    FreeOwned(rsrc, tmpl->Model);
    FreeOwned(rsrc, tmpl->Engine);
    tmpl->Language = nullptr;
    tmpl->Model = nullptr;
    tmpl->Engine = nullptr;
}

// Key lines up to the next section line or the end of the stream. *endToken
// is that section line ("[Data]" or "[SubHeader]"), valid until the next
// token is read; *ended when the stream ended instead.
ResultCode ReadKeySection(TextReader* reader, DctInfo* header, DctEntry* tmpl, RsrcContext* rsrc,
                          const LexoWChar** endToken, bool* ended) {
    for (;;) {
        LexoWChar* key;
        bool atEnd;
        ResultCode rc = TextInput_ReadWideToken(reader, kKey, 2, false, TEXT_SKIP_EMPTY, &key, nullptr, &atEnd);
        if (Lexo_Failed(rc)) return rc;
        // A last line without "=" and without a line feed is not looked at.
        if (atEnd) {
            *ended = true;
            return LEXO_OK;
        }
        if (TextFormat_Equals(key, TEXT_SECTION_DATA) || TextFormat_Equals(key, TEXT_SECTION_SUBHEADER)) {
            *endToken = key;
            *ended = false;
            return LEXO_OK;
        }
        const HeaderKey* entry = FindHeaderKey(key);
        if (entry == nullptr) return LEXO_E_FORMAT;
        LexoWChar* value;
        rc = TextInput_ReadWideToken(reader, kLine, 1, false, TEXT_KEEP_EMPTY, &value, nullptr, &atEnd);
        if (Lexo_Failed(rc)) return rc;
        // A key line must end with a line feed.
        if (atEnd) return LEXO_E_FORMAT;
        rc = entry->Handler(rsrc, header, tmpl, value);
        if (Lexo_Failed(rc)) return rc;
    }
}

// Fills the template's Data (pointing into reader->valueBuf) and DataSize
// from the value of one data line, by the template's Content.
ResultCode ReadValue(TextReader* reader, DctEntry* tmpl) {
    if (!TextFormat_Allows(tmpl->Content, tmpl->Representation)) return LEXO_E_FORMAT;
    switch (tmpl->Representation) {
        case LEXO_REPR_SZZ_STRING: return ReadSzzValue(reader, tmpl);
        case LEXO_REPR_BINARY: return ReadBinaryValue(reader, tmpl);
        case LEXO_REPR_SZ_STRING: return ReadSzValue(reader, tmpl);
        default: return ReadWszValue(reader, tmpl);
    }
}

// lexo_DctAdd of one entry on the dictionary whose lock this read already
// holds, without going through the table again: the same refusal while an
// iterator is open, the same validation, insertion and Notify call, and
// the same results.
ResultCode AddEntry(SafeHandle handle, Dct* dct, const LexoWChar* key, const DctEntry* entry) {
    if (Dct_IterCount(dct) != 0) return LEXO_E_ITER_OPEN;
    ResultCode rc = DctEntry_Validate(entry);
    if (Lexo_Failed(rc)) return rc;
    uint32_t event = 0;
    rc = EditDct_AddEntry(dct, key, entry, &event);
    if (Lexo_Failed(rc)) return rc;
    if (dct->Notify != nullptr) {
        const uint32_t said = dct->Notify(handle, event, key, entry, dct->NotifyData);
        Dct_SetNotifyResult(dct, said);
        if (said != 0) return LEXO_E_NOTIFY_FAILED;
    }
    return rc;
}

// Data lines up to a "[SubHeader]" line (*ended false) or the end (*ended true).
ResultCode ReadDataSection(TextReader* reader, DctEntry* tmpl, SafeHandle dct, Dct* record, bool* ended) {
    // The key word must survive the value's tokens; its buffer is the
    // section's own and grows to the longest key word.
    struct KeyBuffer {
        RsrcContext* rsrc;
        LexoWChar* data = nullptr;
        uint32_t cap = 0;
        ~KeyBuffer() { heap_Free(rsrc->Heap, data); }
    } key{reader->rsrc};

    for (;;) {
        LexoWChar* word;
        uint32_t length;
        bool atEnd;
        ResultCode rc = TextInput_ReadWideToken(reader, kKeyWord, 3, true, TEXT_SKIP_EMPTY, &word, &length, &atEnd);
        if (Lexo_Failed(rc)) return rc;
        if (atEnd) {
            *ended = true;
            return LEXO_OK;
        }
        if (TextFormat_Equals(word, TEXT_SECTION_SUBHEADER)) {
            *ended = false;
            return LEXO_OK;
        }
        if (length + 1 > key.cap) {
            void* block = heap_Realloc(reader->rsrc->Heap, key.data, (length + 1) * sizeof(LexoWChar));
            if (block == nullptr) return LEXO_E_OUT_OF_MEMORY;
            key.data = static_cast<LexoWChar*>(block);
            key.cap = length + 1;
        }
        memcpy(key.data, word, (length + 1) * sizeof(LexoWChar));
        rc = ReadValue(reader, tmpl);
        if (Lexo_Failed(rc)) return rc;
        rc = AddEntry(dct, record, key.data, tmpl);
        if (Lexo_Failed(rc)) return rc;
    }
}

// Everything the reader holds for one read, released on every path.
struct RunState {
    RsrcContext* rsrc;
    TextReader reader{};
    DctEntry tmpl{};
    DctInfo header{};

    explicit RunState(RsrcContext* r) : rsrc(r) {
        tmpl.Content = kNoValue;
        tmpl.Representation = kNoValue;
        tmpl.Pos = -1;
    }
    ~RunState() {
        TextInput_Release(&reader);
        ClearAttributes(rsrc, &tmpl);
        FreeOwned(rsrc, header.Name);
        FreeOwned(rsrc, header.Description);
        FreeOwned(rsrc, header.ExtraInfo);
    }
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
};

// The reader's own copies of the dictionary's current header strings.
ResultCode LoadHeader(SafeHandle dct, RunState* st) {
    DctInfo info;
    ResultCode rc = lexo_DctGetInfo(dct, &info);
    if (Lexo_Failed(rc)) return rc;
    const LexoWChar* const src[3] = {info.Name, info.Description, info.ExtraInfo};
    const LexoWChar** dst[3] = {&st->header.Name, &st->header.Description, &st->header.ExtraInfo};
    for (int i = 0; i < 3 && Lexo_Succeeded(rc); ++i) {
        if (src[i] != nullptr) rc = CopyWide(st->rsrc, src[i], dst[i]);
    }
    ResultCode freed = lexo_DctFreeInfo(dct, &info);
    return Lexo_Failed(rc) ? rc : freed;
}

ResultCode ReadSections(SafeHandle dct, Dct* record, RunState* st) {
    TextReader* reader = &st->reader;
    LexoWChar* first;
    bool ended;
    ResultCode rc = TextInput_ReadWideToken(reader, kLine, 1, false, TEXT_SKIP_EMPTY, &first, nullptr, &ended);
    if (Lexo_Failed(rc)) return rc;
    if (ended || !TextFormat_Equals(first, TEXT_SECTION_HEADER)) return LEXO_E_FORMAT;

    const LexoWChar* section;
    rc = ReadKeySection(reader, &st->header, &st->tmpl, st->rsrc, &section, &ended);
    if (Lexo_Failed(rc) || ended) return rc;
    if (TextFormat_Equals(section, TEXT_SECTION_DATA)) {
        // A lone data section after the header ends the read however it ends;
        // whatever follows a "[SubHeader]" line there is not read.
        return ReadDataSection(reader, &st->tmpl, dct, record, &ended);
    }
    for (;;) {
        // Each sub-header describes its sub-dictionary afresh; Content,
        // Representation and Pos carry over.
        ClearAttributes(st->rsrc, &st->tmpl);
        rc = ReadKeySection(reader, &st->header, &st->tmpl, st->rsrc, &section, &ended);
        if (Lexo_Failed(rc)) return rc;
        if (ended || !TextFormat_Equals(section, TEXT_SECTION_DATA)) return LEXO_E_FORMAT;
        rc = ReadDataSection(reader, &st->tmpl, dct, record, &ended);
        if (Lexo_Failed(rc) || ended) return rc;
    }
}

}  // namespace

uint32_t TextReader_ParseHexPair(const char* text, unsigned char* value) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const int high = digit(text[0]);
    if (high < 0) return 0;
    const int low = digit(text[1]);  // text[0] is a digit, so text[1] is at most the terminator
    if (low < 0) return 0;
    *value = static_cast<unsigned char>(high * 16 + low);
    return 1;
}

ResultCode TextReader_Run(SafeHandle dct, HostInstance instance, ReadStream read, int32_t format, void* streamData,
                          uint32_t* result) {
    RsrcContext* rsrc = nullptr;
    ResultCode rc = InitRsrcFunction(instance, &rsrc);
    if (Lexo_Failed(rc)) return rc;
    RunState st(rsrc);
    rc = LoadHeader(dct, &st);
    if (Lexo_Failed(rc)) return rc;
    rc = TextInput_Init(&st.reader, rsrc, read, format, streamData, result);
    if (Lexo_Failed(rc)) return rc;
    // lexo_DctReadStream holds the dictionary exclusively; this hold within
    // it gives the record that entries are added to.
    DctHold hold(dct, HoldMode::Exclusive);
    if (!hold.Held()) return hold.Result();
    rc = ReadSections(dct, hold.Get(), &st);
    if (Lexo_Failed(rc)) return rc;
    return lexo_DctSetInfo(dct, &st.header);
}
