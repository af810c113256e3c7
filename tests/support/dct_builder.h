// Test support: building small editable dictionaries through the table and
// reading them back as plain values.
#ifndef LEXO_TESTS_SUPPORT_DCT_BUILDER_H
#define LEXO_TESTS_SUPPORT_DCT_BUILDER_H

#include <gtest/gtest.h>
#include <lexo/lexo.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/instance.h"

// One orthographic entry with UTF-8 text data; the attributes pick its
// sub-dictionary.
struct TextEntry {
    std::string Text;
    int32_t Pos = 0;
    const char* Language = nullptr;
    const char* Engine = nullptr;
    uint32_t Content = LEXO_CONTENT_ORTHOGRAPHIC;

    DctEntry Descriptor() const {
        DctEntry e{};
        e.Content = Content;
        e.Representation = LEXO_REPR_SZ_STRING;
        e.Pos = Pos;
        e.Language = Language;
        e.Engine = Engine;
        e.Data = Text.c_str();
        e.DataSize = static_cast<uint32_t>(Text.size() + 1);
        return e;
    }
};

inline SafeHandle OpenDct(HostInstance inst) {
    SafeHandle dct{};
    EXPECT_TRUE(Succeeded(Table()->DctOpen(inst, nullptr, 0, nullptr, nullptr, &dct)));
    return dct;
}

inline ResultCode AddText(SafeHandle dct, const std::u16string& key, const std::string& text, int32_t pos = 0,
                          const char* language = nullptr) {
    TextEntry t{text, pos, language};
    DctEntry e = t.Descriptor();
    return Table()->DctAdd(dct, W(key), &e, 1);
}

// The texts of what a lookup hands out, in order; empty when not found.
inline std::vector<std::string> Texts(const DctEntry* entries, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i)
        out.emplace_back(static_cast<const char*>(entries[i].Data), entries[i].DataSize ? entries[i].DataSize - 1 : 0);
    return out;
}

inline std::vector<std::string> LookupTexts(SafeHandle dct, const std::u16string& key,
                                            const SubDctDesc* filter = nullptr) {
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    ResultCode rc = Table()->DctLookup(dct, W(key), filter, &entries, &count);
    if (Failed(rc)) {
        EXPECT_EQ(rc, LEXO_E_NOT_FOUND);
        return {};
    }
    std::vector<std::string> out = Texts(entries, count);
    EXPECT_TRUE(Succeeded(Table()->DctFreeData(dct, entries, count)));
    return out;
}

struct Counts {
    uint32_t Keys = 0;
    uint32_t Entries = 0;
};

inline Counts DctCounts(SafeHandle dct) {
    DctInfo info{};
    Counts c;
    EXPECT_TRUE(Succeeded(Table()->DctGetInfo(dct, &info)));
    c.Keys = info.KeyCount;
    c.Entries = info.EntryCount;
    EXPECT_TRUE(Succeeded(Table()->DctFreeInfo(dct, &info)));
    return c;
}

inline std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::string Narrow(const LexoWChar* s) {
    std::string out;
    for (; s != nullptr && *s != 0; ++s) out.push_back(static_cast<char>(*s));
    return out;
}

// Handles that must fail validation in every slot: a freed object of the
// right type (kept in its instance's records as dead), objects of the other
// types, a pointer that is no heap block, and the null handle.
struct BadHandle {
    const char* Name;
    SafeHandle Handle;
};

#endif
