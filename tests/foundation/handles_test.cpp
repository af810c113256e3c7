#include "foundation/handles.h"

#include <gtest/gtest.h>

#include "support/instance.h"

namespace {

// A minimal object of the shape every handle-carrying record has.
struct Widget {
    RsrcContext* Rsrc;
    LockRecord Lock;
    int Value;
};

constexpr uint32_t kWidgetTag = LEXO_TAG_MGR;

SafeHandle MakeWidget(HostInstance inst) {
    RsrcContext* ctx = nullptr;
    EXPECT_TRUE(Succeeded(InitRsrcFunction(inst, &ctx)));
    Widget* w = static_cast<Widget*>(heap_Calloc(ctx->Heap, 1, sizeof(Widget)));
    w->Rsrc = ctx;
    EXPECT_TRUE(Succeeded(srvspi_SecOpen(inst, kWidgetTag, &w->Lock)));
    return SafeHandle{w, kWidgetTag};
}

void DestroyWidget(SafeHandle h) {
    Widget* w = static_cast<Widget*>(h.Pointer);
    LockRecord copy = w->Lock;
    heap_Free(w->Rsrc->Heap, w);
    srvspi_SecClose(&copy);
}

TEST(Handles, ValidWidgetPasses) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    Widget* w = nullptr;
    EXPECT_TRUE(Succeeded(Handle_Validate(h, kWidgetTag, &w)));
    EXPECT_EQ(w, h.Pointer);
    DestroyWidget(h);
}

TEST(Handles, BadHandlesFailInTheHostAndYieldNothing) {
    TestInstance inst;
    SafeHandle good = MakeWidget(inst);
    SafeHandle stale = MakeWidget(inst);
    DestroyWidget(stale);
    int onStack = 0;
    const SafeHandle cases[] = {
        Handle_Null(),
        SafeHandle{good.Pointer, LEXO_TAG_DCT},                         // mistyped
        SafeHandle{stale.Pointer, kWidgetTag},                          // destroyed
        SafeHandle{static_cast<char*>(good.Pointer) + 8, kWidgetTag},   // interior
        SafeHandle{&onStack, kWidgetTag},                               // forged
    };
    for (const SafeHandle& h : cases) {
        Widget* w = nullptr;
        EXPECT_TRUE(Failed(Handle_Validate(h, kWidgetTag, &w)));
        EXPECT_EQ(w, nullptr);
    }
    // A live block whose lock was closed fails in the lock check.
    Widget* g = static_cast<Widget*>(good.Pointer);
    LockRecord copy = g->Lock;
    srvspi_SecClose(&copy);
    Widget* w = nullptr;
    EXPECT_TRUE(Failed(Handle_Validate(good, kWidgetTag, &w)));
    heap_Free(g->Rsrc->Heap, g);
}

TEST(Handles, LostMagicIsAnInvalidResource) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    Widget* w = static_cast<Widget*>(h.Pointer);
    RsrcContext fake = *w->Rsrc;
    fake.Magic = 1;
    RsrcContext* real = w->Rsrc;
    w->Rsrc = &fake;
    Widget* out = nullptr;
    EXPECT_EQ(Handle_Validate(h, kWidgetTag, &out), LEXO_E_INVALID_RESOURCE);
    w->Rsrc = real;
    DestroyWidget(h);
}

TEST(Handles, LockScopeIsReentrantAndReleasesOnEveryPath) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    Widget* w = static_cast<Widget*>(h.Pointer);
    {
        LockScope outer(w->Lock);
        ASSERT_TRUE(outer.Held());
        LockScope inner(w->Lock);
        EXPECT_TRUE(inner.Held());
        EXPECT_TRUE(Succeeded(inner.Release()));
        EXPECT_FALSE(inner.Held());
    }
    // Every hold was released: this thread holds nothing, so an unlock fails.
    EXPECT_TRUE(Failed(srvspi_SecUnlock(w->Lock)));
    DestroyWidget(h);
}

TEST(Handles, LockScopeOnAClosedLockHoldsNothing) {
    TestInstance inst;
    SafeHandle h = MakeWidget(inst);
    Widget* w = static_cast<Widget*>(h.Pointer);
    LockRecord copy = w->Lock;
    srvspi_SecClose(&copy);
    LockScope scope(w->Lock);
    EXPECT_FALSE(scope.Held());
    EXPECT_TRUE(Failed(scope.Result()));
    heap_Free(w->Rsrc->Heap, w);
}

}  // namespace
