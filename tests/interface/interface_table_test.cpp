/*
 * Checks the function table that lexo_GetInterface hands out: which version numbers obtain it, how
 * its slots are laid out, and what some slots that need no dictionary return. The table is read
 * both as a plain array of pointers and through its typed members, so a member that moved shows up
 * as a mismatch. The last test loads the shared library by path, fetches the one entry symbol and
 * takes a dictionary from open to close through the table it returns.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lexo/lexo.h>

#include <cstring>

#include "support/instance.h"

namespace {

// Treating the table as an array works because it holds nothing but pointer-sized members; the
// static_assert on its size below backs this up.
void* const* Slots(const LexoInterface* t) { return reinterpret_cast<void* const*>(t); }

TEST(InterfaceTable, VersionsWithLowBitsClearShareOneTable) {
    const LexoInterface* first = nullptr;
    ASSERT_EQ(lexo_GetInterface(0, &first), LEXO_OK);
    ASSERT_NE(first, nullptr);
    // Only the low byte decides: 0xFFFFFF00 is accepted although it is huge, and 0x1FF is refused
    // because its low byte is FF.
    for (uint32_t version : {0x100u, 0xFFFFFF00u, 0x200u}) {
        const LexoInterface* t = nullptr;
        EXPECT_EQ(lexo_GetInterface(version, &t), LEXO_OK);
        EXPECT_EQ(t, first);
    }
    for (uint32_t version : {1u, 0x80u, 0x1FFu}) {
        // A marker that is compared but never dereferenced; it shows that a refusal leaves the
        // caller's pointer as it was.
        const LexoInterface* t = reinterpret_cast<const LexoInterface*>(0x1234);
        EXPECT_EQ(lexo_GetInterface(version, &t), LEXO_E_NOT_SUPPORTED);
        EXPECT_EQ(t, reinterpret_cast<const LexoInterface*>(0x1234));
    }
    EXPECT_EQ(lexo_GetInterface(0, nullptr), LEXO_E_NULL_POINTER);
}

TEST(InterfaceTable, ThirtyFourSlotsWithTwoReserved) {
    static_assert(sizeof(LexoInterface) == 34 * sizeof(void*));
    const LexoInterface* t = Table();
    for (int i = 0; i < 34; ++i) {
        // The reserved slots must stay in place as nulls, or the members after them would move to
        // other indexes.
        if (i == 2 || i == 3) {
            EXPECT_EQ(Slots(t)[i], nullptr) << i;
        } else {
            EXPECT_NE(Slots(t)[i], nullptr) << i;
        }
    }
    // Spot-check the order through the typed members.
    EXPECT_EQ(reinterpret_cast<void*>(t->DctMgrOpen), Slots(t)[4]);
    EXPECT_EQ(reinterpret_cast<void*>(t->DctOpen), Slots(t)[11]);
    EXPECT_EQ(reinterpret_cast<void*>(t->DctGetNotifyResult), Slots(t)[25]);
    EXPECT_EQ(reinterpret_cast<void*>(t->DctIsScrambled), Slots(t)[33]);
}

TEST(InterfaceTable, FullMask) {
    const LexoInterface* t = Table();
    for (uint32_t before : {0u, 0x12345678u}) {
        uint32_t mask = before;
        EXPECT_EQ(t->GetFullMask(&mask), LEXO_OK);
        EXPECT_EQ(mask, 0xFFFFFFFFu);
    }
    EXPECT_EQ(t->GetFullMask(nullptr), LEXO_E_NULL_POINTER);
}

TEST(InterfaceTable, IsScrambledTestsOnlyTheScrambledMagic) {
    const LexoInterface* t = Table();
    struct Case {
        const char* bytes;
        uint32_t scrambled;
    } cases[] = {{"_QVS....", 1}, {"-QVS....", 0}, {"_QVT....", 0}, {"\x40\0\0\0", 0}};
    for (const Case& c : cases) {
        // 7 is neither answer, so a result that was not written is noticed. Both answers come with
        // LEXO_OK; the return code does not tell them apart.
        uint32_t s = 7;
        EXPECT_EQ(t->DctIsScrambled(c.bytes, &s), LEXO_OK);
        EXPECT_EQ(s, c.scrambled) << c.bytes;
    }
    uint32_t s = 7;
    EXPECT_EQ(t->DctIsScrambled(nullptr, &s), LEXO_E_NULL_POINTER);
    EXPECT_EQ(s, 7u);
    EXPECT_EQ(t->DctIsScrambled("_QVS", nullptr), LEXO_E_NULL_POINTER);
    EXPECT_EQ(t->DctIsScrambled(nullptr, nullptr), LEXO_E_NULL_POINTER);
}

TEST(InterfaceTable, TextSlots) {
    const LexoInterface* t = Table();
    EXPECT_STREQ(t->ErrorGetString(0, 0), "Success");
    EXPECT_STREQ(t->ErrorGetString(LEXO_E_ITER_ENDED, 0), "The iterator has ended already");
    EXPECT_STREQ(t->ErrorGetModule(LEXO_E_ITER_ENDED), "ZADUDUD");
    EXPECT_STREQ(t->ErrorGetString(LEXO_E_OUT_OF_MEMORY, 0), qv_ErrorGetString(LEXO_E_OUT_OF_MEMORY, 0));
}

// The shared library as a host loads it: by path, one symbol, the table.
TEST(SharedLibrary, LoadsWithDlopenAndHandsOutTheTable) {
    // RTLD_NOW makes the load itself fail if a function the library needs cannot be resolved, and
    // RTLD_LOCAL keeps its symbols out of the global scope.
    void* lib = dlopen(LEXO_SO_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    using GetInterfaceFn = ResultCode (*)(uint32_t, const LexoInterface**);
    auto get = reinterpret_cast<GetInterfaceFn>(dlsym(lib, "lexo_GetInterface"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(dlsym(lib, "lexo_DctOpen"), nullptr);  // internal functions stay hidden
    EXPECT_EQ(dlsym(lib, "Utf8_Encode"), nullptr);
    const LexoInterface* t = nullptr;
    ASSERT_EQ(get(0x100, &t), LEXO_OK);
    EXPECT_STREQ(t->ErrorGetModule(LEXO_E_NOT_FOUND), "ZADUDUD");
    uint32_t mask = 0;
    EXPECT_EQ(t->GetFullMask(&mask), LEXO_OK);
    EXPECT_EQ(mask, 0xFFFFFFFFu);

    TestInstance inst;
    SafeHandle dct;
    // With no source given the dictionary starts empty, hence the key count of 0 below.
    ASSERT_TRUE(Succeeded(t->DctOpen(inst, nullptr, 0, nullptr, nullptr, &dct)));
    DctInfo info{};
    EXPECT_TRUE(Succeeded(t->DctGetInfo(dct, &info)));
    EXPECT_EQ(info.KeyCount, 0u);
    EXPECT_TRUE(Succeeded(t->DctFreeInfo(dct, &info)));
    EXPECT_TRUE(Succeeded(t->DctClose(dct)));
    // This comes after the last call through t, because the table and its functions may be
    // unmapped from here on.
    dlclose(lib);
}

}  // namespace
