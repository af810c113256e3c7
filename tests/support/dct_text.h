// Test support for text round trips: an editable dictionary with a Notify
// recorder, reading and writing it through the stream slots, and plain
// copies of what it holds for comparison.
#ifndef LEXO_TESTS_SUPPORT_DCT_TEXT_H
#define LEXO_TESTS_SUPPORT_DCT_TEXT_H

#include <gtest/gtest.h>
#include <lexo/lexo.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "support/instance.h"
#include "support/text_stream.h"

// One entry as plain values: attributes and data bytes.
struct EntryCopy {
    uint32_t content = 0;
    uint32_t repr = 0;
    int32_t pos = 0;
    // Keep a null pointer apart from an empty string: a null Language and "" both leave language
    // empty, and only hasLanguage tells them apart.
    bool hasLanguage = false, hasModel = false, hasEngine = false;
    std::string language, model, engine, data;

    // Copies everything the descriptor points to, so the result stays valid after the entries are
    // freed or the iterator moves on.
    static EntryCopy Of(const DctEntry& e) {
        EntryCopy c;
        c.content = e.Content;
        c.repr = e.Representation;
        c.pos = e.Pos;
        c.hasLanguage = e.Language != nullptr;
        c.hasModel = e.Model != nullptr;
        c.hasEngine = e.Engine != nullptr;
        if (e.Language) c.language = e.Language;
        // The model is a fixed block of 128 bytes, so it is copied by length; a zero byte inside
        // it does not end the copy.
        if (e.Model) c.model.assign(reinterpret_cast<const char*>(e.Model), 128);
        if (e.Engine) c.engine = e.Engine;
        // Data is not read when DataSize is 0. Otherwise all DataSize bytes are kept, including
        // any string terminator counted in them.
        if (e.DataSize) c.data.assign(static_cast<const char*>(e.Data), e.DataSize);
        return c;
    }
    // A field added to this struct must be added here too, or operator== will ignore it.
    auto tie() const {
        return std::tie(content, repr, pos, hasLanguage, hasModel, hasEngine, language, model, engine, data);
    }
    bool operator==(const EntryCopy& o) const { return tie() == o.tie(); }
};

// Data appears only as its size and a model only as present, so two unequal copies can print
// alike, for instance when they differ in one data byte.
inline std::ostream& operator<<(std::ostream& os, const EntryCopy& e) {
    os << "{" << e.content << "/" << e.repr << " pos " << e.pos;
    if (e.hasLanguage) os << " lang '" << e.language << "'";
    if (e.hasEngine) os << " engine '" << e.engine << "'";
    if (e.hasModel) os << " model";
    os << " data[" << e.data.size() << "]}";
    return os;
}

// Every key of a dictionary as the iterator walks it, with its entries and
// whether it opened a sub-dictionary.
struct KeyCopy {
    std::u16string key;
    bool newSubDct = false;
    std::vector<EntryCopy> entries;
    // The same keys and entries grouped differently into sub-dictionaries compare unequal, because
    // newSubDct takes part.
    bool operator==(const KeyCopy& o) const {
        return key == o.key && newSubDct == o.newSubDct && entries == o.entries;
    }
};

struct Notified {
    uint32_t event;
    std::u16string key;
};

// data must point to the vector of Notified that receives the events. The key is copied into a
// string, so it must not be null; the handle and the entry are ignored.
inline uint32_t RecordNotify(SafeHandle, uint32_t event, const LexoWChar* key, const DctEntry*, void* data) {
    auto* list = static_cast<std::vector<Notified>*>(data);
    list->push_back({event, key});
    return 0;
}

// An editable dictionary of the instance, closed at the end.
class TextDct {
public:
    // The address of notified is handed over as the callback data, so this object has to stay
    // where it is while the dictionary is open; copying is deleted for that reason too.
    explicit TextDct(HostInstance inst, bool notify = true) : inst_(inst) {
        EXPECT_TRUE(Succeeded(Table()->DctOpen(inst, nullptr, 0, notify ? RecordNotify : nullptr, &notified, &h)));
    }
    // Closes in the destructor body, while notified still exists for any late callback. A test
    // that closes h itself must set h.Pointer to null first, or it is closed again here.
    ~TextDct() {
        if (h.Pointer != nullptr) {
            EXPECT_TRUE(Succeeded(Table()->DctClose(h)));
        }
    }
    TextDct(const TextDct&) = delete;
    TextDct& operator=(const TextDct&) = delete;

    ResultCode Read(const std::string& bytes, int32_t format = LEXO_TEXT_UTF8, std::vector<uint32_t> pieces = {}) {
        // Held in a member rather than a local, so a test can look at the stream after the call;
        // each such Read replaces the previous one.
        stream = FakeReadStream(bytes, std::move(pieces));
        return Table()->DctReadStream(h, &FakeReadStream::Callback, format, &stream);
    }
    // Reads from the caller's stream and leaves the member stream as it was.
    ResultCode Read(FakeReadStream& s, int32_t format) {
        return Table()->DctReadStream(h, &FakeReadStream::Callback, format, &s);
    }
    // The text written in the format; the result of the slot in *rc.
    std::string Write(int32_t format = LEXO_TEXT_UTF8, ResultCode* rc = nullptr) {
        // Starts from a fresh recorder, so text from an earlier Write does not end up in this
        // result.
        out = RecordingWriteStream();
        ResultCode r = Table()->DctWriteStream(h, &RecordingWriteStream::Callback, format, &out);
        // Passing rc hands the check to the caller, and the text recorded so far is returned even
        // on failure. Without rc, anything but exactly LEXO_OK fails the test, other success codes
        // included.
        if (rc != nullptr) {
            *rc = r;
        } else {
            EXPECT_EQ(r, LEXO_OK);
        }
        return out.text;
    }

    ResultCode Add(const std::u16string& key, const DctEntry& e) { return Table()->DctAdd(h, W(key), &e, 1); }

    std::vector<EntryCopy> Lookup(const std::u16string& key) {
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        std::vector<EntryCopy> found;
        ResultCode rc = Table()->DctLookup(h, W(key), nullptr, &entries, &count);
        // Not found is a normal answer and gives an empty vector, with nothing to free; any other
        // failure fails the test.
        if (rc == LEXO_E_NOT_FOUND) return found;
        EXPECT_TRUE(Succeeded(rc));
        for (uint32_t i = 0; i < count; ++i) found.push_back(EntryCopy::Of(entries[i]));
        EXPECT_TRUE(Succeeded(Table()->DctFreeData(h, entries, count)));
        return found;
    }

    // The has flags tell an absent string from an empty one, so a round trip that turns null into
    // "" compares unequal.
    struct Header {
        bool hasName = false, hasDescription = false, hasExtra = false;
        std::u16string name, description, extra;
        uint32_t keys = 0, entries = 0;
        bool operator==(const Header& o) const {
            return std::tie(hasName, hasDescription, hasExtra, name, description, extra, keys, entries) ==
                   std::tie(o.hasName, o.hasDescription, o.hasExtra, o.name, o.description, o.extra, o.keys,
                            o.entries);
        }
    };
    Header Info() {
        DctInfo info{};
        Header hd;
        EXPECT_TRUE(Succeeded(Table()->DctGetInfo(h, &info)));
        hd.hasName = info.Name != nullptr;
        hd.hasDescription = info.Description != nullptr;
        hd.hasExtra = info.ExtraInfo != nullptr;
        if (info.Name) hd.name = info.Name;
        if (info.Description) hd.description = info.Description;
        if (info.ExtraInfo) hd.extra = info.ExtraInfo;
        hd.keys = info.KeyCount;
        hd.entries = info.EntryCount;
        // Only now may the strings be released: hd already holds its own copies.
        EXPECT_TRUE(Succeeded(Table()->DctFreeInfo(h, &info)));
        return hd;
    }
    void SetInfo(const char16_t* name, const char16_t* description, const char16_t* extra = nullptr) {
        // Filled by position, so this depends on the field order of DctInfo; the trailing fields
        // are passed as 0.
        DctInfo info{name, description, extra, 0, 0, 0};
        EXPECT_TRUE(Succeeded(Table()->DctSetInfo(h, &info)));
    }
    uint32_t NotifyResult() {
        // Starts at a nonzero value, so a call that leaves r unwritten is not mistaken for the 0
        // that RecordNotify returns.
        uint32_t r = 0xDEAD;
        EXPECT_TRUE(Succeeded(Table()->DctGetNotifyResult(h, &r)));
        return r;
    }

    // The whole dictionary as the iterator walks it.
    std::vector<KeyCopy> Walk() {
        std::vector<KeyCopy> keys;
        SafeHandle it{};
        EXPECT_TRUE(Succeeded(Table()->DctIterOpen(inst_, h, &it)));
        if (it.Pointer == nullptr) return keys;
        // The bound stops the loop after 1000000 keys should the iterator never report its end.
        for (int guard = 0; guard < 1000000; ++guard) {
            // Preset to ended, so a failing call that writes nothing stops the walk. The end is
            // tested before the first DctIterGet, so an empty dictionary gives an empty vector.
            uint32_t ended = 1;
            EXPECT_TRUE(Succeeded(Table()->DctIterAtEnd(it, &ended)));
            if (ended) break;
            const LexoWChar* key = nullptr;
            const DctEntry* entries = nullptr;
            uint32_t count = 0, fresh = 0;
            EXPECT_TRUE(Succeeded(Table()->DctIterGet(it, &key, &entries, &count, &fresh)));
            KeyCopy k;
            // Key and entries are copied before DctIterNext, so nothing in the result depends on
            // the iterator's position or lifetime.
            k.key = key;
            k.newSubDct = fresh != 0;
            for (uint32_t i = 0; i < count; ++i) k.entries.push_back(EntryCopy::Of(entries[i]));
            keys.push_back(std::move(k));
            EXPECT_TRUE(Succeeded(Table()->DctIterNext(it)));
        }
        EXPECT_TRUE(Succeeded(Table()->DctIterClose(it)));
        return keys;
    }

    // Stays null if opening fails without setting it, which makes the destructor skip the close.
    SafeHandle h{};
    std::vector<Notified> notified;
    FakeReadStream stream;
    RecordingWriteStream out;

private:
    // Kept because Walk needs the instance again to open an iterator.
    HostInstance inst_;
};

#endif
