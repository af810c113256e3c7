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


// ---- What a text round trip gives back -------------------------------------
//
// Whatever the writer writes must read back as it was, with only the losses
// the format documents, each confined to its own entry: blanks at either end
// of a key word, a value or a key line's value are stripped; a string value
// ends at its first zero; the pieces of a pronunciation list are cut at "//"
// (and the list ends at its first empty string); the Pos tag and ExtraInfo
// are not written; model bytes after the first zero come back as spaces.
// What the writer cannot carry that way it must refuse, and it may refuse
// nothing else. Normalized() is the dictionary as the text gives it back;
// Writable() says whether the writer must accept it.

inline bool Blank(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A; }

template <typename S>
S Stripped(const S& s) {
    size_t a = 0, b = s.size();
    constexpr uint32_t mask = sizeof(typename S::value_type) == 1 ? 0xFFu : 0xFFFFu;
    while (a < b && Blank(uint32_t(s[a]) & mask)) ++a;
    while (b > a && Blank(uint32_t(s[b - 1]) & mask)) --b;
    return s.substr(a, b - a);
}

template <typename S>
bool Holds(const S& s, uint32_t unit) {
    for (auto c : s)
        if ((uint32_t(c) & (sizeof(c) == 1 ? 0xFFu : 0xFFFFu)) == unit) return true;
    return false;
}

// A byte string that survives the 16-bit form: valid for the codec, and
// decoding then encoding gives the same bytes.
inline bool Utf8RoundTrips(const std::string& s) {
    if (s.find('\0') != std::string::npos || !Utf8_IsValid(s.c_str())) return false;
    std::vector<LexoWChar> wide(Utf8_DecodedLength(s.c_str()));
    Utf8_Decode(s.c_str(), wide.data());
    std::string back(Utf8_EncodedLength(wide.data()), '\0');
    Utf8_Encode(wide.data(), back.data());
    back.pop_back();
    return back == s;
}

// The model text as written: the block up to its first zero byte.
inline std::string ModelText(const std::string& block) {
    size_t zero = block.find('\0');
    return block.substr(0, zero == std::string::npos ? block.size() : zero);
}

// The strings of a pronunciation list up to its first empty one.
inline std::vector<std::string> SzzStrings(const std::string& v) {
    std::vector<std::string> list;
    size_t at = 0;
    while (at < v.size()) {
        size_t zero = v.find('\0', at);
        if (zero == std::string::npos || zero == at) break;
        list.push_back(v.substr(at, zero - at));
        at = zero + 1;
    }
    return list;
}

inline Wide WszText(const std::string& v) {
    Wide w(v.size() / 2, u'\0');
    std::memcpy(w.data(), v.data(), w.size() * 2);
    size_t zero = w.find(u'\0');
    return zero == Wide::npos ? w : w.substr(0, zero);
}

inline bool PairKnown(const Attrs& a) {
    return (a.content == LEXO_CONTENT_BROAD_NARROWS && a.repr == LEXO_REPR_SZZ_STRING) ||
           ((a.content == LEXO_CONTENT_USERWORDS || a.content == LEXO_CONTENT_SPEECHUNITS) &&
            a.repr == LEXO_REPR_BINARY) ||
           (a.content == LEXO_CONTENT_ORTHOGRAPHIC && (a.repr == LEXO_REPR_SZ_STRING || a.repr == LEXO_REPR_WSZ_STRING));
}

// A key line's value (name, description, language, model, engine): no line
// feed or CR, and in 16-bit streams byte strings that come back as they are.
template <typename S>
bool LineValueWritable(const S& s, bool sixteen) {
    if (Holds(s, 0x0A) || Holds(s, 0x0D)) return false;
    if constexpr (sizeof(typename S::value_type) == 1) {
        if (sixteen && !Utf8RoundTrips(s)) return false;
    }
    return true;
}

inline bool KeyWritable(const Wide& key) {
    if (Holds(key, 0x0D)) return false;
    const Wide k = Stripped(key);
    return !k.empty() && k != u"[SubHeader]";
}

inline bool ValueWritable(const Attrs& a, const std::string& v, bool sixteen) {
    switch (a.repr) {
        case LEXO_REPR_BINARY: return true;
        case LEXO_REPR_SZ_STRING: {
            const std::string t = v.substr(0, v.find('\0'));
            return !Holds(t, 0x0D) && (!sixteen || Utf8RoundTrips(t));
        }
        case LEXO_REPR_WSZ_STRING: {
            // The writer reads whole units only, up to the first zero one.
            const Wide w = WszText(v);
            return w.size() < v.size() / 2 && !Holds(w, 0x0D);
        }
        case LEXO_REPR_SZZ_STRING:
            for (const std::string& s : SzzStrings(v))
                if (Holds(s, 0x0A) || Holds(s, 0x0D) || (sixteen && !Utf8RoundTrips(s))) return false;
            return true;
    }
    return false;
}

// Whether the writer must write d in the format (16-bit: sixteen).
inline bool Writable(const Dump& d, bool sixteen) {
    if (d.hasName && !LineValueWritable(d.name, sixteen)) return false;
    if (d.hasDescription && !LineValueWritable(d.description, sixteen)) return false;
    for (const KeyEntries& k : d.keys) {
        const Attrs& a = k.attrs;
        if (!PairKnown(a)) return false;
        if (a.hasLanguage && !LineValueWritable(a.language, sixteen)) return false;
        if (a.hasEngine && !LineValueWritable(a.engine, sixteen)) return false;
        if (a.hasModel && !LineValueWritable(ModelText(a.model), sixteen)) return false;
        if (!k.data.empty() && !KeyWritable(k.key)) return false;
        for (const std::string& v : k.data)
            if (!ValueWritable(a, v, sixteen)) return false;
    }
    return true;
}

// Key lines' values are read as wide text: in a UTF-8 stream the bytes the
// writer put out unchanged must be valid there, and decode to what they were.
inline bool LineValuesRead(const Dump& d) {
    for (const KeyEntries& k : d.keys) {
        const Attrs& a = k.attrs;
        if ((a.hasLanguage && !Utf8RoundTrips(a.language)) || (a.hasEngine && !Utf8RoundTrips(a.engine)) ||
            (a.hasModel && !Utf8RoundTrips(ModelText(a.model))))
            return false;
    }
    return true;
}

// A value as the text gives it back.
inline std::string NormalizedValue(const Attrs& a, const std::string& v) {
    switch (a.repr) {
        case LEXO_REPR_SZ_STRING: return Stripped(v.substr(0, v.find('\0'))) + '\0';
        case LEXO_REPR_WSZ_STRING: {
            const Wide w = Stripped(WszText(v));
            std::string out(w.size() * 2 + 2, '\0');
            std::memcpy(out.data(), w.data(), w.size() * 2);
            return out;
        }
        case LEXO_REPR_SZZ_STRING: {
            std::string text;
            for (const std::string& s : SzzStrings(v)) text += "//" + s;
            text = Stripped(text);
            std::string out;
            if (!text.empty()) {
                size_t at = 2;
                for (;;) {
                    size_t mark = text.find("//", at);
                    out += text.substr(at, mark == std::string::npos ? std::string::npos : mark - at);
                    out += '\0';
                    if (mark == std::string::npos) break;
                    at = mark + 2;
                }
            } else {
                out += '\0';
            }
            out += '\0';
            return out;
        }
        default: return v;
    }
}

// A new editable dictionary holding d as its text gives it back, added in
// the order the text holds it.
inline SafeHandle Normalized(const Dump& d) {
    SafeHandle out{};
    Check(T()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &out), "DctOpen (empty)");
    for (const KeyEntries& k : d.keys) {
        const Attrs& a = k.attrs;
        const std::string language = Stripped(a.language), engine = Stripped(a.engine);
        // The reader's block: the text, a zero byte, spaces.
        const std::string modelText = Stripped(ModelText(a.model));
        std::string model(129, ' ');
        std::memcpy(model.data(), modelText.data(), std::min<size_t>(modelText.size(), 128));
        if (modelText.size() <= 128) model[modelText.size()] = '\0';
        const Wide key = Stripped(k.key);
        for (const std::string& v : k.data) {
            const std::string value = NormalizedValue(a, v);
            DctEntry e{a.content,
                       a.repr,
                       -1,
                       a.hasLanguage ? language.c_str() : nullptr,
                       a.hasModel ? reinterpret_cast<const unsigned char*>(model.data()) : nullptr,
                       a.hasEngine ? engine.c_str() : nullptr,
                       value.data(),
                       uint32_t(value.size())};
            Check(T()->DctAdd(out, reinterpret_cast<const LexoWChar*>(key.c_str()), &e, 1), "DctAdd (normalized)");
        }
    }
    DctInfo info{};
    const Wide name = Stripped(d.name), description = Stripped(d.description);
    if (d.hasName) info.Name = reinterpret_cast<const LexoWChar*>(name.c_str());
    if (d.hasDescription) info.Description = reinterpret_cast<const LexoWChar*>(description.c_str());
    Check(T()->DctSetInfo(out, &info), "DctSetInfo (normalized)");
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

// dct written as text in UTF-8 and in the host's 16-bit form: either the
// writer refuses it (and only when it must), or the text reads back as
// Normalized() says, every entry of it.
inline void CheckTextRoundTrip(SafeHandle dct, const Dump& d) {
    for (int32_t format : {LEXO_TEXT_UTF8, HostUtf16()}) {
        const bool sixteen = format != LEXO_TEXT_UTF8;
        std::string text;
        const bool written = WriteText(dct, format, &text);
        if (!d.complete) continue;
        if (!written) {
            if (Writable(d, sixteen)) Fail("a dictionary that text can carry was not written as text");
            continue;
        }
        SafeHandle back{};
        ResultCode rc = ReadText(text, format, {}, &back);
        if (!sixteen && !LineValuesRead(d)) {
            // Written unchanged, as UTF-8 streams write byte strings; the
            // reader may refuse them, but must not take them for others.
            if (!Ok(rc) && rc != LEXO_E_INVALID_CHAR) Fail("unchanged key line bytes failed otherwise", rc);
            Check(T()->DctClose(back), "DctClose");
            continue;
        }
        if (!Ok(rc)) {
            std::fprintf(stderr, "text:\n%s\n", text.c_str());
            Fail("the text the writer wrote does not read", rc);
        }
        SafeHandle want = Normalized(d);
        Dump expected = DumpOf(want), got = DumpOf(back);
        if (!SameContents(expected, got, false)) std::fprintf(stderr, "format %d, text:\n%s\n", format, text.c_str());
        ExpectSame(expected, got, "text round trip", false);
        Check(T()->DctClose(want), "DctClose");
        Check(T()->DctClose(back), "DctClose");
    }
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
