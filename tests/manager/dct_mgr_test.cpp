// The dictionary manager through the table: list order, registration counts,
// close, lookup across dictionaries, bad handles and allocation failures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary/dct.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

// Drives the dictionary manager through the function table, checking its results and, by reading
// the dictionary's own record, how many managers hold that dictionary. A manager behaves as an
// ordered list: adds and moves set the order, a lookup goes down it until a dictionary answers,
// and a remove or close gives registrations back. One fixture supplies a manager and three
// dictionaries, and a derived one fills them to repeat calls while allocations fail. A dictionary
// whose count is above zero refuses to close, so its managers have to let go of it first. Entries
// from a lookup are freed through the dictionary reported as the answer.
int32_t RegisterCount(SafeHandle dct) { return DctRecord(dct)->RegisterCount; }

// Pointer and tag must both match; the pointer alone would accept a handle whose tag names another
// kind of object, a pairing the bad-handle test builds on purpose.
bool SameHandle(SafeHandle a, SafeHandle b) { return a.Pointer == b.Pointer && a.Tag == b.Tag; }

// Starts each test with an empty manager and three empty dictionaries, none of them registered.
// Tests add what they need and may leave registrations behind, as TearDown closes the manager.
class DctMgrTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Succeeded(Table()->DctMgrOpen(inst, &mgr)));
        for (SafeHandle& d : dcts) d = OpenDct(inst);
    }
    // The manager goes first: closing it drops its registrations, without which the dictionary
    // closes below would be refused. A test that closes mgr itself must reset it to a null handle,
    // or it would be closed a second time here. Any further manager a test opens has to be closed
    // by that test.
    void TearDown() override {
        if (mgr.Pointer != nullptr) {
            EXPECT_TRUE(Succeeded(Table()->DctMgrClose(mgr)));
        }
        for (SafeHandle d : dcts) {
            EXPECT_TRUE(Succeeded(Table()->DctClose(d)));
        }
    }

    // Asks twice: with a null array the call stores the length in n, then n goes back in as the
    // capacity of the array to fill. An empty list skips the second call, because data() of an
    // empty vector may be null and would turn it into another length query.
    std::vector<SafeHandle> List() {
        uint32_t n = 0;
        EXPECT_TRUE(Succeeded(Table()->DctMgrGetList(mgr, nullptr, &n)));
        std::vector<SafeHandle> out(n);
        if (n != 0) {
            EXPECT_TRUE(Succeeded(Table()->DctMgrGetList(mgr, out.data(), &n)));
        }
        return out;
    }
    // The list as indices into dcts.
    std::vector<int> Order() {
        std::vector<int> out;
        for (SafeHandle h : List()) {
            // A handle that is none of the three shows up as -1, so a foreign or damaged list
            // element makes the comparison fail instead of going unnoticed.
            int found = -1;
            for (int i = 0; i < 3; ++i)
                if (SameHandle(h, dcts[i])) found = i;
            out.push_back(found);
        }
        return out;
    }

    // As a member, the instance outlives TearDown, so the closes there still have the heap their
    // objects came from.
    TestInstance inst;
    SafeHandle mgr{};
    SafeHandle dcts[3]{};
};

// Works through the positions a list element can have: first, middle, last, sole and absent.
// Handles a, b and c appear as 0, 1 and 2 in the expected orders.
TEST_F(DctMgrTest, AtFrontAndMoveToTopSetTheOrder) {
    const SafeHandle a = dcts[0], b = dcts[1], c = dcts[2];
    EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, a), LEXO_E_NOT_REGISTERED) << "empty list";
    ASSERT_EQ(Table()->DctMgrAdd(mgr, a, 1), LEXO_OK);  // atFront on an empty list is not looked at
    ASSERT_EQ(Table()->DctMgrAdd(mgr, b, 0), LEXO_OK);
    // The list is a, b at this point; c goes in before a, which gives c, a, b, or 2, 0, 1.
    ASSERT_EQ(Table()->DctMgrAdd(mgr, c, 1), LEXO_OK);
    EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1}));

    // The last element moves to the front and the other two keep their relative order: c, a, b
    // becomes b, c, a.
    EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, b), LEXO_OK);
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, b), LEXO_OK) << "the first one stays first";
    EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, a), LEXO_OK) << "the last one";
    EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));

    ASSERT_EQ(Table()->DctMgrRemove(mgr, b), LEXO_OK) << "from the middle";
    EXPECT_EQ(Order(), (std::vector<int>{0, 2}));
    // A dictionary that has been removed is treated like one that was never added: the move
    // reports it and leaves the order alone.
    EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, b), LEXO_E_NOT_REGISTERED);
    ASSERT_EQ(Table()->DctMgrRemove(mgr, a), LEXO_OK) << "the first";
    EXPECT_EQ(Order(), (std::vector<int>{2}));
    ASSERT_EQ(Table()->DctMgrRemove(mgr, c), LEXO_OK) << "the only one";
    EXPECT_TRUE(Order().empty());
    EXPECT_EQ(Table()->DctMgrRemove(mgr, c), LEXO_E_NOT_REGISTERED) << "empty list";
}

// The count belongs to the dictionary and spans managers: it goes up by one for each manager that
// takes the dictionary in, and refused calls must leave it as it was.
TEST_F(DctMgrTest, RegisterCountFollowsTheManagersHoldingADictionary) {
    const SafeHandle a = dcts[0];
    ASSERT_EQ(Table()->DctMgrAdd(mgr, a, 0), LEXO_OK);
    // A manager holds a dictionary at most once. The duplicate is refused whichever end is asked
    // for, and it does not move the existing registration either, as the order check below shows.
    EXPECT_EQ(Table()->DctMgrAdd(mgr, a, 0), LEXO_E_ALREADY_REGISTERED);
    EXPECT_EQ(Table()->DctMgrAdd(mgr, a, 1), LEXO_E_ALREADY_REGISTERED);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[1], 0), LEXO_OK);
    EXPECT_EQ(Table()->DctMgrAdd(mgr, a, 0), LEXO_E_ALREADY_REGISTERED) << "found behind the first";
    EXPECT_EQ(RegisterCount(a), 1);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1}));

    SafeHandle other{};
    ASSERT_EQ(Table()->DctMgrOpen(inst, &other), LEXO_OK);
    // Uniqueness applies per manager, so a second manager may take the same dictionary; its count
    // goes from 1 to 2.
    ASSERT_EQ(Table()->DctMgrAdd(other, a, 1), LEXO_OK);
    EXPECT_EQ(RegisterCount(a), 2);
    EXPECT_EQ(Table()->DctClose(a), LEXO_E_STILL_REGISTERED);

    ASSERT_EQ(Table()->DctMgrRemove(mgr, a), LEXO_OK);
    EXPECT_EQ(RegisterCount(a), 1);
    // A second remove must not lower the count again: the 1 that is left belongs to the other
    // manager, and losing it would let the dictionary close while still listed there.
    EXPECT_EQ(Table()->DctMgrRemove(mgr, a), LEXO_E_NOT_REGISTERED);
    EXPECT_EQ(RegisterCount(a), 1);
    EXPECT_EQ(Table()->DctClose(a), LEXO_E_STILL_REGISTERED);
    // The key was never added, so an empty result is the right answer.
    EXPECT_EQ(LookupTexts(a, u"k"), std::vector<std::string>{}) << "the refused close left it usable";
    // Closing a manager gives back its registrations just as a remove does, taking the count from
    // 1 to 0, which lets TearDown close the dictionary.
    ASSERT_EQ(Table()->DctMgrClose(other), LEXO_OK);
    EXPECT_EQ(RegisterCount(a), 0);
}

// The second dictionary is held by two managers, so closing one of them must lower its count from
// 2 to 1 rather than clear it.
TEST_F(DctMgrTest, CloseReleasesEveryRegistration) {
    ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[0], 0), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[1], 0), LEXO_OK);
    SafeHandle other{};
    ASSERT_EQ(Table()->DctMgrOpen(inst, &other), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(other, dcts[1], 0), LEXO_OK);

    // Taken after all the adds, so the drop of 3 is due to the close alone: one block for the
    // manager and one for each of its two registrations. The other manager's blocks stay.
    const uint32_t before = inst.live();
    ASSERT_TRUE(Succeeded(Table()->DctMgrClose(mgr)));
    EXPECT_EQ(inst.live(), before - 3) << "the record and both registrations";
    EXPECT_EQ(RegisterCount(dcts[0]), 0);
    EXPECT_EQ(RegisterCount(dcts[1]), 1);
    uint32_t n = 0;
    EXPECT_TRUE(Failed(Table()->DctMgrGetList(mgr, nullptr, &n))) << "the handle is dead";
    EXPECT_TRUE(Failed(Table()->DctMgrClose(mgr))) << "closed twice";
    // Keeps TearDown from closing the dead handle again.
    mgr = SafeHandle{};

    EXPECT_EQ(Table()->DctClose(dcts[1]), LEXO_E_STILL_REGISTERED);
    // Releases the last registration of the second dictionary; without this its close in TearDown
    // would be refused.
    ASSERT_EQ(Table()->DctMgrClose(other), LEXO_OK);
}

// A registration whose dictionary does not count it stops the close with
// LEXO_E_REGISTER_COUNT; the manager stays open with what it still holds
// (the later registrations already released), so it can be put right.
TEST_F(DctMgrTest, CloseStopsAtARegistrationThatIsNotCounted) {
    for (SafeHandle d : dcts) ASSERT_EQ(Table()->DctMgrAdd(mgr, d, 0), LEXO_OK);
    // Writes to the record directly to break the match between list and count, a state the table's
    // own calls do not produce in these tests.
    DctRecord(dcts[1])->RegisterCount = 0;
    // The close works from the back: dictionary 2 is released and its count falls to 0, then
    // dictionary 1 is found with a count of 0 and the close stops. Dictionaries 0 and 1 remain
    // listed.
    EXPECT_EQ(Table()->DctMgrClose(mgr), LEXO_E_REGISTER_COUNT);
    EXPECT_EQ(Order(), (std::vector<int>{0, 1})) << "released from the last";
    EXPECT_EQ(RegisterCount(dcts[2]), 0);
    EXPECT_EQ(RegisterCount(dcts[0]), 1);
    // With the count matching the list again, a second close carries on with the two registrations
    // that are left and finishes.
    DctRecord(dcts[1])->RegisterCount = 1;
    ASSERT_EQ(Table()->DctMgrClose(mgr), LEXO_OK);
    mgr = SafeHandle{};
    for (SafeHandle d : dcts) EXPECT_EQ(RegisterCount(d), 0);
}

// The count argument works both ways: it brings in the array's capacity and takes out the number
// of handles. With a null array the value brought in does not matter, hence the odd 7 it starts
// from.
TEST_F(DctMgrTest, GetListCountsAndRefusesTooSmallAnArray) {
    uint32_t n = 7;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, nullptr, &n), LEXO_OK);
    EXPECT_EQ(n, 0u);
    SafeHandle one[1] = {};
    n = 1;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, one, &n), LEXO_OK);
    EXPECT_EQ(n, 0u);

    ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[0], 0), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[1], 0), LEXO_OK);
    n = 7;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, nullptr, &n), LEXO_OK);
    EXPECT_EQ(n, 2u);
    n = 1;
    // Two registrations do not fit a capacity of 1. The call fails and n keeps the 1 passed in, so
    // the caller does not learn the needed length from this failure and has to ask with a null
    // array.
    EXPECT_EQ(Table()->DctMgrGetList(mgr, one, &n), LEXO_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 1u);
    // Distinct tags mark the elements, so the third one shows whether the call wrote past the two
    // handles it had to return.
    SafeHandle three[3] = {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}};
    n = 3;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, three, &n), LEXO_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(SameHandle(three[0], dcts[0]));
    EXPECT_TRUE(SameHandle(three[1], dcts[1]));
    EXPECT_EQ(three[2].Tag, 3u) << "nothing written behind the list";
    EXPECT_EQ(Table()->DctMgrGetList(mgr, three, nullptr), LEXO_E_NULL_POINTER);
}

// Dictionary a has one English entry for the shared key and b has two German ones, so the text and
// the number of entries both tell which dictionary answered.
TEST_F(DctMgrTest, LookupAsksInListOrderAndTheFirstHolderAnswers) {
    const SafeHandle a = dcts[0], b = dcts[1];
    ASSERT_EQ(AddText(a, u"shared", "from a", 0, "en"), LEXO_OK);
    ASSERT_EQ(AddText(b, u"shared", "from b", 0, "de"), LEXO_OK);
    ASSERT_EQ(AddText(b, u"shared", "from b again", 0, "de"), LEXO_OK);
    ASSERT_EQ(AddText(b, u"only-b", "b alone"), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, a, 0), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, b, 0), LEXO_OK);

    // One lookup and what it must give. For a miss, Answer is -1 and the outputs are expected to
    // be cleared.
    struct Case {
        const char* Name;
        std::u16string Key;
        const char* Language;  // filter language, or null for no filter
        ResultCode Expected;
        int Answer;            // index into dcts, -1 for none
        std::vector<std::string> TextsExpected;
    };
    const Case cases[] = {
        {"nearer the front wins", u"shared", nullptr, LEXO_OK, 0, {"from a"}},
        {"filter matching nothing in the first lets the second answer", u"shared", "de", LEXO_OK, 1,
         {"from b", "from b again"}},
        {"key only in the second", u"only-b", nullptr, LEXO_OK, 1, {"b alone"}},
        {"key nowhere", u"missing", nullptr, LEXO_E_NOT_FOUND, -1, {}},
        {"filter matching nothing anywhere", u"shared", "fr", LEXO_E_NOT_FOUND, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases vary just the language in this filter. When Language is null the filter is not
        // passed at all, and the variable then serves merely as an address for the junk values
        // below.
        SubDctDesc filter{0xFFFFFFFFu, static_cast<int32_t>(0xFFFFFFFFu), c.Language, nullptr, nullptr};
        DctEntry* entries = reinterpret_cast<DctEntry*>(&filter);  // junk that must be overwritten
        uint32_t count = 99;
        // Starts as a non-null handle with a tag, so that a miss has to clear both parts to pass.
        SafeHandle answer{&filter, 5};
        ResultCode rc = Table()->DctMgrLookup(mgr, W(c.Key), c.Language ? &filter : nullptr, &entries, &count, &answer);
        EXPECT_EQ(rc, c.Expected);
        // A miss is a completed lookup and resets all three outputs. There is nothing to free, so
        // the loop moves on.
        if (c.Answer < 0) {
            EXPECT_EQ(entries, nullptr);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(answer.Pointer, nullptr);
            EXPECT_EQ(answer.Tag, 0u);
            continue;
        }
        EXPECT_TRUE(SameHandle(answer, dcts[c.Answer]));
        // Texts come back in the order they were added. For the filter "de", dictionary a holds
        // the key but no matching entry, so it counts as a miss there and b supplies both of its
        // texts.
        EXPECT_EQ(Texts(entries, count), c.TextsExpected);
        EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);
    }

    // The order decides: b moved to the top now answers first.
    ASSERT_EQ(Table()->DctMgrMoveToTop(mgr, b), LEXO_OK);
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    SafeHandle answer{};
    ASSERT_EQ(Table()->DctMgrLookup(mgr, u"shared", nullptr, &entries, &count, &answer), LEXO_OK);
    EXPECT_TRUE(SameHandle(answer, b));
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);
}

// The fixture's own address serves as junk in the outputs; it is compared, not dereferenced. An
// empty manager reports a plain miss and clears them, like a search that found nothing.
TEST_F(DctMgrTest, LookupInAnEmptyManagerAndNullArguments) {
    DctEntry* entries = reinterpret_cast<DctEntry*>(this);
    uint32_t count = 5;
    SafeHandle answer{this, 9};
    EXPECT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, &entries, &count, &answer), LEXO_E_NOT_FOUND);
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(answer.Pointer, nullptr);
    EXPECT_EQ(answer.Tag, 0u);

    // With a valid manager, each required pointer is made null in turn. The filter is the one that
    // may be null, as the lookup above shows.
    EXPECT_EQ(Table()->DctMgrLookup(mgr, nullptr, nullptr, &entries, &count, &answer), LEXO_E_NULL_POINTER);
    EXPECT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, nullptr, &count, &answer), LEXO_E_NULL_POINTER);
    EXPECT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, &entries, nullptr, &answer), LEXO_E_NULL_POINTER);
    EXPECT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, &entries, &count, nullptr), LEXO_E_NULL_POINTER);
}

// The null out-handle is refused before anything is allocated, which the live count of 0 confirms.
TEST(DctMgrOpen, RefusesANullOutHandleAndAClosedInstance) {
    TestInstance inst;
    EXPECT_EQ(Table()->DctMgrOpen(inst, nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(inst.live(), 0u);

    HostInstance closed{};
    // Opened and closed again to get an instance that was once valid but no longer is.
    ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&closed)));
    ASSERT_TRUE(Succeeded(svcbase_InstanceClose(closed)));
    // The address and the tag 77 are markers that show whether a failing open touches the
    // out-handle.
    SafeHandle mgr{&inst, 77};
    ResultCode rc = Table()->DctMgrOpen(closed, &mgr);
    EXPECT_TRUE(Failed(rc));
    EXPECT_EQ(rc, SVCBASE_E_INVALID_INSTANCE) << "the host's failure, unchanged";
    EXPECT_EQ(mgr.Tag, 77u) << "not written before the context was obtained";
}

// Every manager slot given a handle that is not a live manager fails in
// validation with the host's code, and a bad dictionary handle fails before
// the manager changes.
TEST(DctMgrHandles, BadHandlesFailInValidationAndChangeNothing) {
    TestInstance inst;
    // One live object of each kind plus closed ones, so that a wrong handle can be a stale one,
    // one of another kind, or a pointer paired with the wrong tag.
    SafeHandle mgr{}, dead{}, dct{}, deadDct{}, iter{};
    ASSERT_EQ(Table()->DctMgrOpen(inst, &mgr), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrOpen(inst, &dead), LEXO_OK);
    dct = OpenDct(inst);
    deadDct = OpenDct(inst);
    ASSERT_EQ(AddText(dct, u"k", "v"), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, dct, 0), LEXO_OK);
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &iter), LEXO_OK);
    // Closed last, so that no later block takes their addresses.
    ASSERT_EQ(Table()->DctMgrClose(dead), LEXO_OK);
    ASSERT_EQ(Table()->DctClose(deadDct), LEXO_OK);
    // Its address lies on the stack, so it can stand for a pointer that does not come from the
    // instance's heap although the tag is right.
    int local = 0;

    const BadHandle badMgrs[] = {
        {"closed manager", dead},
        {"dictionary handle", dct},
        {"iterator handle", iter},
        {"manager pointer with a dictionary tag", {mgr.Pointer, LEXO_TAG_DCT}},
        {"no heap block", {&local, LEXO_TAG_MGR}},
        {"null handle", {nullptr, 0}},
    };
    for (const BadHandle& bad : badMgrs) {
        SCOPED_TRACE(bad.Name);
        const SafeHandle m = bad.Handle;
        uint32_t n = 0;
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        SafeHandle answer{};
        EXPECT_TRUE(Failed(Table()->DctMgrClose(m)));
        // The dictionary passed here is live and already registered, so a failure has to be told
        // apart from success by the manager handle alone; the final checks confirm that its
        // registration survived.
        EXPECT_TRUE(Failed(Table()->DctMgrAdd(m, dct, 0)));
        EXPECT_TRUE(Failed(Table()->DctMgrRemove(m, dct)));
        EXPECT_TRUE(Failed(Table()->DctMgrGetList(m, nullptr, &n)));
        EXPECT_TRUE(Failed(Table()->DctMgrMoveToTop(m, dct)));
        EXPECT_TRUE(Failed(Table()->DctMgrLookup(m, u"k", nullptr, &entries, &count, &answer)));
        // Unlike a miss, a failed validation leaves the outputs as the caller set them, here null
        // from the start.
        EXPECT_EQ(answer.Pointer, nullptr) << "outputs not written";
        // Validation comes before the argument checks.
        ResultCode rc = Table()->DctMgrGetList(m, nullptr, nullptr);
        EXPECT_TRUE(Failed(rc));
        EXPECT_NE(rc, LEXO_E_NULL_POINTER);
    }

    const BadHandle badDcts[] = {
        {"closed dictionary", deadDct},
        {"manager handle", mgr},
        {"iterator handle", iter},
        {"dictionary pointer with a manager tag", {dct.Pointer, LEXO_TAG_MGR}},
        {"no heap block", {&local, LEXO_TAG_DCT}},
    };
    for (const BadHandle& bad : badDcts) {
        SCOPED_TRACE(bad.Name);
        // Now the manager is valid and the dictionary handle is not. Asking for the front means
        // that an add which wrongly went through would also change who answers first.
        EXPECT_TRUE(Failed(Table()->DctMgrAdd(mgr, bad.Handle, 1)));
        EXPECT_TRUE(Failed(Table()->DctMgrRemove(mgr, bad.Handle)));
        EXPECT_TRUE(Failed(Table()->DctMgrMoveToTop(mgr, bad.Handle)));
    }

    // Nothing changed: one registration, counted once, still answering.
    uint32_t n = 0;
    ASSERT_EQ(Table()->DctMgrGetList(mgr, nullptr, &n), LEXO_OK);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(RegisterCount(dct), 1);
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    SafeHandle answer{};
    ASSERT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, &entries, &count, &answer), LEXO_OK);
    EXPECT_EQ(Texts(entries, count), std::vector<std::string>{"v"});
    EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);

    // The iterator and the registration each hold off the dictionary's close, so both are given up
    // before it.
    ASSERT_EQ(Table()->DctIterClose(iter), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrClose(mgr), LEXO_OK);
    ASSERT_EQ(Table()->DctClose(dct), LEXO_OK);
}

// Allocation failures in every manager slot: each failing run returns a
// failure, leaks nothing and leaves the list, the counts and the answers as
// they were.
class DctMgrSweep : public DctMgrTest {
protected:
    // Registers dictionaries 0 and 1 with different languages under one key, so a lookup stops at
    // 0 without a filter and has to go on to 1 with "de". Dictionary 2 stays unregistered for the
    // sweeps that add it.
    void SetUp() override {
        DctMgrTest::SetUp();
        ASSERT_EQ(AddText(dcts[0], u"k", "in 0", 0, "en"), LEXO_OK);
        ASSERT_EQ(AddText(dcts[1], u"k", "in 1", 0, "de"), LEXO_OK);
        ASSERT_EQ(AddText(dcts[1], u"k", "in 1 again", 0, "de"), LEXO_OK);
        ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[0], 0), LEXO_OK);
        ASSERT_EQ(Table()->DctMgrAdd(mgr, dcts[1], 0), LEXO_OK);
    }
    // The state the fixture built: list 0, 1; each counted once; a lookup
    // answered by dictionary 0.
    void ExpectUnchanged() {
        EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
        EXPECT_EQ(RegisterCount(dcts[0]), 1);
        EXPECT_EQ(RegisterCount(dcts[1]), 1);
        EXPECT_EQ(RegisterCount(dcts[2]), 0);
        // Does a real lookup, which allocates, so this must run with allocations working again.
        // The entries are freed at once to keep the live count steady for callers that compare it.
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        SafeHandle answer{};
        ASSERT_EQ(Table()->DctMgrLookup(mgr, u"k", nullptr, &entries, &count, &answer), LEXO_OK);
        EXPECT_TRUE(SameHandle(answer, dcts[0]));
        EXPECT_EQ(Texts(entries, count), std::vector<std::string>{"in 0"});
        EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);
    }
};

TEST_F(DctMgrSweep, Open) {
    SafeHandle opened{};
    FailureSweep sweep;
    sweep.op = [&] { return Table()->DctMgrOpen(inst, &opened); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
            EXPECT_EQ(opened.Pointer, nullptr) << "the out-handle keeps the null handle";
        }
    };
    // A run that succeeded leaves a manager to close. Resetting the handle lets the next run's
    // check tell a null left alone from a stale pointer.
    sweep.teardown = [&] {
        if (opened.Pointer != nullptr) {
            EXPECT_EQ(Table()->DctMgrClose(opened), LEXO_OK);
        }
        opened = SafeHandle{};
    };
    EXPECT_GE(sweep.Run(inst), 1);
}

// Dictionary 2 is the one added. A failed add must leave neither a list element without a count
// nor a count without a list element.
TEST_F(DctMgrSweep, AddAtEitherEnd) {
    for (uint32_t atFront : {0u, 1u}) {
        SCOPED_TRACE(atFront);
        FailureSweep sweep;
        sweep.op = [&] { return Table()->DctMgrAdd(mgr, dcts[2], atFront); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                ExpectUnchanged();
                return;
            }
            EXPECT_EQ(Order(), atFront ? (std::vector<int>{2, 0, 1}) : (std::vector<int>{0, 1, 2}));
            EXPECT_EQ(RegisterCount(dcts[2]), 1);
        };
        // The count tells whether this run's add went through: 1 means there is a registration to
        // take back, 0 that the add failed and there is nothing to undo.
        sweep.teardown = [&] {
            if (RegisterCount(dcts[2]) == 1) {
                EXPECT_EQ(Table()->DctMgrRemove(mgr, dcts[2]), LEXO_OK);
            }
        };
        EXPECT_GE(sweep.Run(inst), 1);
        ExpectUnchanged();
    }
}

TEST_F(DctMgrSweep, LookupLeavesTheOutputsAloneWhenItFails) {
    // Unfiltered, dictionary 0 answers with one entry; filtered by "de", both are asked and
    // dictionary 1 answers with two, so failures can also strike after the first dictionary has
    // been passed.
    for (bool filtered : {false, true}) {
        SCOPED_TRACE(filtered);
        SubDctDesc filter{0xFFFFFFFFu, static_cast<int32_t>(0xFFFFFFFFu), "de", nullptr, nullptr};
        int sentinel = 0;
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        SafeHandle answer{};
        FailureSweep sweep;
        // The markers are set again for each run, since a successful run overwrites them.
        sweep.setup = [&] {
            entries = reinterpret_cast<DctEntry*>(&sentinel);
            count = 99;
            answer = SafeHandle{&sentinel, 3};
        };
        sweep.op = [&] {
            return Table()->DctMgrLookup(mgr, u"k", filtered ? &filter : nullptr, &entries, &count, &answer);
        };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                // Running out of memory in one dictionary has to end the lookup. Taking it for a
                // miss would hand out a later dictionary's answer or a false not-found.
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY) << "not taken for a miss";
                EXPECT_EQ(entries, reinterpret_cast<DctEntry*>(&sentinel));
                EXPECT_EQ(count, 99u);
                EXPECT_EQ(answer.Pointer, &sentinel);
                ExpectUnchanged();
                return;
            }
            EXPECT_TRUE(SameHandle(answer, dcts[filtered ? 1 : 0]));
            EXPECT_EQ(count, filtered ? 2u : 1u);
        };
        sweep.teardown = [&] {
            // Outputs that still hold the marker were not written, and the marker must not be
            // freed; anything else is a result this run owns.
            if (entries != reinterpret_cast<DctEntry*>(&sentinel)) {
                EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);
            }
        };
        EXPECT_GE(sweep.Run(inst), 1);
    }
}

// The slots that allocate nothing: a sweep shows that they succeed with
// the heap failing at once and leave nothing behind.
TEST_F(DctMgrSweep, SlotsThatDoNotAllocate) {
    // Prepare and Undo run with a working heap and may allocate; Op alone runs while allocations
    // fail. Undo brings back the state ExpectUnchanged looks for.
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        std::function<ResultCode()> Op;
        std::function<void()> Undo;
    };
    uint32_t n = 0;
    SafeHandle list[3]{};
    SafeHandle spare{};
    const Case cases[] = {
        {"get list", [] {}, [&] { n = 3; return Table()->DctMgrGetList(mgr, list, &n); }, [] {}},
        {"move to top", [] {}, [&] { return Table()->DctMgrMoveToTop(mgr, dcts[1]); },
         [&] { EXPECT_EQ(Table()->DctMgrMoveToTop(mgr, dcts[0]), LEXO_OK); }},
        {"remove", [] {}, [&] { return Table()->DctMgrRemove(mgr, dcts[1]); },
         [&] { EXPECT_EQ(Table()->DctMgrAdd(mgr, dcts[1], 0), LEXO_OK); }},
        {"close",
         [&] {
             // Opening and adding both allocate, so the manager to be closed is built before the
             // heap is made to fail.
             EXPECT_EQ(Table()->DctMgrOpen(inst, &spare), LEXO_OK);
             EXPECT_EQ(Table()->DctMgrAdd(spare, dcts[2], 0), LEXO_OK);
         },
         [&] { return Table()->DctMgrClose(spare); }, [&] { EXPECT_EQ(RegisterCount(dcts[2]), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Read before Prepare, so in the close case the spare manager and its registration have to
        // be gone again for the counts to match.
        const uint32_t before = inst.live();
        c.Prepare();
        svcbase_HeapFailAfter(inst, 0, 1);
        ResultCode rc = c.Op();
        // Lifted before Undo, because putting back the removed dictionary needs an allocation.
        svcbase_HeapFailAfter(inst, -1, 0);
        EXPECT_TRUE(Succeeded(rc));
        c.Undo();
        EXPECT_EQ(inst.live(), before);
        ExpectUnchanged();
    }
}

}  // namespace
