// Instances: each open gives a fresh heap and context; closed and made-up
// instances are refused without anything being written.
#include <gtest/gtest.h>
#include <svcbase/svcbase.h>

namespace {

bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }

TEST(Instance, OpenGivesOwnContextAndHeap) {
    HostInstance a{}, b{};
    ASSERT_FALSE(Failed(svcbase_InstanceOpen(&a)));
    ASSERT_FALSE(Failed(svcbase_InstanceOpen(&b)));
    EXPECT_FALSE(a.Word0 == b.Word0 && a.Word1 == b.Word1);

    RsrcContext* ca = nullptr;
    RsrcContext* cb = nullptr;
    ASSERT_FALSE(Failed(InitRsrcFunction(a, &ca)));
    ASSERT_FALSE(Failed(InitRsrcFunction(b, &cb)));
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_NE(ca, cb);
    EXPECT_EQ(ca->Magic, SVCBASE_RSRC_MAGIC);
    EXPECT_EQ(cb->Magic, SVCBASE_RSRC_MAGIC);
    EXPECT_NE(ca->Heap, nullptr);
    EXPECT_NE(ca->Heap, cb->Heap);

    // The same instance always yields the same context.
    RsrcContext* again = nullptr;
    ASSERT_FALSE(Failed(InitRsrcFunction(a, &again)));
    EXPECT_EQ(again, ca);

    // Blocks are counted on the heap of their own instance only.
    void* p = heap_Alloc(ca->Heap, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(svcbase_HeapLiveBlocks(a), 1u);
    EXPECT_EQ(svcbase_HeapLiveBlocks(b), 0u);
    heap_Free(ca->Heap, p);
    EXPECT_EQ(svcbase_HeapLiveBlocks(a), 0u);

    EXPECT_FALSE(Failed(svcbase_InstanceClose(a)));
    EXPECT_FALSE(Failed(svcbase_InstanceClose(b)));
}

TEST(Instance, ClosedContextStaysReadableWithoutMagic) {
    HostInstance inst{};
    ASSERT_FALSE(Failed(svcbase_InstanceOpen(&inst)));
    RsrcContext* ctx = nullptr;
    ASSERT_FALSE(Failed(InitRsrcFunction(inst, &ctx)));
    void* heap = ctx->Heap;
    void* leaked = heap_Alloc(heap, 24);
    ASSERT_NE(leaked, nullptr);

    ASSERT_FALSE(Failed(svcbase_InstanceClose(inst)));
    // Objects of the instance still read the context (under ASan this
    // would trip if it had been freed).
    EXPECT_EQ(ctx->Magic, 0u);
    EXPECT_EQ(svcbase_InstanceClose(inst), SVCBASE_E_INVALID_INSTANCE);

    // The heap outlives the instance: its blocks stay counted and a late
    // free still works.
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst), 1u);
    EXPECT_FALSE(Failed(heap_Free(heap, leaked)));
    EXPECT_EQ(svcbase_HeapLiveBlocks(inst), 0u);
}

TEST(Instance, RefusedInstancesWriteNothing) {
    HostInstance closed{};
    ASSERT_FALSE(Failed(svcbase_InstanceOpen(&closed)));
    ASSERT_FALSE(Failed(svcbase_InstanceClose(closed)));
    HostInstance open{};
    ASSERT_FALSE(Failed(svcbase_InstanceOpen(&open)));

    const HostInstance refused[] = {
        closed,
        HostInstance{0, 0},
        HostInstance{open.Word0, open.Word1 ^ 1u},      // right slot, made-up check word
        HostInstance{open.Word0 + 1000000u, open.Word1},  // slot never handed out
        HostInstance{open.Word0 & 0x00FFFFFFu, open.Word1},
    };
    RsrcContext sentinel{};
    for (const HostInstance& inst : refused) {
        RsrcContext* ctx = &sentinel;
        EXPECT_EQ(InitRsrcFunction(inst, &ctx), SVCBASE_E_INVALID_INSTANCE) << inst.Word0 << " " << inst.Word1;
        EXPECT_EQ(ctx, &sentinel) << "written despite the failure";
        EXPECT_EQ(svcbase_InstanceClose(inst), SVCBASE_E_INVALID_INSTANCE);
        LockRecord lock{};
        EXPECT_EQ(srvspi_SecOpen(inst, 1, &lock), SVCBASE_E_INVALID_INSTANCE);
    }
    EXPECT_EQ(svcbase_HeapLiveBlocks(HostInstance{0, 0}), 0u);
    svcbase_HeapFailAfter(HostInstance{0, 0}, 0, 1);  // harmless on an unknown instance

    EXPECT_EQ(InitRsrcFunction(open, nullptr), SVCBASE_E_NULL_POINTER);
    EXPECT_EQ(svcbase_InstanceOpen(nullptr), SVCBASE_E_NULL_POINTER);
    EXPECT_FALSE(Failed(svcbase_InstanceClose(open)));
}

}  // namespace
