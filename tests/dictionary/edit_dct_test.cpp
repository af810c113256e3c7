// The editable dictionary through the table: adds, removals, lookups,
// header information, sub-dictionary lists, notification and the failure
// paths, with every heap block accounted for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/instance.h"

namespace {

const LexoInterface* T() { return Table(); }

// Owns the data bytes but only points at language, model and engine. The defaults describe narrow
// orthographic text without attributes.
struct Entry {
    uint32_t content = LEXO_CONTENT_ORTHOGRAPHIC;
    uint32_t repr = LEXO_REPR_SZ_STRING;
    int32_t pos = 0;
    const char* language = nullptr;
    const unsigned char* model = nullptr;
    const char* engine = nullptr;
    std::string data;

    // The result points into this object's data, so the object must stay alive and unchanged while
    // the result is in use.
    DctEntry get() const {
        return DctEntry{content, repr, pos, language, model, engine, data.data(), uint32_t(data.size())};
    }
};

// The closing zero is part of the data and of its size, as validation demands for this
// representation: "one" becomes 4 bytes.
Entry Sz(const std::string& text, const char* language = nullptr) {
    Entry e;
    e.data = text + std::string(1, '\0');
    e.language = language;
    return e;
}

// Goes by DataSize and not by the first zero, so terminators show up in the strings the tests
// compare.
std::string DataOf(const DctEntry& e) { return std::string(static_cast<const char*>(e.Data), e.DataSize); }

// What the callback saw, in order, and in answer what it is to return. A test sets answer to a
// nonzero value to have a change refused.
struct Events {
    std::vector<uint32_t> events;
    std::vector<std::u16string> keys;
    uint32_t answer = 0;
    SafeHandle lastHandle{};
};

uint32_t RecordEvent(SafeHandle dct, uint32_t event, const LexoWChar* key, const DctEntry*, void* data) {
    Events* ev = static_cast<Events*>(data);
    ev->events.push_back(event);
    // Makes a string of its own from the key, so the record doesn't depend on how long the pointer
    // stays valid.
    ev->keys.emplace_back(key);
    ev->lastHandle = dct;
    return ev->answer;
}

// Opens a dictionary for each test with RecordEvent as its callback and this object's events as
// the callback's data. TearDown closes it while events and inst still exist.
class EditDct : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Succeeded(T()->DctOpen(inst, nullptr, 0, RecordEvent, &events, &dct))); }
    void TearDown() override {
        // The handle is null if SetUp failed, and then there is nothing to close.
        if (dct.Pointer) {
            EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
        }
    }

    // Hands back the raw result code, so that tests can check refusals as well as successes.
    ResultCode Add(const std::u16string& key, const Entry& e) {
        DctEntry d = e.get();
        return T()->DctAdd(dct, W(key), &d, 1);
    }
    // The data of every entry a lookup returns, in order; empty when not found.
    std::vector<std::string> Lookup(const std::u16string& key, const SubDctDesc* filter = nullptr) {
        DctEntry* entries = nullptr;
        // Starts at 99 so that the check for 0 below proves that a failed lookup wrote the count.
        uint32_t count = 99;
        const ResultCode rc = T()->DctLookup(dct, W(key), filter, &entries, &count);
        std::vector<std::string> out;
        if (rc == LEXO_E_NOT_FOUND) {
            EXPECT_EQ(entries, nullptr);
            EXPECT_EQ(count, 0u);
            return out;
        }
        EXPECT_TRUE(Succeeded(rc));
        // The data is copied out before the entries are given back; callers get plain strings and
        // have nothing to free.
        for (uint32_t i = 0; i < count; ++i) out.push_back(DataOf(entries[i]));
        EXPECT_TRUE(Succeeded(T()->DctFreeData(dct, entries, count)));
        return out;
    }
    DctInfo Info() {
        DctInfo info{};
        EXPECT_TRUE(Succeeded(T()->DctGetInfo(dct, &info)));
        DctInfo copy = info;
        EXPECT_TRUE(Succeeded(T()->DctFreeInfo(dct, &info)));
        // The strings were just freed, so their pointers are cleared and callers can use only the
        // numbers.
        copy.Name = copy.Description = copy.ExtraInfo = nullptr;
        return copy;
    }

    TestInstance inst;
    Events events;
    SafeHandle dct{};
};

TEST_F(EditDct, OpenChecks) {
    // A handle that isn't null to begin with shows whether a failed open wrote to it.
    SafeHandle h{reinterpret_cast<void*>(1), 1};
    EXPECT_EQ(T()->DctOpen(inst, nullptr, LEXO_OPEN_READONLY, nullptr, nullptr, &h), LEXO_E_READ_ONLY);
    EXPECT_EQ(h.Pointer, nullptr);  // filled with the null handle first
    EXPECT_EQ(T()->DctOpen(inst, nullptr, 0, nullptr, nullptr, nullptr), LEXO_E_NULL_POINTER);
    HostInstance closed;
    ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&closed)));
    // The variable keeps its old value after the close, which makes it a stale instance handle for
    // the open below.
    svcbase_InstanceClose(closed);
    h = SafeHandle{reinterpret_cast<void*>(1), 1};
    EXPECT_TRUE(Failed(T()->DctOpen(closed, nullptr, 0, nullptr, nullptr, &h)));
    EXPECT_EQ(h.Pointer, reinterpret_cast<void*>(1));  // not written before the context exists
    DctInfo info = Info();
    EXPECT_EQ(info.KeyCount, 0u);
    EXPECT_EQ(info.Enveloped, 0u);
}

TEST_F(EditDct, SameKeyTwiceChainsInOneSubDictionary) {
    ASSERT_EQ(Add(u"word", Sz("one")), LEXO_OK);
    ASSERT_EQ(Add(u"word", Sz("two")), LEXO_OK);
    // Both entries have the same attributes and share a sub-dictionary. The second add finds the
    // key there and reports only a new entry.
    EXPECT_EQ(events.events, (std::vector<uint32_t>{LEXO_EVENT_KEY_ADDED, LEXO_EVENT_ENTRY_ADDED}));
    EXPECT_EQ(events.lastHandle.Pointer, dct.Pointer);
    EXPECT_EQ(Lookup(u"word"), (std::vector<std::string>{std::string("one\0", 4), std::string("two\0", 4)}));
    DctInfo info = Info();
    EXPECT_EQ(info.KeyCount, 1u);
    EXPECT_EQ(info.EntryCount, 2u);
}

TEST_F(EditDct, OneKeyInTwoSubDictionariesCountsOnce) {
    ASSERT_EQ(Add(u"k", Sz("a")), LEXO_OK);
    Entry wide;
    // The representation alone differs from the first entry, and that is enough to put this one in
    // a sub-dictionary of its own.
    wide.repr = LEXO_REPR_WSZ_STRING;
    wide.data = std::string("b\0\0\0", 4);
    ASSERT_EQ(Add(u"k", wide), LEXO_OK);
    EXPECT_EQ(events.events.back(), LEXO_EVENT_ENTRY_ADDED);
    EXPECT_EQ(Lookup(u"k").size(), 2u);  // first-created sub-dictionary first
    EXPECT_EQ(Lookup(u"k")[0], std::string("a\0", 2));
    DctInfo info = Info();
    // Keys are counted across the whole dictionary, so k counts once although two sub-dictionaries
    // hold it; entries are counted singly.
    EXPECT_EQ(info.KeyCount, 1u);
    EXPECT_EQ(info.EntryCount, 2u);
    SubDctDesc* descs = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(Succeeded(T()->DctGetSubDcts(dct, &descs, &n)));
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(Succeeded(T()->DctFreeSubDcts(dct, descs, n)));
}

// Whether an addition brings a new key, wherever the key already is: in the
// entry's own sub-dictionary, in one created before or after it, in a new
// one, or in none after a removal.
TEST_F(EditDct, KeyAddedOnlyWhenNoSubDictionaryHoldsTheKey) {
    // One change to the dictionary, with the event it must report and the totals after it. The
    // steps build on each other, so their order matters.
    struct Step {
        const char* what;
        std::u16string key;
        const char* language;  // picks the sub-dictionary; null: a remove of key
        uint32_t event;
        uint32_t keys, entries;
    };
    // By the eighth step x has 2 entries, k has 4 (one each in a and b, two in c), and z and a
    // have one each: 4 keys, 8 entries. Removing k takes all 4 of its entries and leaves 3 keys
    // and 4 entries, and the next add of k counts as a new key again.
    const Step steps[] = {
        {"first key, sub-dictionary a", u"x", "a", LEXO_EVENT_KEY_ADDED, 1, 1},
        {"new key, new sub-dictionary b", u"k", "b", LEXO_EVENT_KEY_ADDED, 2, 2},
        {"k into a: held by b, later in the list", u"k", "a", LEXO_EVENT_ENTRY_ADDED, 2, 3},
        {"x into b: held by a, earlier in the list", u"x", "b", LEXO_EVENT_ENTRY_ADDED, 2, 4},
        {"k into new sub-dictionary c", u"k", "c", LEXO_EVENT_ENTRY_ADDED, 2, 5},
        {"k chained in c", u"k", "c", LEXO_EVENT_ENTRY_ADDED, 2, 6},
        {"key after every other, into c", u"z", "c", LEXO_EVENT_KEY_ADDED, 3, 7},
        {"key before every other, into b", u"a", "b", LEXO_EVENT_KEY_ADDED, 4, 8},
        {"remove k from a, b and c", u"k", nullptr, 0, 3, 4},
        {"k again, into b", u"k", "b", LEXO_EVENT_KEY_ADDED, 4, 5},
        {"k into a after that", u"k", "a", LEXO_EVENT_ENTRY_ADDED, 4, 6},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // For a removal only the totals are checked; the step's event field isn't used.
        if (s.language == nullptr) {
            ASSERT_EQ(T()->DctRemove(dct, W(s.key)), LEXO_OK);
        } else {
            ASSERT_EQ(Add(s.key, Sz("v", s.language)), LEXO_OK);
            EXPECT_EQ(events.events.back(), s.event);
        }
        const DctInfo info = Info();
        EXPECT_EQ(info.KeyCount, s.keys);
        EXPECT_EQ(info.EntryCount, s.entries);
    }
}

TEST_F(EditDct, RemoveTakesTheKeyFromEverySubDictionary) {
    ASSERT_EQ(Add(u"k", Sz("a")), LEXO_OK);
    ASSERT_EQ(Add(u"k", Sz("b", "en")), LEXO_OK);
    ASSERT_EQ(Add(u"k", Sz("c", "en")), LEXO_OK);
    ASSERT_EQ(Add(u"other", Sz("d")), LEXO_OK);
    // Forgets the events of the four adds, so what follows shows the removal alone.
    events.events.clear();
    EXPECT_EQ(T()->DctRemove(dct, W(u"k")), LEXO_OK);
    // One event for the key, although three entries in two sub-dictionaries went with it.
    EXPECT_EQ(events.events, (std::vector<uint32_t>{LEXO_EVENT_KEY_REMOVED}));
    DctInfo info = Info();
    EXPECT_EQ(info.KeyCount, 1u);
    EXPECT_EQ(info.EntryCount, 1u);
    EXPECT_TRUE(Lookup(u"k").empty());
    EXPECT_EQ(T()->DctRemove(dct, W(u"k")), LEXO_E_NOT_FOUND);
    EXPECT_EQ(events.events.size(), 1u);  // no callback for an absent key
    // Emptied sub-dictionaries stay listed.
    SubDctDesc* descs = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(Succeeded(T()->DctGetSubDcts(dct, &descs, &n)));
    EXPECT_EQ(n, 2u);
    T()->DctFreeSubDcts(dct, descs, n);
}

TEST_F(EditDct, AddStopsAtTheFirstInvalidEntry) {
    Entry bad = Sz("x");
    bad.data = "unterminated";
    DctEntry three[] = {Sz("first").get(), bad.get(), Sz("third").get()};
    // The entries above were made from temporaries whose strings are gone after that statement.
    // keep holds the bytes for the rest of the test, and the loop points each entry at them.
    std::string keep[] = {Sz("first").data, bad.data, Sz("third").data};
    for (int i = 0; i < 3; ++i) three[i].Data = keep[i].data(), three[i].DataSize = uint32_t(keep[i].size());
    EXPECT_EQ(T()->DctAdd(dct, W(u"k"), three, 3), LEXO_E_INVALID_ENTRY);
    // The add isn't undone as a whole: the entry before the invalid one stays, and the valid one
    // after it is never reached.
    EXPECT_EQ(Lookup(u"k"), (std::vector<std::string>{keep[0]}));
    // A count of 0 is accepted and adds nothing.
    EXPECT_EQ(T()->DctAdd(dct, W(u"k"), three, 0), LEXO_OK);
    EXPECT_EQ(Info().EntryCount, 1u);
}

TEST_F(EditDct, NotifyRefusalIsReportedAndKept) {
    // Any nonzero answer refuses the change; 5 is chosen here so that DctGetNotifyResult can be
    // seen to return the callback's own value.
    events.answer = 5;
    EXPECT_EQ(Add(u"k", Sz("a")), LEXO_E_NOTIFY_FAILED);
    uint32_t result = 0;
    EXPECT_TRUE(Succeeded(T()->DctGetNotifyResult(dct, &result)));
    EXPECT_EQ(result, 5u);
    EXPECT_EQ(Lookup(u"k").size(), 1u);  // the entry stays added
    EXPECT_EQ(T()->DctRemove(dct, W(u"k")), LEXO_E_NOTIFY_FAILED);
    EXPECT_TRUE(Lookup(u"k").empty());  // the key stays removed
    // The stored answer isn't sticky: the next change the callback accepts puts it back to 0.
    events.answer = 0;
    EXPECT_EQ(Add(u"k", Sz("a")), LEXO_OK);
    EXPECT_TRUE(Succeeded(T()->DctGetNotifyResult(dct, &result)));
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(T()->DctGetNotifyResult(dct, nullptr), LEXO_E_NULL_POINTER);
}

uint32_t LookupFromNotify(SafeHandle dct, uint32_t, const LexoWChar* key, const DctEntry*, void* data) {
    // The dictionary's lock is held by the add that calls us; taking it
    // again on this thread must not block.
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    // The count goes out through data, so the test learns what the dictionary held while the
    // callback ran. It stays 0 if the lookup fails.
    ResultCode rc = Table()->DctLookup(dct, key, nullptr, &entries, &count);
    *static_cast<uint32_t*>(data) = count;
    if (Succeeded(rc)) Table()->DctFreeData(dct, entries, count);
    return 0;
}

TEST(EditDctReentry, NotifyMayCallBackIntoTheDictionary) {
    TestInstance inst;
    uint32_t seen = 0;
    SafeHandle dct;
    ASSERT_TRUE(Succeeded(T()->DctOpen(inst, nullptr, 0, LookupFromNotify, &seen, &dct)));
    Entry e = Sz("a");
    DctEntry d = e.get();
    EXPECT_EQ(T()->DctAdd(dct, W(u"k"), &d, 1), LEXO_OK);
    // The callback runs once the entry is in place, so its lookup already finds the one being
    // added.
    EXPECT_EQ(seen, 1u);
    EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
}

TEST_F(EditDct, FiltersFollowTheEditableRule) {
    // Each model is a block of 128 bytes, the size the tests also use when comparing copies.
    static unsigned char model[128];
    std::memset(model, 'm', sizeof model);
    ASSERT_EQ(Add(u"k", Sz("plain")), LEXO_OK);
    ASSERT_EQ(Add(u"k", Sz("english", "en")), LEXO_OK);
    Entry withModel = Sz("model");
    withModel.model = model;
    withModel.pos = 3;
    ASSERT_EQ(Add(u"k", withModel), LEXO_OK);

    // This filter lets all three entries through. Those below change one field each, so any
    // difference in the result comes from that field.
    SubDctDesc any{0xFFFFFFFFu, -1, nullptr, nullptr, nullptr};
    EXPECT_EQ(Lookup(u"k", &any).size(), 3u);
    SubDctDesc en = any;
    en.Language = "en";
    EXPECT_EQ(Lookup(u"k", &en).size(), 3u);  // sub-dictionaries without a language pass
    SubDctDesc fr = any;
    fr.Language = "fr";
    // Only the English entry names another language and drops out: 3 - 1 = 2.
    EXPECT_EQ(Lookup(u"k", &fr).size(), 2u);
    SubDctDesc pos3 = any;
    // Position is stricter than language: entries with position 0 don't pass for a filter on 3, so
    // the entry with the model remains alone.
    pos3.Pos = 3;
    EXPECT_EQ(Lookup(u"k", &pos3), (std::vector<std::string>{std::string("model\0", 6)}));
    SubDctDesc otherContent = any;
    otherContent.Content = LEXO_CONTENT_USERWORDS;
    EXPECT_TRUE(Lookup(u"k", &otherContent).empty());
    unsigned char otherModel[128];
    std::memset(otherModel, 'x', sizeof otherModel);
    SubDctDesc byModel = any;
    byModel.Model = otherModel;
    // The entry with a different model is left out, and the two without any model pass, as with
    // language.
    EXPECT_EQ(Lookup(u"k", &byModel).size(), 2u);
}

TEST_F(EditDct, HandedOutCopiesCarryTheAttributes) {
    static unsigned char model[128];
    // Each byte is different, so a copy that is shifted or cut short can't compare equal.
    for (int i = 0; i < 128; ++i) model[i] = static_cast<unsigned char>(i);
    Entry e = Sz("v", "en-GB");
    e.model = model;
    e.engine = "eng";
    ASSERT_EQ(Add(u"k", e), LEXO_OK);
    ASSERT_EQ(Add(u"bare", Sz("b")), LEXO_OK);
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(T()->DctLookup(dct, W(u"k"), nullptr, &entries, &count), LEXO_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(entries[0].Language, "en-GB");
    EXPECT_STREQ(entries[0].Engine, "eng");
    EXPECT_EQ(std::memcmp(entries[0].Model, model, 128), 0);
    // The dictionary hands out a copy of the model, not the pointer it was given.
    EXPECT_NE(entries[0].Model, model);
    EXPECT_EQ(entries[0].Content, LEXO_CONTENT_ORTHOGRAPHIC);
    EXPECT_EQ(entries[0].Representation, LEXO_REPR_SZ_STRING);
    T()->DctFreeData(dct, entries, count);
    ASSERT_EQ(T()->DctLookup(dct, W(u"bare"), nullptr, &entries, &count), LEXO_OK);
    // Attributes that were never set come back as null, not as empty strings.
    EXPECT_EQ(entries[0].Language, nullptr);
    EXPECT_EQ(entries[0].Model, nullptr);
    EXPECT_EQ(entries[0].Engine, nullptr);
    T()->DctFreeData(dct, entries, count);
}

// The list is a single block: three descriptors, then the strings and models they point to, in
// sub-dictionary order.
TEST_F(EditDct, SubDictionaryListLayout) {
    static unsigned char model[128];
    std::memset(model, 'M', sizeof model);
    Entry a = Sz("a", "de");
    a.engine = "e1";
    Entry b = Sz("b");  // no language, no engine
    b.pos = 4;
    Entry c = Sz("c", "fr");
    c.model = model;
    ASSERT_EQ(Add(u"x", a), LEXO_OK);
    ASSERT_EQ(Add(u"x", b), LEXO_OK);
    ASSERT_EQ(Add(u"y", c), LEXO_OK);
    SubDctDesc* descs = nullptr;
    uint32_t n = 0;
    ASSERT_TRUE(Succeeded(T()->DctGetSubDcts(dct, &descs, &n)));
    ASSERT_EQ(n, 3u);
    const unsigned char* block = reinterpret_cast<const unsigned char*>(descs);
    // Offsets count from here. "de" takes 3 bytes with its zero, "e1" starts at 3 and "fr" at 6,
    // and the model follows at 9 with no padding. The second descriptor has neither string and
    // takes no room.
    const unsigned char* strings = block + 3 * sizeof(SubDctDesc);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(descs[0].Language), strings);
    EXPECT_STREQ(descs[0].Language, "de");
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(descs[0].Engine), strings + 3);
    EXPECT_EQ(descs[0].Model, nullptr);
    EXPECT_EQ(descs[1].Pos, 4);
    EXPECT_EQ(descs[1].Language, nullptr);
    EXPECT_EQ(descs[1].Engine, nullptr);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(descs[2].Language), strings + 6);
    EXPECT_EQ(descs[2].Model, strings + 9);
    EXPECT_EQ(std::memcmp(descs[2].Model, model, 128), 0);
    const uint32_t live = inst.live();
    EXPECT_TRUE(Succeeded(T()->DctFreeSubDcts(dct, descs, n)));
    EXPECT_EQ(inst.live(), live - 1);  // one block, one free
}

TEST_F(EditDct, EmptyResultsAndNullArguments) {
    EXPECT_TRUE(Lookup(u"nothing").empty());
    // Pointer and count start with values that can't be right, so the checks show that an empty
    // list still writes both.
    SubDctDesc* descs = reinterpret_cast<SubDctDesc*>(1);
    uint32_t n = 5;
    EXPECT_TRUE(Succeeded(T()->DctGetSubDcts(dct, &descs, &n)));
    EXPECT_EQ(descs, nullptr);
    EXPECT_EQ(n, 0u);
    // Null with a count of 0 is how an empty result looks, so giving it back must succeed; null
    // with a count of 1 is refused.
    EXPECT_TRUE(Succeeded(T()->DctFreeData(dct, nullptr, 0)));
    EXPECT_TRUE(Succeeded(T()->DctFreeSubDcts(dct, nullptr, 0)));
    EXPECT_EQ(T()->DctFreeData(dct, nullptr, 1), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctFreeSubDcts(dct, nullptr, 1), LEXO_E_NULL_POINTER);
    DctEntry e = Sz("a").get();
    DctEntry* entries;
    uint32_t count;
    EXPECT_EQ(T()->DctAdd(dct, nullptr, &e, 1), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctAdd(dct, W(u"k"), nullptr, 1), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctRemove(dct, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctLookup(dct, nullptr, nullptr, &entries, &count), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctLookup(dct, W(u"k"), nullptr, nullptr, &count), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctLookup(dct, W(u"k"), nullptr, &entries, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctGetInfo(dct, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctFreeInfo(dct, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctSetInfo(dct, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctGetSubDcts(dct, nullptr, &n), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctGetSubDcts(dct, &descs, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(T()->DctWriteBinary(dct, nullptr, nullptr, 0), LEXO_E_NULL_POINTER);
    uint32_t size = 0;
    // Each of these flag values is refused even though the call is otherwise well formed.
    for (uint32_t flags : {3u, 7u, 0xCu, 0xDu}) EXPECT_EQ(T()->DctWriteBinary(dct, nullptr, &size, flags), LEXO_E_INVALID_ARG);
    // None of the calls above may reach the callback, since none of them changes anything.
    EXPECT_TRUE(events.events.empty());
}

TEST_F(EditDct, HeaderInformation) {
    // The numbers passed in are ignored: after one add, DctGetInfo below reports 1 key and 1
    // entry, not 9.
    DctInfo in{u"Name", nullptr, u"Extra", 9, 9, 9};
    ASSERT_TRUE(Succeeded(T()->DctSetInfo(dct, &in)));
    ASSERT_EQ(Add(u"k", Sz("a")), LEXO_OK);
    DctInfo out{};
    ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &out)));
    EXPECT_EQ(std::u16string(out.Name), u"Name");
    EXPECT_EQ(out.Description, nullptr);
    EXPECT_EQ(std::u16string(out.ExtraInfo), u"Extra");
    EXPECT_NE(out.Name, in.Name);  // a copy the caller gives back
    EXPECT_EQ(out.KeyCount, 1u);
    EXPECT_EQ(out.EntryCount, 1u);
    EXPECT_TRUE(Succeeded(T()->DctFreeInfo(dct, &out)));
    // Setting replaces the header as a whole. A null string clears what was there, so Name is gone
    // after this call and not kept.
    DctInfo cleared{nullptr, u"Desc", nullptr, 0, 0, 0};
    ASSERT_TRUE(Succeeded(T()->DctSetInfo(dct, &cleared)));
    ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &out)));
    EXPECT_EQ(out.Name, nullptr);
    EXPECT_EQ(std::u16string(out.Description), u"Desc");
    EXPECT_TRUE(Succeeded(T()->DctFreeInfo(dct, &out)));
}

TEST_F(EditDct, EmptyKeyAndEmptyDataAreEntriesLikeAnyOther) {
    Entry empty;
    // User words in binary form need no terminator. With the default content and representation,
    // empty data would be refused.
    empty.content = LEXO_CONTENT_USERWORDS;
    empty.repr = LEXO_REPR_BINARY;
    ASSERT_EQ(Add(u"", empty), LEXO_OK);
    // One empty string, not an empty list: the key was found and its entry has no bytes.
    EXPECT_EQ(Lookup(u""), (std::vector<std::string>{std::string()}));
}

// Every dictionary slot given a stale, foreign or mistyped handle fails in
// validation and changes nothing.
TEST_F(EditDct, BadHandlesChangeNothing) {
    ASSERT_EQ(Add(u"k", Sz("a")), LEXO_OK);
    SafeHandle closed;
    ASSERT_TRUE(Succeeded(T()->DctOpen(inst, nullptr, 0, nullptr, nullptr, &closed)));
    ASSERT_TRUE(Succeeded(T()->DctClose(closed)));
    int local = 0;
    // A closed handle, the live pointer under two wrong tags, the right tag on a pointer that was
    // never a dictionary, and a null pointer. Neither a good pointer nor a good tag is enough
    // alone.
    const SafeHandle bad[] = {closed, SafeHandle{dct.Pointer, LEXO_TAG_MGR}, SafeHandle{dct.Pointer, LEXO_TAG_ITER},
                              SafeHandle{&local, LEXO_TAG_DCT}, SafeHandle{nullptr, LEXO_TAG_DCT}};
    for (const SafeHandle& h : bad) {
        DctEntry e = Sz("b").get();
        DctEntry* entries = nullptr;
        uint32_t count = 0, result = 0, size = 0;
        DctInfo info{};
        SubDctDesc* descs = nullptr;
        EXPECT_TRUE(Failed(T()->DctAdd(h, W(u"k"), &e, 1)));
        EXPECT_TRUE(Failed(T()->DctRemove(h, W(u"k"))));
        EXPECT_TRUE(Failed(T()->DctLookup(h, W(u"k"), nullptr, &entries, &count)));
        EXPECT_TRUE(Failed(T()->DctFreeData(h, entries, 1)));
        EXPECT_TRUE(Failed(T()->DctGetInfo(h, &info)));
        EXPECT_TRUE(Failed(T()->DctFreeInfo(h, &info)));
        EXPECT_TRUE(Failed(T()->DctSetInfo(h, &info)));
        EXPECT_TRUE(Failed(T()->DctGetSubDcts(h, &descs, &count)));
        EXPECT_TRUE(Failed(T()->DctFreeSubDcts(h, descs, 1)));
        EXPECT_TRUE(Failed(T()->DctGetNotifyResult(h, &result)));
        EXPECT_TRUE(Failed(T()->DctWriteBinary(h, nullptr, &size, 0)));
        EXPECT_TRUE(Failed(T()->DctClose(h)));
    }
    // The live dictionary shares its pointer with two of the bad handles, so this shows that
    // neither an add nor a remove got through.
    EXPECT_EQ(Lookup(u"k").size(), 1u);
    EXPECT_EQ(Info().EntryCount, 1u);
}

// ---- Allocation failures --------------------------------------------------

class EditDctSweep : public ::testing::Test {
protected:
    // A dictionary with two sub-dictionaries and three keys; the sweep
    // checks that it still holds exactly this after every failed run.
    void Fill() {
        ASSERT_TRUE(Succeeded(T()->DctOpen(inst, nullptr, 0, nullptr, nullptr, &dct)));
        // alpha goes into both sub-dictionaries and beta into the first, which makes 2 keys and 3
        // entries. The checks below start from these two numbers.
        Add(u"alpha", Sz("a1"));
        Add(u"alpha", Sz("a2", "en"));
        Add(u"beta", Sz("b1"));
        DctInfo info{u"dict", u"desc", nullptr, 0, 0, 0};
        ASSERT_TRUE(Succeeded(T()->DctSetInfo(dct, &info)));
    }
    void Add(const std::u16string& key, const Entry& e) {
        DctEntry d = e.get();
        ASSERT_EQ(T()->DctAdd(dct, W(key), &d, 1), LEXO_OK);
    }
    size_t Count(const std::u16string& key) {
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        // Every failure counts as 0, so a missing key and a failed lookup look the same to the
        // caller.
        if (Failed(T()->DctLookup(dct, W(key), nullptr, &entries, &count))) return 0;
        T()->DctFreeData(dct, entries, count);
        return count;
    }
    // The counters agree with what a lookup finds.
    void ExpectConsistent(uint32_t keys, uint32_t entries) {
        DctInfo info{};
        ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &info)));
        EXPECT_EQ(info.KeyCount, keys);
        EXPECT_EQ(info.EntryCount, entries);
        EXPECT_EQ(std::u16string(info.Name), u"dict");
        T()->DctFreeInfo(dct, &info);
        // Sums the three keys these tests use. For the filled dictionary that is 2 + 1 + 0 = 3, so
        // a counter that moved without its entry, or the reverse, shows up here.
        EXPECT_EQ(Count(u"alpha") + Count(u"beta") + Count(u"gamma"), entries);
    }
    void Close() {
        EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
        // Clears the handle so that the next run starts from null and a later teardown can tell
        // that nothing is open.
        dct = SafeHandle{};
    }

    TestInstance inst;
    SafeHandle dct{};
};

TEST_F(EditDctSweep, Open) {
    FailureSweep sweep;
    sweep.op = [&] { return T()->DctOpen(inst, nullptr, 0, nullptr, nullptr, &dct); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(dct.Pointer, nullptr);
        }
    };
    sweep.teardown = [&] {
        // A failed open leaves no dictionary, so there is something to close only after a
        // successful run.
        if (dct.Pointer) Close();
    };
    EXPECT_GT(sweep.Run(inst), 0);
}

TEST_F(EditDctSweep, AddIntoNewAndExistingSubDictionaries) {
    static unsigned char model[128] = {1, 2, 3};
    // Variant 0 puts a new key into the first sub-dictionary, variant 1 into the "en" one, and
    // variant 2 needs a new sub-dictionary because its model, engine and language match neither.
    for (int variant = 0; variant < 3; ++variant) {
        Entry e = Sz("g");
        if (variant == 1) e = Sz("g2", "en");       // existing sub-dictionary, new key
        if (variant == 2) e.model = model, e.engine = "x", e.language = "y";  // new sub-dictionary
        FailureSweep sweep;
        sweep.setup = [&] { Fill(); };
        sweep.op = [&] {
            DctEntry d = e.get();
            return T()->DctAdd(dct, W(u"gamma"), &d, 1);
        };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                // A failed add must leave the totals Fill produced. A successful one brings one
                // key and one entry more, 3 and 4.
                ExpectConsistent(2, 3);
                SubDctDesc* descs = nullptr;
                uint32_t n = 0;
                ASSERT_TRUE(Succeeded(T()->DctGetSubDcts(dct, &descs, &n)));
                EXPECT_EQ(n, 2u);  // no empty sub-dictionary left behind
                T()->DctFreeSubDcts(dct, descs, n);
            } else {
                ExpectConsistent(3, 4);
            }
        };
        sweep.teardown = [&] { Close(); };
        sweep.Run(inst);
    }
}

TEST_F(EditDctSweep, LookupGetInfoGetSubDcts) {
    FailureSweep lookup;
    lookup.setup = [&] { Fill(); };
    // The result is given back inside the operation, so a run leaves only the dictionary itself
    // behind. On failure the outputs must be empty, as nothing could be freed then.
    lookup.op = [&] {
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        ResultCode rc = T()->DctLookup(dct, W(u"alpha"), nullptr, &entries, &count);
        if (Failed(rc)) {
            EXPECT_EQ(entries, nullptr);
            EXPECT_EQ(count, 0u);
        } else {
            EXPECT_EQ(count, 2u);
            T()->DctFreeData(dct, entries, count);
        }
        return rc;
    };
    // A lookup only reads, so the same totals are expected whether it succeeded or not.
    lookup.check = [&](ResultCode) { ExpectConsistent(2, 3); };
    lookup.teardown = [&] { Close(); };
    EXPECT_GT(lookup.Run(inst), 0);

    FailureSweep info;
    info.setup = [&] { Fill(); };
    info.op = [&] {
        DctInfo i{};
        ResultCode rc = T()->DctGetInfo(dct, &i);
        // Only a successful call hands out strings; after a failure there is nothing here to give
        // back.
        if (Succeeded(rc)) T()->DctFreeInfo(dct, &i);
        return rc;
    };
    info.check = [&](ResultCode) { ExpectConsistent(2, 3); };
    info.teardown = [&] { Close(); };
    EXPECT_GT(info.Run(inst), 0);

    FailureSweep subs;
    subs.setup = [&] { Fill(); };
    subs.op = [&] {
        SubDctDesc* descs = nullptr;
        uint32_t n = 0;
        ResultCode rc = T()->DctGetSubDcts(dct, &descs, &n);
        // Descriptors and their strings share one block, so this single call returns everything
        // the list took.
        if (Succeeded(rc)) T()->DctFreeSubDcts(dct, descs, n);
        return rc;
    };
    subs.check = [&](ResultCode) { ExpectConsistent(2, 3); };
    subs.teardown = [&] { Close(); };
    EXPECT_GT(subs.Run(inst), 0);
}

TEST_F(EditDctSweep, SetInfoKeepsTheOldStringsOnFailure) {
    FailureSweep sweep;
    sweep.setup = [&] { Fill(); };
    sweep.op = [&] {
        DctInfo next{u"new name", u"new desc", u"extra", 0, 0, 0};
        return T()->DctSetInfo(dct, &next);
    };
    sweep.check = [&](ResultCode rc) {
        DctInfo info{};
        ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &info)));
        // A failure while copying a later string must leave the old name as well; the new one may
        // appear only when the whole call succeeds.
        EXPECT_EQ(std::u16string(info.Name), Failed(rc) ? u"dict" : u"new name");
        T()->DctFreeInfo(dct, &info);
    };
    sweep.teardown = [&] { Close(); };
    EXPECT_GT(sweep.Run(inst), 0);
}

TEST_F(EditDctSweep, Remove) {
    FailureSweep sweep;
    sweep.setup = [&] { Fill(); };
    sweep.op = [&] { return T()->DctRemove(dct, W(u"alpha")); };
    sweep.check = [&](ResultCode rc) {
        DctInfo info{};
        ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &info)));
        // Holds after either outcome: alpha and beta give 2 + 1 = 3 if the remove failed, and 0 +
        // 1 = 1 if it succeeded.
        EXPECT_EQ(info.EntryCount, Count(u"alpha") + Count(u"beta"));
        // The fixed 1 is beta, which the remove doesn't touch; alpha counts as one key however
        // many entries it has.
        EXPECT_EQ(info.KeyCount, (Count(u"alpha") ? 1u : 0u) + 1u);
        if (Succeeded(rc)) {
            EXPECT_EQ(Count(u"alpha"), 0u);
        }
        T()->DctFreeInfo(dct, &info);
    };
    sweep.teardown = [&] { Close(); };
    sweep.Run(inst);
}

}  // namespace
