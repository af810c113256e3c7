/*
 * Builds a small heap record guarded by a host lock, issues a handle from that lock, and checks
 * when the handle gives the record up and when it is refused. MakeWidget and DestroyWidget are the
 * two ends of every record's life here. In between, the record is reached through a Hold taken in
 * Shared, Exclusive or Sole mode. Handle_Check tests a handle without taking a hold. The tests
 * then present wrong, stale and re-entrant uses, and expect a refusal to leave the live object
 * usable.
 */
#include "foundation/handles.h"

#include <gtest/gtest.h>

#include "support/instance.h"

namespace {

// A minimal object of the shape every handle-carrying record has.
struct Widget {
    // Kept in the record because DestroyWidget has only a handle and finds the heap to free into
    // through here.
    RsrcContext* Rsrc;
    LockRecord Lock;
    int Value;
};

constexpr uint32_t kWidgetTag = LEXO_TAG_MGR;
constexpr uint32_t kWidgetWord = 0x5EEDu;

// The lock has to be open before Handle_Issue, which ties the record's address and kWidgetWord to
// it. The steps use EXPECT because gtest's ASSERT cannot return from a function that yields a
// value.
SafeHandle MakeWidget(HostInstance inst) {
    RsrcContext* ctx = nullptr;
    EXPECT_TRUE(Succeeded(InitRsrcFunction(inst, &ctx)));
    Widget* w = static_cast<Widget*>(heap_Calloc(ctx->Heap, 1, sizeof(Widget)));
    w->Rsrc = ctx;
    EXPECT_TRUE(Succeeded(srvspi_SecOpen(inst, kWidgetTag, &w->Lock)));
    SafeHandle h = Handle_Null();
    EXPECT_TRUE(Succeeded(Handle_Issue(w->Lock, w, kWidgetWord, &h)));
    return h;
}

// The close sequence: hold it Sole, revoke, then free.
ResultCode DestroyWidget(SafeHandle h) {
    Hold<Widget> hold(h, kWidgetTag, HoldMode::Sole);
    // A refused hold returns before anything is revoked or freed, so a failed destroy leaves the
    // object whole. The tests on holders and stale handles rely on that.
    if (!hold.Held()) return hold.Result();
    Widget* w = hold.Get();
    ResultCode rc = hold.Revoke();
    // Freed only after Revoke, so that no handle still leads to the memory. The hold's destructor
    // runs after this line and must not need the record.
    heap_Free(w->Rsrc->Heap, w);
    return rc;
}

TEST(Handles, ValidWidgetPassesAndYieldsItsRecordOnlyThroughAHold) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    EXPECT_EQ(h.Tag, kWidgetTag);
    uint32_t word = 0;
    EXPECT_TRUE(Succeeded(Handle_Check(h, kWidgetTag, &word)));
    EXPECT_EQ(word, kWidgetWord);
    {
        Hold<Widget> hold(h, kWidgetTag, HoldMode::Shared);
        ASSERT_TRUE(hold.Held());
        ASSERT_NE(hold.Get(), nullptr);
        EXPECT_EQ(hold->Rsrc, inst.rsrc());
        // The handle names the lock's slot, not the record.
        EXPECT_NE(static_cast<void*>(hold.Get()), h.Pointer);
    }
    EXPECT_TRUE(Succeeded(DestroyWidget(h)));
}

TEST(Handles, BadHandlesFailInTheHostAndYieldNothing) {
    TestInstance inst;
    SafeHandle good = MakeWidget(inst);
    SafeHandle stale = MakeWidget(inst);
    ASSERT_TRUE(Succeeded(DestroyWidget(stale)));
    Widget* record = nullptr;
    {
        Hold<Widget> hold(good, kWidgetTag, HoldMode::Shared);
        // The hold ends with this block, so the refusals below come from the handles and not from
        // a lock this thread still has.
        record = hold.Get();
    }
    int onStack = 0;
    const SafeHandle cases[] = {
        Handle_Null(),
        SafeHandle{good.Pointer, LEXO_TAG_DCT},                         // mistyped
        SafeHandle{stale.Pointer, kWidgetTag},                          // destroyed
        SafeHandle{static_cast<char*>(good.Pointer) + 8, kWidgetTag},   // altered
        SafeHandle{&onStack, kWidgetTag},                               // forged
        SafeHandle{record, kWidgetTag},                                 // the record's own address
    };
    for (const SafeHandle& h : cases) {
        EXPECT_TRUE(Failed(Handle_Check(h, kWidgetTag, nullptr)));
        for (HoldMode mode : {HoldMode::Shared, HoldMode::Exclusive, HoldMode::Sole}) {
            Hold<Widget> hold(h, kWidgetTag, mode);
            EXPECT_FALSE(hold.Held());
            EXPECT_TRUE(Failed(hold.Result()));
            EXPECT_EQ(hold.Get(), nullptr);
        }
    }
    // A record whose lock was closed behind the handle's back fails too.
    LockRecord copy = record->Lock;
    // Closing through a copy leaves record->Lock as it was, so the refusal that follows cannot
    // come from a cleared field in the record.
    ASSERT_TRUE(Succeeded(srvspi_SecClose(&copy)));
    EXPECT_TRUE(Failed(Handle_Check(good, kWidgetTag, nullptr)));
    Hold<Widget> hold(good, kWidgetTag, HoldMode::Shared);
    EXPECT_FALSE(hold.Held());
    // With its lock closed the widget can no longer be held Sole, so DestroyWidget would refuse
    // it; the pointer saved earlier is freed directly.
    heap_Free(record->Rsrc->Heap, record);
}

TEST(Handles, ClosedInstanceIsAnInvalidResource) {
    TestInstance keep;
    HostInstance inst{};
    ASSERT_TRUE(Succeeded(svcbase_InstanceOpen(&inst)));
    SafeHandle h = MakeWidget(inst);
    ASSERT_TRUE(Succeeded(Handle_Check(h, kWidgetTag, nullptr)));
    ASSERT_TRUE(Succeeded(svcbase_InstanceClose(inst)));
    EXPECT_EQ(Handle_Check(h, kWidgetTag, nullptr), LEXO_E_INVALID_RESOURCE);
    // Checks fail once the instance is closed, yet a Sole hold and its revoke still work, so
    // objects that outlive their instance can give back their memory.
    EXPECT_TRUE(Succeeded(DestroyWidget(h)));
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst), 0u);
}

TEST(Handles, HoldIsReentrantAndReleasesOnEveryPath) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    {
        Hold<Widget> outer(h, kWidgetTag, HoldMode::Exclusive);
        ASSERT_TRUE(outer.Held());
        Hold<Widget> inner(h, kWidgetTag, HoldMode::Shared);
        EXPECT_TRUE(inner.Held());
        Hold<Widget> again(h, kWidgetTag, HoldMode::Exclusive);
        EXPECT_TRUE(again.Held());
        // Released ahead of a hold taken later: the order of releases need not mirror the order of
        // taking.
        EXPECT_TRUE(Succeeded(inner.Release()));
        EXPECT_FALSE(inner.Held());
    }
    // Every hold was released: this thread holds nothing, so a release fails.
    EXPECT_TRUE(Failed(svcbase_HandleRelease(h)));
    {
        Hold<Widget> outer(h, kWidgetTag, HoldMode::Shared);
        ASSERT_TRUE(outer.Held());
        Hold<Widget> nested(h, kWidgetTag, HoldMode::Shared);
        EXPECT_TRUE(nested.Held());
    }
    EXPECT_TRUE(Failed(svcbase_HandleRelease(h)));
    EXPECT_TRUE(Succeeded(DestroyWidget(h)));
}

// A close from inside an operation on the object, and an exclusive request
// under a shared hold, are refused at once and change nothing.
TEST(Handles, SoleAndUpgradeAreRefusedToAHolder) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    for (HoldMode outerMode : {HoldMode::Shared, HoldMode::Exclusive}) {
        Hold<Widget> outer(h, kWidgetTag, outerMode);
        ASSERT_TRUE(outer.Held());
        EXPECT_EQ(DestroyWidget(h), SVCBASE_E_LOCK_HELD);
        // Only the shared round asks for this; Exclusive under Exclusive is ordinary re-entry and
        // succeeds.
        if (outerMode == HoldMode::Shared) {
            Hold<Widget> up(h, kWidgetTag, HoldMode::Exclusive);
            EXPECT_EQ(up.Result(), SVCBASE_E_LOCK_UPGRADE);
        }
        EXPECT_TRUE(Succeeded(Handle_Check(h, kWidgetTag, nullptr)));
    }
    // Had a refused request still been counted as a hold, this release would succeed.
    EXPECT_TRUE(Failed(svcbase_HandleRelease(h)));
    EXPECT_TRUE(Succeeded(DestroyWidget(h)));
}

// Objects opened again and again reuse the same lock slots and, in the test
// heap, often the same addresses: a handle of an earlier life never passes.
TEST(Handles, HandleOfAnEarlierLifeNeverPasses) {
    TestInstance inst;
    SafeHandle first = MakeWidget(inst);
    // Kept for comparing addresses only; it dangles once the first widget is destroyed and must
    // not be read through.
    Widget* firstRecord = nullptr;
    {
        Hold<Widget> hold(first, kWidgetTag, HoldMode::Shared);
        firstRecord = hold.Get();
    }
    ASSERT_TRUE(Succeeded(DestroyWidget(first)));
    bool sameAddress = false;
    for (int i = 0; i < 64; ++i) {
        SafeHandle next = MakeWidget(inst);
        {
            Hold<Widget> hold(next, kWidgetTag, HoldMode::Shared);
            ASSERT_TRUE(hold.Held());
            sameAddress = sameAddress || hold.Get() == firstRecord;
        }
        EXPECT_FALSE(safeh_HandlesEqual(first, next));
        EXPECT_TRUE(Failed(Handle_Check(first, kWidgetTag, nullptr)));
        Hold<Widget> stale(first, kWidgetTag, HoldMode::Exclusive);
        EXPECT_FALSE(stale.Held());
        EXPECT_TRUE(Failed(DestroyWidget(first)));
        // Releasing a refused hold must not touch the lock of the widget now alive: next still
        // checks, and can still be taken Sole, right after.
        stale.Release();
        EXPECT_TRUE(Succeeded(Handle_Check(next, kWidgetTag, nullptr)));
        ASSERT_TRUE(Succeeded(DestroyWidget(next)));
    }
    // Recorded rather than asserted, since whether an address comes back is up to the heap.
    RecordProperty("same_address_seen", sameAddress ? 1 : 0);
}

}  // namespace
