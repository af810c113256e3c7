// Iterators over editable dictionaries through the table: walk order, the
// new-sub-dictionary flag, partial gets, reset and end, the refusals an open
// iterator causes, bad handles and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "dictionary/dct.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

// Reads the counter from the dictionary's own record, so a test can tell whether a failed open or
// a close left the count wrong.
uint32_t IterCount(SafeHandle dct) { return DctRecord(dct)->IterCount; }

// One key as the walk hands it out.
struct Step {
    std::string Key;
    std::vector<std::string> Texts;
    // 1 on the first key of a sub-dictionary and 0 on the others, kept as the raw number so that
    // the comparison also catches any other value.
    uint32_t NewSubDct;
    bool operator==(const Step&) const = default;
};

// googletest picks this up to print steps in failure messages, for example {a new: 'a1'}.
std::ostream& operator<<(std::ostream& os, const Step& s) {
    os << "{" << s.Key << (s.NewSubDct ? " new" : "") << ":";
    for (const std::string& t : s.Texts) os << " '" << t << "'";
    return os << "}";
}

// Asks for all four outputs at once, which matters because the first get on a key decides what
// later gets can return. The key and texts are copied into strings, so a Step stays usable after
// the iterator moves or closes. On failure *step is left alone.
ResultCode GetStep(SafeHandle iter, Step* step) {
    const LexoWChar* key = nullptr;
    const DctEntry* entries = nullptr;
    uint32_t count = 0, newSub = 0;
    ResultCode rc = Table()->DctIterGet(iter, &key, &entries, &count, &newSub);
    if (Failed(rc)) return rc;
    *step = Step{Narrow(key), Texts(entries, count), newSub};
    return rc;
}

// Gets and steps from where the iterator stands to its end.
std::vector<Step> WalkRest(SafeHandle iter) {
    std::vector<Step> out;
    for (;;) {
        // The end is asked for before each get, since a get at the end is an error and not an
        // empty result.
        uint32_t ended = 0;
        EXPECT_EQ(Table()->DctIterAtEnd(iter, &ended), LEXO_OK);
        if (ended) break;
        Step s;
        EXPECT_EQ(GetStep(iter, &s), LEXO_OK);
        out.push_back(s);
        EXPECT_EQ(Table()->DctIterNext(iter), LEXO_OK);
        // Keeps a walk that never reports its end from hanging the test; the tests here use far
        // fewer keys.
        if (out.size() > 10000) break;
    }
    return out;
}

// Opens and closes an iterator of its own, so the dictionary accepts changes again once this
// returns, provided no other iterator is open.
std::vector<Step> Walk(HostInstance inst, SafeHandle dct) {
    SafeHandle iter{};
    EXPECT_EQ(Table()->DctIterOpen(inst, dct, &iter), LEXO_OK);
    std::vector<Step> out = WalkRest(iter);
    EXPECT_EQ(Table()->DctIterClose(iter), LEXO_OK);
    return out;
}

// Holds one dictionary and the iterators opened on it through Open(). A test that opens an
// iterator directly through the table must also close it, before TearDown closes the dictionary.
class DctIterTest : public ::testing::Test {
protected:
    void SetUp() override { dct = OpenDct(inst); }
    void TearDown() override {
        // Iterators go first: the dictionary refuses to close while one is open.
        for (SafeHandle it : iters) {
            EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
        }
        EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
    }
    SafeHandle Open() {
        SafeHandle it{};
        EXPECT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
        iters.push_back(it);
        return it;
    }
    void Close(SafeHandle it) {
        EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
        // Forgetting the handle keeps TearDown from closing it a second time. The pointer alone
        // identifies it, as two open iterators cannot share one.
        iters.erase(std::remove_if(iters.begin(), iters.end(), [&](SafeHandle h) { return h.Pointer == it.Pointer; }),
                    iters.end());
    }

    TestInstance inst;
    SafeHandle dct{};
    std::vector<SafeHandle> iters;
};

TEST_F(DctIterTest, AnEmptyDictionaryIsAtItsEndAtOnce) {
    // Also one whose only sub-dictionary lost its last key.
    for (bool withEmptySubDct : {false, true}) {
        SCOPED_TRACE(withEmptySubDct);
        if (withEmptySubDct) {
            // The add is accepted in the second round only because the first round closed its
            // iterator at the end of the loop body.
            ASSERT_EQ(AddText(dct, u"gone", "x"), LEXO_OK);
            ASSERT_EQ(Table()->DctRemove(dct, u"gone"), LEXO_OK);
        }
        SafeHandle it = Open();
        uint32_t ended = 7;
        ASSERT_EQ(Table()->DctIterAtEnd(it, &ended), LEXO_OK);
        EXPECT_EQ(ended, 1u);
        const LexoWChar* key = u"junk";
        uint32_t count = 5;
        EXPECT_EQ(Table()->DctIterGet(it, &key, nullptr, &count, nullptr), LEXO_E_ITER_ENDED);
        EXPECT_EQ(key, nullptr) << "outputs cleared first";
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(Table()->DctIterNext(it), LEXO_E_ITER_ENDED);
        // Reset succeeds even with no key to stand on, and the iterator is then at its end again.
        EXPECT_EQ(Table()->DctIterReset(it), LEXO_OK);
        ASSERT_EQ(Table()->DctIterAtEnd(it, &ended), LEXO_OK);
        EXPECT_EQ(ended, 1u);
        EXPECT_EQ(Table()->DctIterAtEnd(it, nullptr), LEXO_E_NULL_POINTER);
        Close(it);
    }
}

TEST_F(DctIterTest, WalksSubDictionariesInOrderAndKeysAscending) {
    // Keys into the first sub-dictionary in descending order; the smaller
    // one also into a second sub-dictionary; a third one emptied again.
    ASSERT_EQ(AddText(dct, u"b", "b1"), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"a", "a1"), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"gone", "g", 0, "xx"), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"a", "a2", 5), LEXO_OK);
    ASSERT_EQ(Table()->DctRemove(dct, u"gone"), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"z", "z4", 9), LEXO_OK);
    // Key a appears twice because the walk goes through one sub-dictionary after the other and
    // does not merge equal keys. The sub-dictionary that held gone is passed over without a step,
    // so z directly follows the second a and still carries the flag.
    const std::vector<Step> expected = {
        {"a", {"a1"}, 1}, {"b", {"b1"}, 0}, {"a", {"a2"}, 1}, {"z", {"z4"}, 1},
    };
    EXPECT_EQ(Walk(inst, dct), expected);
}

TEST_F(DctIterTest, AnEmptyFirstSubDictionaryIsSkipped) {
    ASSERT_EQ(AddText(dct, u"gone", "g", 1), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"y", "y", 2), LEXO_OK);
    ASSERT_EQ(Table()->DctRemove(dct, u"gone"), LEXO_OK);
    // The flag belongs to the first key handed out, so skipping the empty sub-dictionary must not
    // lose it: y still reports 1.
    EXPECT_EQ(Walk(inst, dct), (std::vector<Step>{{"y", {"y"}, 1}}));
}

TEST_F(DctIterTest, ManyKeysComeOutSortedWithAllTheirEntries) {
    std::vector<std::string> keys;
    uint32_t seed = 12345;
    for (int i = 0; i < 600; ++i) {
        // A generator with a fixed seed gives the same scattered insertion order on each run; the
        // unsigned arithmetic wraps by definition.
        seed = seed * 1103515245u + 12345u;
        // The index at the end keeps keys distinct even when two seeds agree modulo 100000.
        std::string k = "k" + std::to_string(seed % 100000) + "-" + std::to_string(i);
        ASSERT_EQ(AddText(dct, U16(k), k + "/1"), LEXO_OK);
        // Indexes 0, 7, ... 595 get a second entry, 86 of them, so the 600 keys hold 686 entries
        // in all.
        if (i % 7 == 0) {
            ASSERT_EQ(AddText(dct, U16(k), k + "/2"), LEXO_OK);
        }
        keys.push_back(k);
    }
    // Byte order and 16-bit unit order agree here because the keys are plain ASCII.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<Step> steps = Walk(inst, dct);
    ASSERT_EQ(steps.size(), keys.size());
    uint32_t entries = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].Key, keys[i]);
        // All entries share the same attributes and so one sub-dictionary, which leaves the flag
        // to the very first key.
        EXPECT_EQ(steps[i].NewSubDct, i == 0 ? 1u : 0u);
        ASSERT_FALSE(steps[i].Texts.empty());
        for (size_t j = 0; j < steps[i].Texts.size(); ++j)
            EXPECT_EQ(steps[i].Texts[j], keys[i] + "/" + std::to_string(j + 1));
        entries += static_cast<uint32_t>(steps[i].Texts.size());
    }
    // Compares the sum over the walk with the dictionary's own count, so an entry that was dropped
    // or handed out twice is noticed.
    EXPECT_EQ(entries, DctCounts(dct).Entries);
}

TEST_F(DctIterTest, AKeyWithThreeEntriesComesOutInInsertionOrderWithItsAttributes) {
    TextEntry t[3] = {{"one", 4, "en", "eng"}, {"two", 4, "en", "eng"}, {"three", 4, "en", "eng"}};
    DctEntry e[3] = {t[0].Descriptor(), t[1].Descriptor(), t[2].Descriptor()};
    ASSERT_EQ(Table()->DctAdd(dct, u"k", e, 3), LEXO_OK);
    SafeHandle it = Open();
    const LexoWChar* key = nullptr;
    const DctEntry* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Table()->DctIterGet(it, &key, &entries, &count, nullptr), LEXO_OK);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(Narrow(key), "k");
    EXPECT_EQ(Texts(entries, count), (std::vector<std::string>{"one", "two", "three"}));
    for (uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(entries[i].Content, LEXO_CONTENT_ORTHOGRAPHIC);
        EXPECT_EQ(entries[i].Representation, LEXO_REPR_SZ_STRING);
        EXPECT_EQ(entries[i].Pos, 4);
        EXPECT_STREQ(entries[i].Language, "en");
        EXPECT_STREQ(entries[i].Engine, "eng");
        // An attribute that was not given comes back as a null pointer, not as an empty string.
        EXPECT_EQ(entries[i].Model, nullptr);
    }
}

// The first get after a positioning reads the key; later gets on it hand
// out what that read produced, so what it did not ask for stays null.
TEST_F(DctIterTest, PartialGetsKeepWhatTheFirstGetRead) {
    TextEntry t[3] = {{"one"}, {"two"}, {"three"}};
    DctEntry e[3] = {t[0].Descriptor(), t[1].Descriptor(), t[2].Descriptor()};
    ASSERT_EQ(Table()->DctAdd(dct, u"k", e, 3), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"m", "m"), LEXO_OK);
    SafeHandle it = Open();
    const LexoWChar* key = u"junk";
    // Starts as a non-null pointer, so the null expected later proves that the get wrote it.
    const DctEntry* entries = e;
    uint32_t count = 0, newSub = 9;

    // This is the first get on k and it asks for the count alone. It fixes what the iterator holds
    // for k: the count is 3, while key and entries stay null for the fuller get that follows.
    ASSERT_EQ(Table()->DctIterGet(it, nullptr, nullptr, &count, nullptr), LEXO_OK);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(Table()->DctIterGet(it, &key, &entries, &count, &newSub), LEXO_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(newSub, 0u) << "reported by the first get only, even when it did not ask";

    // Moving to another key makes the following get a first get again, so the key can be read this
    // time.
    ASSERT_EQ(Table()->DctIterNext(it), LEXO_OK);
    ASSERT_EQ(Table()->DctIterGet(it, &key, nullptr, nullptr, nullptr), LEXO_OK);
    EXPECT_EQ(Narrow(key), "m");
    const LexoWChar* again = nullptr;
    ASSERT_EQ(Table()->DctIterGet(it, &again, &entries, &count, &newSub), LEXO_OK);
    EXPECT_EQ(again, key) << "the same copy";
    EXPECT_EQ(entries, nullptr);
    // The count is available although the first get on m did not ask for it, unlike the entries.
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(newSub, 0u);

    // Reset reads afresh with what the next get asks for.
    ASSERT_EQ(Table()->DctIterReset(it), LEXO_OK);
    // After the reset k is unread once more, so its key, entries and flag all come back, including
    // the flag that the count-only get had used up.
    Step s;
    ASSERT_EQ(GetStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, (Step{"k", {"one", "two", "three"}, 1}));
}

TEST_F(DctIterTest, NextPastTheLastKeyEndsAndResetStartsOver) {
    ASSERT_EQ(AddText(dct, u"a", "a"), LEXO_OK);
    // The different attribute puts b in a second sub-dictionary, so the steps below cross from one
    // to the other and both keys carry the flag.
    ASSERT_EQ(AddText(dct, u"b", "b", 1), LEXO_OK);
    SafeHandle it = Open();
    Step s;
    ASSERT_EQ(GetStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, (Step{"a", {"a"}, 1}));
    // The reset also restores the flag, which the get before it had already reported.
    ASSERT_EQ(Table()->DctIterReset(it), LEXO_OK) << "get, reset, get";
    ASSERT_EQ(GetStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, (Step{"a", {"a"}, 1}));

    ASSERT_EQ(Table()->DctIterNext(it), LEXO_OK);
    ASSERT_EQ(Table()->DctIterNext(it), LEXO_OK) << "passing the last key is no error";
    uint32_t ended = 0;
    ASSERT_EQ(Table()->DctIterAtEnd(it, &ended), LEXO_OK);
    EXPECT_EQ(ended, 1u);
    // The step that reaches the end succeeds, and only a further step from there is refused. A
    // loop can therefore ignore the end when stepping and ask for it separately.
    EXPECT_EQ(Table()->DctIterNext(it), LEXO_E_ITER_ENDED);
    EXPECT_EQ(GetStep(it, &s), LEXO_E_ITER_ENDED);

    ASSERT_EQ(Table()->DctIterReset(it), LEXO_OK);
    ASSERT_EQ(Table()->DctIterAtEnd(it, &ended), LEXO_OK);
    EXPECT_EQ(ended, 0u);
    // Starting over works from the ended state too, and gives the complete walk with both flags.
    EXPECT_EQ(WalkRest(it), (std::vector<Step>{{"a", {"a"}, 1}, {"b", {"b"}, 1}}));
}

TEST_F(DctIterTest, SeveralIteratorsWalkIndependently) {
    for (const char* k : {"a", "b", "c"}) {
        ASSERT_EQ(AddText(dct, U16(k), k), LEXO_OK);
    }
    SafeHandle one = Open(), two = Open();
    EXPECT_EQ(IterCount(dct), 2u);
    // One iterator moves to c while the other has not been read at all; the other still has to
    // deliver a, so position and buffers cannot live in the dictionary.
    ASSERT_EQ(Table()->DctIterNext(one), LEXO_OK);
    ASSERT_EQ(Table()->DctIterNext(one), LEXO_OK);
    Step s;
    ASSERT_EQ(GetStep(two, &s), LEXO_OK);
    EXPECT_EQ(s.Key, "a");
    ASSERT_EQ(GetStep(one, &s), LEXO_OK);
    EXPECT_EQ(s.Key, "c");
}

// While an iterator is open the dictionary refuses changes and close, and
// still answers everything that reads or only touches the header.
TEST_F(DctIterTest, AnOpenIteratorRefusesChangesAndClose) {
    ASSERT_EQ(AddText(dct, u"k", "v"), LEXO_OK);
    // Two iterators show that the refusal depends on a count: closing the first lowers it from 2
    // to 1, and the second round must see the same refusals.
    const SafeHandle opened[2] = {Open(), Open()};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(AddText(dct, u"new", "n"), LEXO_E_ITER_OPEN);
        // Adding to a key that already exists is refused like adding a new one, as it would change
        // the entries an iterator is walking.
        EXPECT_EQ(AddText(dct, u"k", "more"), LEXO_E_ITER_OPEN);
        EXPECT_EQ(Table()->DctRemove(dct, u"k"), LEXO_E_ITER_OPEN);
        EXPECT_EQ(Table()->DctClose(dct), LEXO_E_ITER_OPEN);
        EXPECT_EQ(LookupTexts(dct, u"k"), std::vector<std::string>{"v"});
        DctInfo info{};
        info.Name = u"renamed";
        EXPECT_EQ(Table()->DctSetInfo(dct, &info), LEXO_OK);
        SubDctDesc* descs = nullptr;
        uint32_t n = 0;
        ASSERT_EQ(Table()->DctGetSubDcts(dct, &descs, &n), LEXO_OK);
        EXPECT_EQ(n, 1u);
        EXPECT_EQ(Table()->DctFreeSubDcts(dct, descs, n), LEXO_OK);
        EXPECT_EQ(DctCounts(dct).Keys, 1u) << "the refused add changed nothing";
        Close(opened[round]);  // after the first round one is still open
    }
    // With the count back at 0 the same add and remove that were refused above go through.
    EXPECT_EQ(IterCount(dct), 0u);
    EXPECT_EQ(AddText(dct, u"new", "n"), LEXO_OK);
    EXPECT_EQ(Table()->DctRemove(dct, u"k"), LEXO_OK);
    EXPECT_EQ(DctCounts(dct).Keys, 1u);
}

// An iterator keeps its buffers in the heap of its own instance.
TEST_F(DctIterTest, BuffersComeFromTheIteratorsInstance) {
    ASSERT_EQ(AddText(dct, u"k", "v", 0, "en"), LEXO_OK);
    TestInstance other;
    SafeHandle it{};
    // Opened directly and not through Open(), which would use the dictionary's instance. It has to
    // be closed in the test, because other is gone before TearDown runs.
    ASSERT_EQ(Table()->DctIterOpen(other, dct, &it), LEXO_OK);
    const uint32_t dctBlocks = inst.live();
    const uint32_t iterBlocks = other.live();
    Step s;
    ASSERT_EQ(GetStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, (Step{"k", {"v"}, 1}));
    // Reading a key leaves the dictionary's instance with as many blocks as before and adds blocks
    // to the iterator's own.
    EXPECT_EQ(inst.live(), dctBlocks);
    EXPECT_GT(other.live(), iterBlocks);
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
    // Closing gives back the iterator together with its buffers, so nothing remains in an instance
    // that served only this iterator.
    EXPECT_EQ(other.live(), 0u);
}

// Passing two bad arguments at once shows the order of the checks: the instance first, then the
// out-handle, then the dictionary.
TEST_F(DctIterTest, OpenChecksItsArguments) {
    SafeHandle it{&inst, 42};
    EXPECT_EQ(Table()->DctIterOpen(inst, dct, nullptr), LEXO_E_NULL_POINTER);

    // An instance opened and closed again gives a handle that was once real, not merely a zeroed
    // one.
    HostInstance closed{};
    ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&closed)));
    ASSERT_TRUE(Succeeded(svcbase_InstanceClose(closed)));
    EXPECT_EQ(Table()->DctIterOpen(closed, dct, &it), SVCBASE_E_INVALID_INSTANCE);
    EXPECT_EQ(it.Tag, 42u) << "not written";
    // A bad resource context is reported before a null out-handle.
    EXPECT_EQ(Table()->DctIterOpen(closed, dct, nullptr), SVCBASE_E_INVALID_INSTANCE);
    // A null out-handle before a bad dictionary handle.
    EXPECT_EQ(Table()->DctIterOpen(inst, SafeHandle{}, nullptr), LEXO_E_NULL_POINTER);
    // A refused open must not raise the count, or the dictionary could no longer be closed in
    // TearDown.
    EXPECT_EQ(IterCount(dct), 0u);
}

// Every iterator slot given a handle that is not a live iterator fails in
// validation, and the iterator and the dictionary stay as they were.
TEST_F(DctIterTest, BadHandlesFailInValidationAndChangeNothing) {
    ASSERT_EQ(AddText(dct, u"a", "a"), LEXO_OK);
    ASSERT_EQ(AddText(dct, u"b", "b"), LEXO_OK);
    SafeHandle mgr{};
    ASSERT_EQ(Table()->DctMgrOpen(inst, &mgr), LEXO_OK);
    SafeHandle it = Open();
    Step s;
    ASSERT_EQ(GetStep(it, &s), LEXO_OK);
    // Leaves the iterator on b with b still unread. The final walk then shows whether a bad call
    // moved it: a reset would bring a back, and a step would leave nothing.
    ASSERT_EQ(Table()->DctIterNext(it), LEXO_OK);
    SafeHandle dead{};
    // Opened through the table and not through Open(), so that TearDown does not close this dead
    // handle again.
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &dead), LEXO_OK);
    ASSERT_EQ(Table()->DctIterClose(dead), LEXO_OK);
    SafeHandle deadDct = OpenDct(inst);
    ASSERT_EQ(Table()->DctClose(deadDct), LEXO_OK);
    int local = 0;

    // Pointer and tag are made wrong separately: some handles name a real object of another kind,
    // one pairs the live iterator's pointer with a foreign tag, and one points at a stack
    // variable.
    const BadHandle bad[] = {
        {"closed iterator", dead},
        {"dictionary handle", dct},
        {"manager handle", mgr},
        {"iterator pointer with a dictionary tag", {it.Pointer, LEXO_TAG_DCT}},
        {"no heap block", {&local, LEXO_TAG_ITER}},
        {"null handle", {nullptr, 0}},
    };
    for (const BadHandle& b : bad) {
        SCOPED_TRACE(b.Name);
        uint32_t ended = 5, count = 5;
        const LexoWChar* key = u"junk";
        // For the entry that carries the live iterator's pointer, a close that ignored the tag
        // would release the iterator used at the end of the test.
        EXPECT_TRUE(Failed(Table()->DctIterClose(b.Handle)));
        EXPECT_TRUE(Failed(Table()->DctIterAtEnd(b.Handle, &ended)));
        EXPECT_EQ(ended, 5u);
        // This differs from a valid iterator at its end, where the outputs are cleared before the
        // error is returned.
        EXPECT_TRUE(Failed(Table()->DctIterGet(b.Handle, &key, nullptr, &count, nullptr)));
        EXPECT_EQ(count, 5u) << "outputs untouched";
        EXPECT_TRUE(Failed(Table()->DctIterNext(b.Handle)));
        EXPECT_TRUE(Failed(Table()->DctIterReset(b.Handle)));
        ResultCode rc = Table()->DctIterAtEnd(b.Handle, nullptr);
        EXPECT_TRUE(Failed(rc));
        EXPECT_NE(rc, LEXO_E_NULL_POINTER) << "validation comes first";
    }
    const BadHandle badDcts[] = {
        {"closed dictionary", deadDct},
        {"manager handle", mgr},
        {"iterator handle", it},
        {"dictionary pointer with an iterator tag", {dct.Pointer, LEXO_TAG_ITER}},
        {"no heap block", {&local, LEXO_TAG_DCT}},
    };
    for (const BadHandle& b : badDcts) {
        SCOPED_TRACE(b.Name);
        SafeHandle out{&local, 17};
        EXPECT_TRUE(Failed(Table()->DctIterOpen(inst, b.Handle, &out)));
        EXPECT_EQ(out.Tag, 17u) << "out-handle not written";
    }

    // Only the live iterator is counted; neither the closed one nor the failed calls left a trace.
    EXPECT_EQ(IterCount(dct), 1u);
    EXPECT_EQ(WalkRest(it), (std::vector<Step>{{"b", {"b"}, 0}})) << "still on its key";
    ASSERT_EQ(Table()->DctMgrClose(mgr), LEXO_OK);
}

// ---- Allocation failures -------------------------------------------------

// A dictionary whose walk needs allocations at every kind of step: several
// sub-dictionaries (a walk starts on each), keys with several entries and
// attributes (one copy block each, plus the data and the array).
class DctIterSweep : public DctIterTest {
protected:
    void SetUp() override {
        DctIterTest::SetUp();
        for (int i = 0; i < 5; ++i) {
            // Keys go in from e down to a, the reverse of the order in which the walk delivers
            // them.
            std::string k = std::string(1, static_cast<char>('e' - i));
            ASSERT_EQ(AddText(dct, U16(k), k + "1", 0, "en"), LEXO_OK);
            ASSERT_EQ(AddText(dct, U16(k), k + "2", 0, "en"), LEXO_OK);
        }
        ASSERT_EQ(AddText(dct, u"x", "x1", 1), LEXO_OK);
        ASSERT_EQ(AddText(dct, u"y", "y1", 1), LEXO_OK);
        ASSERT_EQ(AddText(dct, u"b", "b3", 2, "de"), LEXO_OK);
        // Recorded while the heap still works, as the reference for the sweeps. Five keys a to e,
        // then x and y, then b again in its own sub-dictionary make 8 steps.
        expected = Walk(inst, dct);
        ASSERT_EQ(expected.size(), 8u);
    }
    // Nothing of the dictionary changed, and no iterator is counted but the
    // ones the test holds.
    void ExpectDictionaryIntact(uint32_t openIters) {
        EXPECT_EQ(IterCount(dct), openIters);
        // Fewer than the 8 steps of the walk, because b is one key here although it sits in two
        // sub-dictionaries. The entries are 5 * 2 + 2 + 1 = 13.
        EXPECT_EQ(DctCounts(dct).Keys, 7u);
        EXPECT_EQ(DctCounts(dct).Entries, 13u);
        // The lookup gathers b from both sub-dictionaries, so it also shows that they are still
        // linked to the key.
        EXPECT_EQ(LookupTexts(dct, u"b"), (std::vector<std::string>{"b1", "b2", "b3"}));
    }
    std::vector<Step> expected;
};

TEST_F(DctIterSweep, Open) {
    SafeHandle it{};
    FailureSweep sweep;
    sweep.op = [&] { return Table()->DctIterOpen(inst, dct, &it); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            // A failed open must leave no handle behind, because teardown closes whatever has a
            // non-null pointer.
            EXPECT_EQ(it.Pointer, nullptr);
            ExpectDictionaryIntact(0);
            return;
        }
        EXPECT_EQ(WalkRest(it), expected);
    };
    sweep.teardown = [&] {
        if (it.Pointer != nullptr) {
            EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
        }
        // Clears the handle so that the next run neither checks nor closes the one from this run.
        it = SafeHandle{};
    };
    // At least one run has to fail, otherwise the failure branch of the check was never entered.
    EXPECT_GE(sweep.Run(inst), 1);
}

// Opens an iterator and walks it to key position p, reading each key on
// the way, and the one at p too when read is set.
SafeHandle OpenAt(HostInstance inst, SafeHandle dct, size_t p, bool read) {
    SafeHandle it{};
    EXPECT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
    Step s;
    for (size_t i = 0; i < p; ++i) {
        EXPECT_EQ(GetStep(it, &s), LEXO_OK);
        EXPECT_EQ(Table()->DctIterNext(it), LEXO_OK);
    }
    // Without this read the iterator stands on p unread, so the next get is a first get and has to
    // allocate.
    if (read) {
        EXPECT_EQ(GetStep(it, &s), LEXO_OK);
    }
    return it;
}

// A position at or past the end gives an empty list. That happens for a next from the last key: p
// = 7 asks for position 8 of 8 steps.
std::vector<Step> From(const std::vector<Step>& steps, size_t p) {
    return std::vector<Step>(steps.begin() + static_cast<std::ptrdiff_t>(std::min(p, steps.size())), steps.end());
}

// Per position and per step that can allocate: a failing run returns the
// failure and leaves the iterator where a retry goes on without losing or
// repeating a key, and a read cut short is read again in full.
TEST_F(DctIterSweep, GetNextAndResetAtEveryPosition) {
    struct Case {
        const char* Name;
        // False for get, since a key that has been read is handed out from the iterator's buffers
        // and the operation would have nothing to allocate.
        bool ReadFirst;
        std::function<ResultCode(SafeHandle)> Op;
        // Run after a failure, with the heap working again.
        std::function<void(SafeHandle)> Retry;
        // Where the walk goes on after that, for a failure at position p.
        std::function<std::vector<Step>(size_t)> After;
    };
    const auto get = [](SafeHandle it) {
        Step s;
        return GetStep(it, &s);
    };
    const auto next = [](SafeHandle it) { return Table()->DctIterNext(it); };
    const auto reset = [](SafeHandle it) { return Table()->DctIterReset(it); };
    const auto none = [](SafeHandle) {};
    // A failed next expects the same continuation with and without a retry. At p = 2 both go on
    // with From(expected, 3): the step stays pending, and whichever call comes next completes it
    // instead of taking another. A failed reset likewise leads back to the first key either way.
    const Case cases[] = {
        {"get", false, get, none, [&](size_t p) { return From(expected, p); }},
        {"next", true, next, none, [&](size_t p) { return From(expected, p + 1); }},
        // A next retried after its failure goes one key on, not two.
        {"next retried", true, next, [](SafeHandle it) { EXPECT_EQ(Table()->DctIterNext(it), LEXO_OK); },
         [&](size_t p) { return From(expected, p + 1); }},
        {"reset", true, reset, none, [&](size_t) { return expected; }},
        {"reset retried", true, reset, [](SafeHandle it) { EXPECT_EQ(Table()->DctIterReset(it), LEXO_OK); },
         [&](size_t) { return expected; }},
    };
    for (const Case& c : cases) {
        int failures = 0;
        for (size_t p = 0; p < expected.size(); ++p) {
            SCOPED_TRACE(std::string(c.Name) + " at " + std::to_string(p));
            SafeHandle it{};
            FailureSweep sweep;
            // Each run gets a fresh iterator at p, so a failure in one run cannot influence the
            // next.
            sweep.setup = [&] { it = OpenAt(inst, dct, p, c.ReadFirst); };
            sweep.op = [&] { return c.Op(it); };
            sweep.check = [&](ResultCode rc) {
                if (Failed(rc)) {
                    EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                    c.Retry(it);
                    // The walk comes before the dictionary check and leaves the iterator open at
                    // its end, which is why one open iterator is expected afterwards.
                    EXPECT_EQ(WalkRest(it), c.After(p));
                    ExpectDictionaryIntact(1);
                }
            };
            sweep.teardown = [&] { EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK); };
            const int failed = sweep.Run(inst);
            // Stops at the first position that went wrong, as the remaining ones would mostly
            // repeat the same messages.
            if (HasFailure()) return;
            // Every read allocates; steps only where a walk starts.
            if (std::string(c.Name) == "get") {
                EXPECT_GE(failed, 1);
            }
            // A next allocates where it enters another sub-dictionary, which happens from p = 4 (e
            // to x) and p = 6 (y to b). Other positions may add 0, so for steps the sum is checked
            // and not each position.
            failures += failed;
        }
        EXPECT_GE(failures, 1) << c.Name;
    }
}

// A whole walk, from open to close, with the k-th allocation failing.
TEST_F(DctIterSweep, WholeWalk) {
    SafeHandle it{};
    std::vector<Step> seen;
    FailureSweep sweep;
    // Both variables outlive a run, so they are cleared here; otherwise seen would still hold the
    // keys of the run before.
    sweep.setup = [&] {
        it = SafeHandle{};
        seen.clear();
    };
    sweep.op = [&]() -> ResultCode {
        ResultCode rc = Table()->DctIterOpen(inst, dct, &it);
        if (Failed(rc)) return rc;
        for (;;) {
            uint32_t ended = 0;
            rc = Table()->DctIterAtEnd(it, &ended);
            // Reaching the end leaves rc at success, so the test after the loop separates a
            // finished walk from one cut short.
            if (Failed(rc) || ended) break;
            Step s;
            rc = GetStep(it, &s);
            if (Failed(rc)) break;
            seen.push_back(s);
            rc = Table()->DctIterNext(it);
            if (Failed(rc)) break;
        }
        if (Failed(rc)) return rc;
        SafeHandle done = it;
        // The handle is cleared before the close, so teardown closes the iterator only for runs
        // that stopped on the way.
        it = SafeHandle{};
        return Table()->DctIterClose(done);
    };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
        }
        if (Succeeded(rc)) {
            // A run that reports success must have seen the whole walk; a failure that was
            // swallowed would show up here as a missing key or text.
            EXPECT_EQ(seen, expected);
        }
    };
    sweep.teardown = [&] {
        if (it.Pointer != nullptr) {
            EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
        }
        // Runs after the iterator is closed, hence the count of 0. The extra walk shows that a new
        // iterator still gets everything after the failure.
        ExpectDictionaryIntact(0);
        EXPECT_EQ(Walk(inst, dct), expected);
    };
    EXPECT_GE(sweep.Run(inst), 1);
}

// Close and at-end allocate nothing: they succeed with the heap failing.
TEST_F(DctIterSweep, CloseAndAtEndNeedNoMemory) {
    // Taken before the iterator exists, so it counts what the dictionary and the fixture hold.
    const uint32_t before = inst.live();
    // The key at position 2 has been read, so the iterator owns copies that the close has to
    // release.
    SafeHandle it = OpenAt(inst, dct, 2, true);
    svcbase_HeapFailAfter(inst, 0, 1);
    uint32_t ended = 5;
    EXPECT_EQ(Table()->DctIterAtEnd(it, &ended), LEXO_OK);
    EXPECT_EQ(ended, 0u);
    EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
    // The heap must work again before the checks that follow and before TearDown.
    svcbase_HeapFailAfter(inst, -1, 0);
    // Equal counts mean that the close released the iterator and its copies even while allocations
    // were failing.
    EXPECT_EQ(inst.live(), before);
    ExpectDictionaryIntact(0);
}

}  // namespace
