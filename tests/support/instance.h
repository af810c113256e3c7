// Test support: a host instance per test, the interface table, wide-string
// literals, and a sweep that injects allocation failures.
#ifndef LEXO_TESTS_SUPPORT_INSTANCE_H
#define LEXO_TESTS_SUPPORT_INSTANCE_H

#include <gtest/gtest.h>
#include <lexo/lexo.h>

#include <functional>
#include <string>

// An open instance for the test's lifetime; the destructor fails the test
// when blocks are still live in its heap.
class TestInstance {
public:
    TestInstance() { EXPECT_EQ(svcbase_InstanceOpen(&inst_) & 0x80000000u, 0u); }
    ~TestInstance() {
        svcbase_HeapFailAfter(inst_, -1, 0);
        if (check_leaks_) {
            EXPECT_EQ(svcbase_HeapLiveBlocks(inst_), 0u) << "blocks leaked in the instance heap";
        }
        svcbase_InstanceClose(inst_);
    }
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    HostInstance get() const { return inst_; }
    operator HostInstance() const { return inst_; }
    uint32_t live() const { return svcbase_HeapLiveBlocks(inst_); }
    RsrcContext* rsrc() const {
        RsrcContext* ctx = nullptr;
        InitRsrcFunction(inst_, &ctx);
        return ctx;
    }
    void* heap() const { return rsrc()->Heap; }
    void skip_leak_check() { check_leaks_ = false; }

private:
    HostInstance inst_{};
    bool check_leaks_ = true;
};

inline const LexoInterface* Table() {
    const LexoInterface* t = nullptr;
    lexo_GetInterface(0, &t);
    return t;
}

inline bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }
inline bool Succeeded(ResultCode rc) { return (rc & 0x80000000u) == 0; }

// u"..." literals are char16_t already; this turns a std::u16string into a key.
inline const LexoWChar* W(const std::u16string& s) { return reinterpret_cast<const LexoWChar*>(s.c_str()); }

// Runs op with the k-th allocation failing, for k = 0, 1, 2, ... until op
// succeeds (once with repeat 0 and once with repeat 1 per k). Before each
// run setup() builds fresh state; after each failing run check(rc) verifies
// that the state is consistent and teardown() releases it; the heap must be
// back at the count it had before setup. Returns the number of failing runs.
struct FailureSweep {
    std::function<void()> setup = [] {};
    std::function<ResultCode()> op;
    std::function<void(ResultCode)> check = [](ResultCode) {};
    std::function<void()> teardown = [] {};

    int Run(HostInstance inst, int limit = 100000) {
        int failures = 0;
        for (uint32_t repeat = 0; repeat < 2; ++repeat) {
            for (int k = 0; k < limit; ++k) {
                uint32_t before = svcbase_HeapLiveBlocks(inst);
                setup();
                svcbase_HeapFailAfter(inst, k, repeat);
                ResultCode rc = op();
                svcbase_HeapFailAfter(inst, -1, 0);
                check(rc);
                teardown();
                EXPECT_EQ(svcbase_HeapLiveBlocks(inst), before) << "leak after failure at allocation " << k
                                                                << " (repeat " << repeat << ")";
                if (Succeeded(rc)) break;
                ++failures;
                if (::testing::Test::HasFailure()) return failures;
            }
        }
        return failures;
    }
};

#endif
