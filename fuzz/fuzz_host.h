// What the fuzz targets share: a host that drives the component only through
// its interface table, as a real host would, and checks what it is given.
//
// Every target aborts (which libFuzzer reports with the input) when the
// component breaks a promise: blocks left live in the instance heap after
// everything was closed, an operation that fails a call that cannot fail, or
// a round trip that does not give back what went in. Memory errors and
// undefined behaviour are left to the sanitizers.
#ifndef LEXO_FUZZ_FUZZ_HOST_H
#define LEXO_FUZZ_FUZZ_HOST_H

#include <lexo/lexo.h>
#include <lexo/lexo_check.h>

#include "foundation/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzzhost {

using Bytes = std::vector<uint8_t>;
using Wide = std::u16string;

[[noreturn]] inline void Fail(const char* what, ResultCode rc = 0) {
    std::fprintf(stderr, "fuzz host: %s (0x%08X)\n", what, static_cast<unsigned>(rc));
    std::abort();
}

inline bool Ok(ResultCode rc) { return (rc & 0x80000000u) == 0; }
inline void Check(ResultCode rc, const char* what) {
    if (!Ok(rc)) Fail(what, rc);
}

inline const LexoInterface* T() {
    static const LexoInterface* table = [] {
        const LexoInterface* t = nullptr;
        if (!Ok(lexo_GetInterface(0, &t)) || t == nullptr) Fail("lexo_GetInterface");
        return t;
    }();
    return table;
}

// One instance for the process; each input must leave its heap as it found it.
inline HostInstance Instance() {
    static HostInstance inst = [] {
        HostInstance i{};
        if (!Ok(svcbase_InstanceOpen(&i))) Fail("svcbase_InstanceOpen");
        return i;
    }();
    return inst;
}

struct LeakGuard {
    uint32_t before = svcbase_HeapLiveBlocks(Instance());
    ~LeakGuard() {
        svcbase_HeapFailAfter(Instance(), -1, 0);
        if (svcbase_HeapLiveBlocks(Instance()) != before) Fail("blocks left live in the instance heap");
    }
};

// Makes the n-th allocation of the instance's heap from now fail (and with
// repeat every one after it) until the scope ends.
struct FailAfter {
    FailAfter(uint32_t n, bool repeat) { svcbase_HeapFailAfter(Instance(), int32_t(n), repeat ? 1 : 0); }
    ~FailAfter() { svcbase_HeapFailAfter(Instance(), -1, 0); }
    FailAfter(const FailAfter&) = delete;
    FailAfter& operator=(const FailAfter&) = delete;
};

inline bool HostLittle() {
    const uint16_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// ---- Image layers ----------------------------------------------------------

// Whether a host may hand the input to DctOpen: DctOpen takes no size, so
// a host that maps an image it did not write runs the public check's layout
// depth over exactly the bytes it has first. Everything inside what passes
// is the component's to check; facts says whether this host opens it.
inline bool LayoutPasses(const uint8_t* p, size_t n, LexoImageFacts* facts) {
    const ResultCode rc = lexo_CheckImage(p, n, LEXO_CHECK_LAYOUT, facts, nullptr, nullptr);
    if (rc != LEXO_OK && rc != LEXO_E_CORRUPT_BUFFER) Fail("lexo_CheckImage", rc);
    return rc == LEXO_OK;
}

inline bool DeepPasses(const uint8_t* p, size_t n) {
    const ResultCode rc = lexo_CheckImage(p, n, LEXO_CHECK_DEEP, nullptr, nullptr, nullptr);
    if (rc != LEXO_OK && rc != LEXO_E_CORRUPT_BUFFER) Fail("lexo_CheckImage", rc);
    return rc == LEXO_OK;
}

// ---- Dictionary contents ---------------------------------------------------

inline size_t WideLen(const LexoWChar* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}
inline Wide WideOf(const LexoWChar* s) { return s ? Wide(s, WideLen(s)) : Wide(); }

// Reads every byte the component hands out, so that the sanitizers see a
// pointer that leads outside the image or a block.
inline uint32_t Touch(const void* p, size_t n) {
    uint32_t sum = 0;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) sum = sum * 31 + b[i];
    return sum;
}

struct Attrs {
    uint32_t content = 0, repr = 0;
    int32_t pos = 0;
    bool hasLanguage = false, hasModel = false, hasEngine = false;
    std::string language, model, engine;
    bool operator==(const Attrs&) const = default;
    bool operator<(const Attrs& o) const { return Key() < o.Key(); }
    std::string Key() const {
        char head[40];
        std::snprintf(head, sizeof head, "%u/%u/%d/%d%d%d/", content, repr, pos, hasLanguage, hasModel, hasEngine);
        return head + language + '\1' + model + '\1' + engine;
    }
};

inline Attrs AttrsOf(const DctEntry& e) {
    Attrs a;
    a.content = e.Content;
    a.repr = e.Representation;
    a.pos = e.Pos;
    if (e.Language) a.hasLanguage = true, a.language = e.Language;
    if (e.Model) a.hasModel = true, a.model.assign(reinterpret_cast<const char*>(e.Model), 128);
    if (e.Engine) a.hasEngine = true, a.engine = e.Engine;
    return a;
}

// All entries of one key in one sub-dictionary, in entry order.
struct KeyEntries {
    Attrs attrs;
    Wide key;
    std::vector<std::string> data;
    bool operator==(const KeyEntries&) const = default;
};

struct Dump {
    bool complete = false;  // the walk reached the end without a failure
    ResultCode failure = 0; // else what stopped it
    std::vector<KeyEntries> keys;
    bool hasName = false, hasDescription = false, hasExtra = false;
    Wide name, description, extra;
    uint32_t keyCount = 0, entryCount = 0, enveloped = 0;
};

inline KeyEntries CopyEntries(const LexoWChar* key, const DctEntry* entries, uint32_t count) {
    KeyEntries k;
    k.key = WideOf(key);
    if (count > 0) k.attrs = AttrsOf(entries[0]);
    for (uint32_t i = 0; i < count; ++i) {
        const DctEntry& e = entries[i];
        Touch(e.Data, e.DataSize);
        if (e.Language) Touch(e.Language, std::strlen(e.Language) + 1);
        if (e.Engine) Touch(e.Engine, std::strlen(e.Engine) + 1);
        if (e.Model) Touch(e.Model, 128);
        if (!(AttrsOf(e) == k.attrs)) Fail("entries of one key in one sub-dictionary differ in their attributes");
        k.data.emplace_back(static_cast<const char*>(e.Data), e.DataSize);
    }
    return k;
}

// Walks the whole dictionary with an iterator; also reads its header.
inline Dump DumpOf(SafeHandle dct) {
    Dump d;
    DctInfo info{};
    if (Ok(T()->DctGetInfo(dct, &info))) {
        if (info.Name) d.hasName = true, d.name = WideOf(info.Name);
        if (info.Description) d.hasDescription = true, d.description = WideOf(info.Description);
        if (info.ExtraInfo) d.hasExtra = true, d.extra = WideOf(info.ExtraInfo);
        d.keyCount = info.KeyCount;
        d.entryCount = info.EntryCount;
        d.enveloped = info.Enveloped;
        Check(T()->DctFreeInfo(dct, &info), "DctFreeInfo");
    }
    SafeHandle iter{};
    if (!Ok(T()->DctIterOpen(Instance(), dct, &iter))) return d;
    size_t guard = 0;
    for (;;) {
        uint32_t ended = 0;
        Check(T()->DctIterAtEnd(iter, &ended), "DctIterAtEnd");
        if (ended) {
            d.complete = true;
            break;
        }
        const LexoWChar* key = nullptr;
        const DctEntry* entries = nullptr;
        uint32_t count = 0, newSub = 0;
        ResultCode rc = T()->DctIterGet(iter, &key, &entries, &count, &newSub);
        if (!Ok(rc)) {
            // A damaged image, or data a loaded image holds that its
            // representation does not allow, may end the walk.
            if (rc != LEXO_E_CORRUPT_BUFFER && rc != LEXO_E_INVALID_ENTRY) Fail("DctIterGet", rc);
            d.failure = rc;
            break;
        }
        if (key == nullptr || (count > 0 && entries == nullptr)) Fail("DctIterGet handed out nothing");
        d.keys.push_back(CopyEntries(key, entries, count));
        if (!Ok(T()->DctIterNext(iter))) Fail("DctIterNext before the end");
        if (++guard > (1u << 22)) Fail("the walk does not end");
    }
    Check(T()->DctIterClose(iter), "DctIterClose");
    return d;
}

// Entry data completed with the terminators its representation requires,
// as an editable dictionary hands it out (a read-only one shows the image's
// bytes as they are, and a loaded image may hold values without them).
inline std::string Terminated(const Attrs& a, std::string v) {
    if (a.content == LEXO_CONTENT_BROAD_NARROWS && a.repr == LEXO_REPR_SZZ_STRING && !v.empty()) {
        if (v.back() != 0) v.append(2, '\0');
        else if (v.size() == 1 || v[v.size() - 2] != 0) v.push_back('\0');
    } else if (a.content == LEXO_CONTENT_ORTHOGRAPHIC && a.repr == LEXO_REPR_WSZ_STRING && v.size() >= 2) {
        if (v[v.size() - 1] != 0 || v[v.size() - 2] != 0) v.append(2, '\0');
    } else if (a.content == LEXO_CONTENT_ORTHOGRAPHIC && a.repr == LEXO_REPR_SZ_STRING && !v.empty()) {
        if (v.back() != 0) v.push_back('\0');
    }
    return v;
}

inline bool SameKeys(const std::vector<KeyEntries>& a, const std::vector<KeyEntries>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].attrs == b[i].attrs) || a[i].key != b[i].key || a[i].data.size() != b[i].data.size()) return false;
        for (size_t j = 0; j < a[i].data.size(); ++j)
            if (Terminated(a[i].attrs, a[i].data[j]) != Terminated(b[i].attrs, b[i].data[j])) return false;
    }
    return true;
}

// The contents a lossless round trip keeps: every key's entries, and the
// header strings, where an empty string and no string are the same.
inline bool SameContents(const Dump& a, const Dump& b, bool withExtra = true) {
    auto same = [](bool ha, const Wide& a, bool hb, const Wide& b) { return (ha && !a.empty()) == (hb && !b.empty()) && a == b; };
    return a.complete && b.complete && SameKeys(a.keys, b.keys) && same(a.hasName, a.name, b.hasName, b.name) &&
           same(a.hasDescription, a.description, b.hasDescription, b.description) &&
           (!withExtra || same(a.hasExtra, a.extra, b.hasExtra, b.extra)) && a.keyCount == b.keyCount &&
           a.entryCount == b.entryCount;
}

// Entries of every sub-dictionary, one line per key, for a failure report.
inline void Print(const char* title, const Dump& d) {
    std::fprintf(stderr, "%s: complete %d, keys %u, entries %u, walked %zu\n", title, d.complete, d.keyCount,
                 d.entryCount, d.keys.size());
    for (const KeyEntries& k : d.keys) {
        std::fprintf(stderr, "  [%s] key", k.attrs.Key().c_str());
        for (char16_t c : k.key) std::fprintf(stderr, " %04X", unsigned(c));
        std::fprintf(stderr, ":");
        for (const std::string& v : k.data) {
            std::fprintf(stderr, " <");
            for (unsigned char c : v) std::fprintf(stderr, "%02X", c);
            std::fprintf(stderr, ">");
        }
        std::fprintf(stderr, "\n");
    }
}

inline void ExpectSame(const Dump& want, const Dump& got, const char* what, bool withExtra = true) {
    if (SameContents(want, got, withExtra)) return;
    Print("before", want);
    Print("after", got);
    Fail(what);
}

// Lookups of one key, with and without a filter; each result is read through
// and given back.
inline void LookupAll(SafeHandle dct, const Wide& key, const SubDctDesc* filter) {
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    ResultCode rc = T()->DctLookup(dct, reinterpret_cast<const LexoWChar*>(key.c_str()), filter, &entries, &count);
    if (!Ok(rc)) {
        if (entries != nullptr) Fail("a failed lookup handed out entries");
        return;
    }
    if (count == 0 || entries == nullptr) Fail("a successful lookup handed out nothing");
    for (uint32_t i = 0; i < count; ++i) CopyEntries(reinterpret_cast<const LexoWChar*>(key.c_str()), entries + i, 1);
    Check(T()->DctFreeData(dct, entries, count), "DctFreeData");
}

inline void ListSubDcts(SafeHandle dct) {
    SubDctDesc* descs = nullptr;
    uint32_t count = 0;
    if (!Ok(T()->DctGetSubDcts(dct, &descs, &count))) return;
    for (uint32_t i = 0; i < count; ++i) {
        if (descs[i].Language) Touch(descs[i].Language, std::strlen(descs[i].Language) + 1);
        if (descs[i].Engine) Touch(descs[i].Engine, std::strlen(descs[i].Engine) + 1);
        if (descs[i].Model) Touch(descs[i].Model, 128);
    }
    Check(T()->DctFreeSubDcts(dct, descs, count), "DctFreeSubDcts");
}

// ---- Streams ----------------------------------------------------------------

// Serves bytes in pieces whose sizes cycle through a schedule.
struct PieceSource {
    const uint8_t* data = nullptr;
    size_t size = 0, offset = 0;
    std::vector<uint32_t> pieces;  // empty: 1024 each
    size_t call = 0;

    static uint32_t Read(void* self, void* buffer, uint32_t* size) {
        auto* s = static_cast<PieceSource*>(self);
        uint32_t want = s->pieces.empty() ? 1024u : s->pieces[s->call++ % s->pieces.size()];
        if (want > *size) want = *size;
        size_t left = s->size - s->offset;
        uint32_t n = left < want ? static_cast<uint32_t>(left) : want;
        if (n) std::memcpy(buffer, s->data + s->offset, n);
        s->offset += n;
        *size = n;
        return 0;
    }
};

struct TextSink {
    std::string text;
    size_t calls = 0;
    bool shortSeen = false;
    static uint32_t Write(void* self, const void* buffer, uint32_t size) {
        auto* s = static_cast<TextSink*>(self);
        if (s->shortSeen) Fail("WriteStream called again after a short piece");
        if (size > 1024) Fail("WriteStream piece above 1024 bytes");
        // Every piece is 1024 bytes but the last, which may be 0 to 1024.
        if (size < 1024) s->shortSeen = true;
        s->text.append(static_cast<const char*>(buffer), size);
        ++s->calls;
        return 0;
    }
};

// The 16-bit text format a host of this byte order writes.
inline int32_t HostUtf16() { return HostLittle() ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE; }

// Writes the dictionary as text; on success the whole text, else nothing.
inline bool WriteText(SafeHandle dct, int32_t format, std::string* out) {
    TextSink sink;
    ResultCode rc = T()->DctWriteStream(dct, TextSink::Write, format, &sink);
    if (!Ok(rc)) return false;
    *out = std::move(sink.text);
    return true;
}

// Writes an editable dictionary as an image: asks the size, then writes into
// a buffer of exactly that size.
inline bool WriteImage(SafeHandle dct, uint32_t flags, Bytes* out) {
    uint32_t size = 0;
    if (!Ok(T()->DctWriteBinary(dct, nullptr, &size, flags))) return false;
    Bytes image(size);
    uint32_t capacity = size;
    ResultCode rc = T()->DctWriteBinary(dct, image.data(), &capacity, flags);
    if (!Ok(rc)) Fail("DctWriteBinary into a buffer of the size it asked for", rc);
    if (capacity != size) Fail("DctWriteBinary wrote another size than it asked for");
    *out = std::move(image);
    return true;
}


// ---- What the text form holds faithfully -----------------------------------
//
// The text format loses some things by design: blanks at either end of a key
// word or value, CRs, a key word with a tab or line feed but no space, a
// value with a line feed but no space, an SZZ string holding "//", empty
// values, the Pos tag and ExtraInfo, model bytes after the first zero. A
// text round trip is checked on the part of a dictionary that the format
// can hold: Faithful* say whether a piece of it is in that part.

inline bool Blank(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A; }

// How a piece of text is cut on reading: a key word ends at a tab or a line
// feed unless it was quoted (the writer quotes it only when it holds a
// space); a data value ends at a line feed the same way; a key line value
// ends at a line feed whatever it holds.
enum class Cut { KeyWord, Value, KeyLine };

template <typename S>
bool FaithfulText(const S& s, Cut cut) {
    if (s.empty() || Blank(uint32_t(s.front())) || Blank(uint32_t(s.back()))) return false;
    bool space = false, tab = false, lf = false;
    for (auto c : s) {
        uint32_t u = uint32_t(c) & (sizeof(c) == 1 ? 0xFFu : 0xFFFFu);
        if (u == 0 || u == 0x0D) return false;
        space |= u == 0x20;
        tab |= u == 0x09;
        lf |= u == 0x0A;
    }
    switch (cut) {
        case Cut::KeyWord: return space || (!tab && !lf);
        case Cut::Value: return space || !lf;
        case Cut::KeyLine: return !lf;
    }
    return false;
}

// A byte string that survives both stream encodings: valid for the codec,
// and decoding then encoding gives the same bytes.
inline bool Utf8RoundTrips(const std::string& s) {
    if (!Utf8_IsValid(s.c_str())) return false;
    std::vector<LexoWChar> wide(Utf8_DecodedLength(s.c_str()));
    Utf8_Decode(s.c_str(), wide.data());
    std::string back(Utf8_EncodedLength(wide.data()), '\0');
    Utf8_Encode(wide.data(), back.data());
    back.pop_back();
    return back == s;
}

// A key word: it is quoted when it holds a space, so a tab or line feed
// inside is kept only then; "[SubHeader]" would end the data section.
inline bool FaithfulKey(const Wide& key) { return FaithfulText(key, Cut::KeyWord) && key != u"[SubHeader]"; }

// A key line value (Language, Engine, Model text, Name, Description): no
// quoting at all, so no line feed.
inline bool FaithfulKeyValue(const std::string& s) { return FaithfulText(s, Cut::KeyLine) && Utf8RoundTrips(s); }
inline bool FaithfulKeyValue(const Wide& s) { return FaithfulText(s, Cut::KeyLine); }

inline bool FaithfulAttrs(const Attrs& a) {
    bool pairOk = (a.content == LEXO_CONTENT_BROAD_NARROWS && a.repr == LEXO_REPR_SZZ_STRING) ||
                  ((a.content == LEXO_CONTENT_USERWORDS || a.content == LEXO_CONTENT_SPEECHUNITS) &&
                   a.repr == LEXO_REPR_BINARY) ||
                  (a.content == LEXO_CONTENT_ORTHOGRAPHIC &&
                   (a.repr == LEXO_REPR_SZ_STRING || a.repr == LEXO_REPR_WSZ_STRING));
    if (!pairOk) return false;
    if (a.hasLanguage && !FaithfulKeyValue(a.language)) return false;
    if (a.hasEngine && !FaithfulKeyValue(a.engine)) return false;
    if (a.hasModel) {
        size_t zero = a.model.find('\0');
        if (zero == std::string::npos) zero = a.model.size();
        if (!FaithfulKeyValue(a.model.substr(0, zero))) return false;
        // The reader fills the bytes after the text's terminator with spaces.
        for (size_t i = zero + 1; i < a.model.size(); ++i)
            if (a.model[i] != ' ') return false;
    }
    return true;
}

inline bool FaithfulValue(const Attrs& a, const std::string& v) {
    switch (a.repr) {
        case LEXO_REPR_BINARY:
            return !v.empty();
        case LEXO_REPR_SZ_STRING:
            return !v.empty() && v.back() == '\0' && FaithfulText(v.substr(0, v.size() - 1), Cut::Value) &&
                   Utf8RoundTrips(v.substr(0, v.size() - 1));
        case LEXO_REPR_WSZ_STRING: {
            if (v.size() < 2 || v.size() % 2 != 0) return false;
            Wide w(v.size() / 2, u'\0');
            std::memcpy(w.data(), v.data(), v.size());
            if (w.back() != 0) return false;
            w.pop_back();
            return FaithfulText(w, Cut::Value);
        }
        case LEXO_REPR_SZZ_STRING: {
            // Strings, each with its zero byte, then one more zero byte, and
            // nothing after: the writer stops at the first empty string.
            std::vector<std::string> list;
            size_t at = 0;
            for (;;) {
                size_t zero = v.find('\0', at);
                if (zero == std::string::npos) return false;
                if (zero == at) break;
                list.push_back(v.substr(at, zero - at));
                at = zero + 1;
            }
            if (list.empty() || at + 1 != v.size()) return false;
            for (size_t i = 0; i < list.size(); ++i) {
                const std::string& s = list[i];
                if (s.find("//") != std::string::npos || s.find('\r') != std::string::npos ||
                    s.find('\n') != std::string::npos || !Utf8RoundTrips(s))
                    return false;
                // "a/" then "//b" would read as "a" and "/b".
                if (i + 1 < list.size() && s.back() == '/') return false;
            }
            return !Blank(uint8_t(list.back().back()));
        }
    }
    return false;
}

// A new editable dictionary holding the part of d that text can hold, every
// entry with Pos 0xFFFFFFFF (what reading gives).
inline SafeHandle TextProjection(const Dump& d) {
    SafeHandle out{};
    Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &out), "DctOpen (empty)");
    for (const KeyEntries& k : d.keys) {
        if (!FaithfulAttrs(k.attrs) || !FaithfulKey(k.key)) continue;
        for (const std::string& v : k.data) {
            if (!FaithfulValue(k.attrs, v)) continue;
            DctEntry e{k.attrs.content,
                       k.attrs.repr,
                       -1,
                       k.attrs.hasLanguage ? k.attrs.language.c_str() : nullptr,
                       k.attrs.hasModel ? reinterpret_cast<const unsigned char*>(k.attrs.model.data()) : nullptr,
                       k.attrs.hasEngine ? k.attrs.engine.c_str() : nullptr,
                       v.data(),
                       uint32_t(v.size())};
            Check(T()->DctAdd(out, reinterpret_cast<const LexoWChar*>(k.key.c_str()), &e, 1), "DctAdd (projection)");
        }
    }
    DctInfo info{};
    if (d.hasName && FaithfulKeyValue(d.name)) info.Name = reinterpret_cast<const LexoWChar*>(d.name.c_str());
    if (d.hasDescription && FaithfulKeyValue(d.description))
        info.Description = reinterpret_cast<const LexoWChar*>(d.description.c_str());
    Check(T()->DctSetInfo(out, &info), "DctSetInfo (projection)");
    return out;
}

// Reads text (in format) into a new editable dictionary, in pieces.
inline ResultCode ReadText(const std::string& text, int32_t format, std::vector<uint32_t> pieces, SafeHandle* dct) {
    Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, dct), "DctOpen (empty)");
    PieceSource src;
    src.data = reinterpret_cast<const uint8_t*>(text.data());
    src.size = text.size();
    src.pieces = std::move(pieces);
    return T()->DctReadStream(*dct, PieceSource::Read, format, &src);
}

// Whatever text can hold of dct, written in UTF-8 and in the host's 16-bit
// form, must read back the same.
inline void CheckTextRoundTrip(SafeHandle dct, const Dump& d) {
    for (int32_t format : {LEXO_TEXT_UTF8, HostUtf16()}) {
        std::string text;
        WriteText(dct, format, &text);  // everything: may be refused, must not break
    }
    if (!d.complete) return;
    SafeHandle proj = TextProjection(d);
    Dump want = DumpOf(proj);
    for (int32_t format : {LEXO_TEXT_UTF8, HostUtf16()}) {
        std::string text;
        if (!WriteText(proj, format, &text)) Fail("a dictionary that text can hold was not written as text");
        SafeHandle back{};
        ResultCode rc = ReadText(text, format, {}, &back);
        if (!Ok(rc)) {
            std::fprintf(stderr, "text:\n%s\n", text.c_str());
            Fail("the text the writer wrote does not read", rc);
        }
        Dump got = DumpOf(back);
        if (!SameContents(want, got, false)) std::fprintf(stderr, "format %d, text:\n%s\n", format, text.c_str());
        ExpectSame(want, got, "text round trip", false);
        Check(T()->DctClose(back), "DctClose");
    }
    Check(T()->DctClose(proj), "DctClose");
}

// An image round trip of an editable dictionary: written in the host's
// order (plain and enveloped), loaded editable and opened read-only, it
// must give back the same contents. Images for other hosts are refused here.
// thorough: every form opened both ways; else fewer opens (for targets that
// spend their time elsewhere).
inline void CheckImageRoundTrip(SafeHandle dct, const Dump& d, bool thorough = true) {
    const uint32_t hostOrder = HostLittle() ? LEXO_WRITE_LITTLE_ENDIAN : LEXO_WRITE_BIG_ENDIAN;
    for (uint32_t flags : {0u, uint32_t(LEXO_WRITE_SCRAMBLE), hostOrder | LEXO_WRITE_CHAR2}) {
        if (!thorough && flags == (hostOrder | LEXO_WRITE_CHAR2)) continue;
        Bytes image;
        if (!WriteImage(dct, flags, &image)) Fail("an editable dictionary was not written as an image");
        for (uint32_t mode : {0u, uint32_t(LEXO_OPEN_READONLY)}) {
            if (!thorough && flags != 0 && mode == 0) continue;
            Bytes copy = image;  // opening unscrambles in place
            SafeHandle again{};
            ResultCode rc = T()->DctOpen(Instance(), copy.data(), mode, nullptr, nullptr, &again);
            if (!Ok(rc)) Fail("an image the writer wrote does not open", rc);
            Dump got = DumpOf(again);
            if (got.enveloped != ((flags & LEXO_WRITE_SCRAMBLE) ? 1u : 0u)) Fail("Enveloped does not match the image");
            if (d.complete) ExpectSame(d, got, mode ? "image round trip, read-only" : "image round trip, loaded");
            Check(T()->DctClose(again), "DctClose");
        }
    }
    // For hosts of the other byte order, and with 4-byte characters: written
    // (unless binary data forbids the swap) but not opened here.
    for (uint32_t flags : {uint32_t(HostLittle() ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN),
                           uint32_t(LEXO_WRITE_CHAR4), uint32_t(LEXO_WRITE_CHAR4 | LEXO_WRITE_SCRAMBLE)}) {
        Bytes image;
        if (!WriteImage(dct, flags, &image)) continue;
        for (uint32_t mode : {0u, uint32_t(LEXO_OPEN_READONLY)}) {
            if (!thorough && mode == 0) continue;
            Bytes copy = image;
            SafeHandle again{};
            if (Ok(T()->DctOpen(Instance(), copy.data(), mode, nullptr, nullptr, &again))) {
                T()->DctClose(again);
                Fail("an image for another host was opened");
            }
        }
    }
}

}  // namespace fuzzhost

#endif
