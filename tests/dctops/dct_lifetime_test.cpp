// Object lifetimes through the table: a handle names one object for life
// (a stale handle is refused by every slot, even when a new object sits at
// the old record's address), a close never frees what an operation in
// progress still uses, and callbacks that close, remove or re-enter get a
// clean answer on both dictionary kinds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/binary_image.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"
#include "support/text_stream.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Uses dictionary, iterator and manager handles at two awkward moments: after their object was
// closed, and from a callback of an operation still running. The stale handle tests close an
// object, open another of the same kind and check that calls on the old handle are refused while
// the new object keeps its state. The callback tests are driven by a table: CallbackCase picks the
// outer operation and the action, Inside carries the action into the callback and its answer out,
// and one test body judges both. The constant tells whether the heap can be expected to hand a
// freed address out again.
constexpr bool kAddressesReused = false;  // the sanitizer holds freed blocks back
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature test is nested rather than joined with &&, since a preprocessor without
// __has_feature could not parse the call even after a false defined().
constexpr bool kAddressesReused = false;
#else
// Where this is true the stale handle test insists on meeting the old address; elsewhere it merely
// tries.
constexpr bool kAddressesReused = true;
#endif
#else
constexpr bool kAddressesReused = true;
#endif

const LexoInterface* T() { return Table(); }

// Opens editable dictionaries until one has its record where `gone` had
// its own (the heap hands a freed block of the same size back first); the
// others are closed again. Returns the last one opened.
SafeHandle OpenAtAddress(HostInstance inst, const void* address, bool* landed) {
    // Misses stay open during the search, so their blocks remain taken and each further open has
    // to get a different one.
    std::vector<SafeHandle> misses;
    SafeHandle h{};
    *landed = false;
    for (int i = 0; i < 64 && !*landed; ++i) {
        h = OpenDct(inst);
        *landed = DctRecord(h) == address;
        if (!*landed) misses.push_back(h);
    }
    // After 64 misses the last handle is both in the list and in `h`. Taking it out closes the
    // other 63 and returns this one still open.
    if (!*landed) misses.pop_back();
    for (SafeHandle m : misses) EXPECT_TRUE(Succeeded(T()->DctClose(m)));
    return h;
}

// Every slot that takes a dictionary handle, called with `h` and arguments
// that would otherwise succeed or at least pass their checks.
struct DctSlot {
    const char* Name;
    // The instance is passed along for the slots that need it beside the dictionary, such as
    // opening an iterator or a manager.
    std::function<ResultCode(SafeHandle h, HostInstance inst)> Call;
};

std::vector<DctSlot> EveryDctSlot() {
    // Static, so the lambdas can use it without a capture and it still exists when they run after
    // this function has returned.
    static const char16_t kKey[] = u"tomato";
    return {
        {"DctClose", [](SafeHandle h, HostInstance) { return T()->DctClose(h); }},
        {"DctAdd",
         [](SafeHandle h, HostInstance) {
             TextEntry t{"x"};
             DctEntry e = t.Descriptor();
             return T()->DctAdd(h, W(kKey), &e, 1);
         }},
        {"DctRemove", [](SafeHandle h, HostInstance) { return T()->DctRemove(h, W(kKey)); }},
        {"DctLookup",
         [](SafeHandle h, HostInstance) {
             DctEntry* e = nullptr;
             uint32_t n = 0;
             return T()->DctLookup(h, W(kKey), nullptr, &e, &n);
         }},
        {"DctFreeData",
         [](SafeHandle h, HostInstance) {
             // A local entry and not one from a lookup: a slot that went past the handle check
             // would try to free memory the heap never gave out.
             DctEntry e{};
             return T()->DctFreeData(h, &e, 1);
         }},
        {"DctGetInfo",
         [](SafeHandle h, HostInstance) {
             DctInfo info{};
             return T()->DctGetInfo(h, &info);
         }},
        {"DctFreeInfo",
         [](SafeHandle h, HostInstance) {
             DctInfo info{};
             return T()->DctFreeInfo(h, &info);
         }},
        {"DctSetInfo",
         [](SafeHandle h, HostInstance) {
             DctInfo info{};
             // The new dictionary has no name, so a write through the stale handle would show up
             // as this one.
             info.Name = W(u"stolen");
             return T()->DctSetInfo(h, &info);
         }},
        {"DctReadStream",
         [](SafeHandle h, HostInstance) {
             FakeReadStream in("[Header]\n");
             return T()->DctReadStream(h, FakeReadStream::Callback, LEXO_TEXT_UTF8, &in);
         }},
        {"DctWriteStream",
         [](SafeHandle h, HostInstance) {
             RecordingWriteStream out;
             return T()->DctWriteStream(h, RecordingWriteStream::Callback, LEXO_TEXT_UTF8, &out);
         }},
        {"DctWriteBinary",
         [](SafeHandle h, HostInstance) {
             uint32_t size = 0;
             return T()->DctWriteBinary(h, nullptr, &size, 0);
         }},
        {"DctGetSubDcts",
         [](SafeHandle h, HostInstance) {
             SubDctDesc* d = nullptr;
             uint32_t n = 0;
             return T()->DctGetSubDcts(h, &d, &n);
         }},
        {"DctFreeSubDcts",
         [](SafeHandle h, HostInstance) {
             SubDctDesc d{};
             return T()->DctFreeSubDcts(h, &d, 1);
         }},
        {"DctGetNotifyResult",
         [](SafeHandle h, HostInstance) {
             uint32_t r = 0;
             return T()->DctGetNotifyResult(h, &r);
         }},
        {"DctIterOpen",
         [](SafeHandle h, HostInstance inst) {
             SafeHandle it{};
             return T()->DctIterOpen(inst, h, &it);
         }},
        {"DctMgrAdd",
         [](SafeHandle h, HostInstance inst) {
             // The manager is freshly opened and valid, which leaves the dictionary handle as the
             // only reason to refuse. The result is kept before the manager is closed, so the
             // clean-up cannot replace it.
             SafeHandle mgr{};
             EXPECT_TRUE(Succeeded(T()->DctMgrOpen(inst, &mgr)));
             ResultCode rc = T()->DctMgrAdd(mgr, h, 0);
             EXPECT_TRUE(Succeeded(T()->DctMgrClose(mgr)));
             return rc;
         }},
    };
}

TEST(DctLifetime, StaleHandleAtAReusedAddressIsRefusedByEverySlot) {
    TestInstance inst;
    SafeHandle old = OpenDct(inst);
    // Read while the handle is valid; after the close it serves only as an address to compare
    // with.
    const void* address = DctRecord(old);
    ASSERT_TRUE(Succeeded(T()->DctClose(old)));

    bool landed = false;
    SafeHandle fresh = OpenAtAddress(inst, address, &landed);
    if (kAddressesReused) {
        EXPECT_TRUE(landed) << "the heap never handed the old block back";
    }
    // The slots use this same key, so a stale add would show as a second value and a stale remove
    // as a missing one.
    ASSERT_TRUE(Succeeded(AddText(fresh, u"tomato", "kept")));
    // Even with both records at one address the handles must differ, or a stale handle could not
    // be told from a live one.
    ASSERT_FALSE(safeh_HandlesEqual(old, fresh));

    for (const DctSlot& slot : EveryDctSlot()) {
        // The checks on `fresh` are repeated after each slot, so damage is reported under the name
        // of the slot that caused it.
        EXPECT_EQ(slot.Call(old, inst), SVCBASE_E_INVALID_HANDLE) << slot.Name;
        // The object now at that address is untouched.
        EXPECT_EQ(LookupTexts(fresh, u"tomato"), std::vector<std::string>{"kept"}) << slot.Name;
        EXPECT_EQ(DctCounts(fresh).Keys, 1u) << slot.Name;
        DctInfo info{};
        ASSERT_TRUE(Succeeded(T()->DctGetInfo(fresh, &info)));
        EXPECT_EQ(info.Name, nullptr) << slot.Name;
        T()->DctFreeInfo(fresh, &info);
    }
    EXPECT_TRUE(Succeeded(T()->DctClose(fresh)));
    EXPECT_EQ(T()->DctClose(fresh), SVCBASE_E_INVALID_HANDLE);
}

TEST(DctLifetime, DoubleCloseIsRefusedAndTheOtherDictionaryLivesOn) {
    TestInstance inst;
    SafeHandle a = OpenDct(inst);
    const void* address = DctRecord(a);
    ASSERT_TRUE(Succeeded(T()->DctClose(a)));
    bool landed = false;
    SafeHandle b = OpenAtAddress(inst, address, &landed);
    ASSERT_TRUE(Succeeded(AddText(b, u"pear", "p")));
    // Repeated on purpose: no number of refused closes may wear down the dictionary that now
    // exists.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(T()->DctClose(a), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(LookupTexts(b, u"pear"), std::vector<std::string>{"p"});
    EXPECT_TRUE(Succeeded(AddText(b, u"plum", "q")));
    EXPECT_EQ(DctCounts(b).Keys, 2u);
    EXPECT_TRUE(Succeeded(T()->DctClose(b)));
}

TEST(DctLifetime, StaleIteratorAndManagerHandlesAreRefused) {
    TestInstance inst;
    SafeHandle dct = OpenDct(inst);
    ASSERT_TRUE(Succeeded(AddText(dct, u"a", "1")));
    ASSERT_TRUE(Succeeded(AddText(dct, u"b", "2")));

    // These are closed before their successors are opened, so the new iterator and manager may
    // well occupy the same blocks.
    SafeHandle oldIter{}, oldMgr{};
    ASSERT_TRUE(Succeeded(T()->DctIterOpen(inst, dct, &oldIter)));
    ASSERT_TRUE(Succeeded(T()->DctIterClose(oldIter)));
    ASSERT_TRUE(Succeeded(T()->DctMgrOpen(inst, &oldMgr)));
    ASSERT_TRUE(Succeeded(T()->DctMgrClose(oldMgr)));

    SafeHandle iter{}, mgr{};
    ASSERT_TRUE(Succeeded(T()->DctIterOpen(inst, dct, &iter)));
    ASSERT_TRUE(Succeeded(T()->DctMgrOpen(inst, &mgr)));
    ASSERT_TRUE(Succeeded(T()->DctMgrAdd(mgr, dct, 0)));

    // 7 here and 9 for `n` below are markers: a refused call must leave its output arguments as
    // they were.
    uint32_t ended = 7, count = 0;
    const LexoWChar* key = nullptr;
    EXPECT_EQ(T()->DctIterAtEnd(oldIter, &ended), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctIterGet(oldIter, &key, nullptr, &count, nullptr), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctIterNext(oldIter), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctIterReset(oldIter), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctIterClose(oldIter), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(ended, 7u);

    DctEntry* entries = nullptr;
    SafeHandle answer{};
    uint32_t n = 9;
    EXPECT_EQ(T()->DctMgrLookup(oldMgr, W(u"a"), nullptr, &entries, &n, &answer), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctMgrAdd(oldMgr, dct, 0), SVCBASE_E_INVALID_HANDLE);
    // Had this reached the live manager, the registration count checked at the end would have
    // dropped from 1 to 0.
    EXPECT_EQ(T()->DctMgrRemove(oldMgr, dct), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctMgrMoveToTop(oldMgr, dct), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctMgrGetList(oldMgr, nullptr, &n), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(T()->DctMgrClose(oldMgr), SVCBASE_E_INVALID_HANDLE);
    EXPECT_EQ(n, 9u);

    // The live ones are intact: the iterator is still on its first key and
    // the manager still holds the dictionary.
    ASSERT_TRUE(Succeeded(T()->DctIterGet(iter, &key, nullptr, &count, nullptr)));
    EXPECT_EQ(Narrow(key), "a");
    ASSERT_TRUE(Succeeded(T()->DctMgrLookup(mgr, W(u"b"), nullptr, &entries, &n, &answer)));
    EXPECT_TRUE(safeh_HandlesEqual(answer, dct));
    EXPECT_TRUE(Succeeded(T()->DctFreeData(dct, entries, n)));
    // One registration by the live manager and one open iterator are all that is left; the calls
    // through stale handles changed neither count.
    EXPECT_EQ(DctRecord(dct)->RegisterCount, 1);
    EXPECT_EQ(DctRecord(dct)->IterCount, 1u);

    // Both still refer to the dictionary, as the counts show, so they are closed before it.
    EXPECT_TRUE(Succeeded(T()->DctIterClose(iter)));
    EXPECT_TRUE(Succeeded(T()->DctMgrClose(mgr)));
    EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
}

// ---- Callbacks ------------------------------------------------------------

// What a callback does to the dictionary it was called for, and what that
// must answer: a close is refused whatever the operation's hold; a change
// inside a reading operation is refused; a change or a read inside a
// changing operation, and a read inside a reading one, are granted.
enum class Action { Close, Remove, Lookup };

// Passed as the data pointer of each callback, so it must outlive the operation. The pointer is
// given to the open before the new handle is known, hence Dct is filled in afterwards and must be
// set before a callback acts.
struct Inside {
    SafeHandle Dct{};
    Action What = Action::Close;
    ResultCode Got = 0;
    // Counts how often a callback was entered, including the times it did nothing.
    int Calls = 0;

    void Act() {
        // Only the first entry acts. The count goes up before the action starts, so a notification
        // raised by the action itself finds it at 1 and returns instead of acting again.
        if (Calls++ != 0) return;
        switch (What) {
            case Action::Close:
                Got = T()->DctClose(Dct);
                break;
            case Action::Remove:
                Got = T()->DctRemove(Dct, W(u"old"));
                break;
            case Action::Lookup: {
                DctEntry* e = nullptr;
                uint32_t n = 0;
                Got = T()->DctLookup(Dct, W(u"old"), nullptr, &e, &n);
                if (Succeeded(Got)) T()->DctFreeData(Dct, e, n);
                break;
            }
        }
    }

    static uint32_t Notify(SafeHandle, uint32_t, const LexoWChar*, const DctEntry*, void* data) {
        static_cast<Inside*>(data)->Act();
        return 0;
    }
    // Acts before handing over any bytes, so the action runs in the middle of the read. The text
    // is delivered only while Calls is still 1; otherwise a size of zero reports the end.
    static uint32_t Read(void* data, void* buffer, uint32_t* size) {
        auto* self = static_cast<Inside*>(data);
        self->Act();
        static const char kText[] = "[Header]\nName = n\n[SubHeader]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
                                    "Representation = LEXO_REPR_SZ_STRING\n[Data]\nnew\tv\n";
        if (self->Calls > 1) {
            *size = 0;
            return 0;
        }
        // The terminating zero of the literal is not part of the stream.
        std::memcpy(buffer, kText, sizeof kText - 1);
        *size = sizeof kText - 1;
        return 0;
    }
    // The written bytes are dropped; only the moment of the call matters here.
    static uint32_t Write(void* data, const void*, uint32_t) {
        static_cast<Inside*>(data)->Act();
        return 0;
    }
};

struct CallbackCase {
    // More than a label: it becomes part of the test name, and the test body takes a leading
    // "remove" to mean that the outer operation deletes "old".
    const char* Name;
    // Such cases can act only from a stream callback, since a read-only open does not accept a
    // notification callback.
    bool ReadOnly;
    Action What;
    ResultCode Expected;  // what the action inside the callback answers
    // Runs the operation whose callback acts; returns its result.
    std::function<ResultCode(SafeHandle dct, Inside* inside)> Run;
};

// Inside is not needed here because Notify received it when the dictionary was opened; the two
// stream operations below pass it themselves.
ResultCode AddOne(SafeHandle dct, Inside*) { return AddText(dct, u"new", "v"); }
ResultCode RemoveOld(SafeHandle dct, Inside*) { return T()->DctRemove(dct, W(u"old")); }
ResultCode ReadText(SafeHandle dct, Inside* in) {
    return T()->DctReadStream(dct, Inside::Read, LEXO_TEXT_UTF8, in);
}
ResultCode WriteText(SafeHandle dct, Inside* in) {
    return T()->DctWriteStream(dct, Inside::Write, LEXO_TEXT_UTF8, in);
}

class DctCallbacks : public ::testing::TestWithParam<CallbackCase> {};

TEST_P(DctCallbacks, ActionInsideTheCallbackGetsACleanAnswer) {
    const CallbackCase& c = GetParam();
    TestInstance inst;
    Inside inside;
    inside.What = c.What;
    // Declared outside the set-up block, because the read-only dictionary keeps reading from it
    // until it is closed.
    Bytes image;
    SafeHandle dct{};
    {
        SafeHandle src = OpenDct(inst);
        ASSERT_TRUE(Succeeded(AddText(src, u"old", "o")));
        if (c.ReadOnly) {
            image = WriteImage(src);
            ASSERT_TRUE(Succeeded(T()->DctClose(src)));
            ASSERT_TRUE(Succeeded(T()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct)));
        } else {
            // The editable cases need a dictionary opened with the callback, so this one is given
            // up and "old" is added again below.
            ASSERT_TRUE(Succeeded(T()->DctClose(src)));
            ASSERT_TRUE(Succeeded(T()->DctOpen(inst, nullptr, 0, Inside::Notify, &inside, &dct)));
            inside.Calls = 1;  // the set-up add below does not act
            ASSERT_TRUE(Succeeded(AddText(dct, u"old", "o")));
            // The set-up add raised the count as well; back at zero, the next callback is the one
            // that acts.
            inside.Calls = 0;
        }
    }
    inside.Dct = dct;
    const ResultCode rc = c.Run(dct, &inside);
    // If no callback ran, Got would still hold its start value, so that has to be ruled out for
    // the comparison to mean anything.
    EXPECT_GE(inside.Calls, 1) << "the callback never ran";
    EXPECT_EQ(inside.Got, c.Expected);
    // The outer result is checked for a refused close only, as that must not disturb the operation
    // around it.
    if (c.What == Action::Close) {
        EXPECT_TRUE(Succeeded(rc)) << "the operation must finish as if nothing was asked";
    }
    // Still open and consistent: the close was refused and nothing freed.
    DctInfo info{};
    ASSERT_TRUE(Succeeded(T()->DctGetInfo(dct, &info)));
    T()->DctFreeInfo(dct, &info);
    // rfind with position 0 looks at the start of the name only, so "remove, notify closes"
    // matches and "read stream removes" does not.
    const bool opRemovesOld = std::string(c.Name).rfind("remove", 0) == 0;
    // The key is also gone when the inner remove was granted. In "add, notify removes" it is,
    // while in "write stream removes" the lock refuses the change and "old" must still be found.
    const bool oldGone = opRemovesOld || (c.What == Action::Remove && Succeeded(c.Expected));
    if (oldGone) {
        EXPECT_TRUE(LookupTexts(dct, u"old").empty());
    } else {
        EXPECT_EQ(LookupTexts(dct, u"old"), std::vector<std::string>{"o"});
    }
    EXPECT_TRUE(Succeeded(T()->DctClose(dct)));
    // With the dictionary closed no block may remain, neither from the outer operation nor from
    // the action inside it.
    EXPECT_EQ(inst.live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    EveryCallbackKind, DctCallbacks,
    ::testing::Values(
        CallbackCase{"add, notify closes", false, Action::Close, SVCBASE_E_LOCK_HELD, AddOne},
        CallbackCase{"add, notify removes", false, Action::Remove, LEXO_OK, AddOne},
        CallbackCase{"add, notify looks up", false, Action::Lookup, LEXO_OK, AddOne},
        CallbackCase{"remove, notify closes", false, Action::Close, SVCBASE_E_LOCK_HELD, RemoveOld},
        CallbackCase{"remove, notify removes again", false, Action::Remove, LEXO_E_NOT_FOUND, RemoveOld},
        CallbackCase{"read stream closes", false, Action::Close, SVCBASE_E_LOCK_HELD, ReadText},
        CallbackCase{"read stream removes", false, Action::Remove, LEXO_OK, ReadText},
        CallbackCase{"read stream looks up", false, Action::Lookup, LEXO_OK, ReadText},
        CallbackCase{"write stream closes", false, Action::Close, SVCBASE_E_LOCK_HELD, WriteText},
        CallbackCase{"write stream removes", false, Action::Remove, SVCBASE_E_LOCK_UPGRADE, WriteText},
        CallbackCase{"write stream looks up", false, Action::Lookup, LEXO_OK, WriteText},
        CallbackCase{"read-only write stream closes", true, Action::Close, SVCBASE_E_LOCK_HELD, WriteText},
        CallbackCase{"read-only write stream looks up", true, Action::Lookup, LEXO_OK, WriteText}),
    [](const ::testing::TestParamInfo<CallbackCase>& info) {
        // Test names may hold only letters, digits and underscores, so "add, notify closes"
        // becomes "add__notify_closes". Case names must still differ after this replacement.
        std::string n;
        for (char ch : std::string(info.param.Name)) n.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
        return n;
    });

}  // namespace
