// Damaged images. Each sits in a heap block of exactly the bytes it
// declares (malloc, so AddressSanitizer sees every byte past it), and is
// opened both ways: read-only with every lookup and every iterator step,
// and loaded editable. Whatever the bytes hold, nothing is read outside
// them and every answer is a clean result.
#include <gtest/gtest.h>
#include <lexo/lexo_check.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "binary/image.h"
#include "binary/ro_dct.h"
#include "support/binary_image.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

struct Outcome {
    ResultCode open = 0;        // read-only open
    ResultCode firstBad = 0;    // first lookup or iterator step that failed, or 0
    ResultCode load = 0;        // editable open
};

bool Clean(ResultCode rc) {
    return rc == LEXO_OK || rc == LEXO_E_NOT_FOUND || rc == LEXO_E_CORRUPT_BUFFER || rc == LEXO_E_FAILED ||
           rc == SVCBASE_E_MEMBLOCK_FULL;
}

const std::vector<std::u16string> kProbes = {u"",  u"a", u"b", u"c", u"ab", u"alpha", u"beta", u"gamma",
                                             u"zz", u"\u4e2d", u"\u4e2d\u6587", u"\u65e5\u672c", u"\uffff"};

class CorruptionTest : public ::testing::Test {
protected:
    TestInstance inst;
    const LexoInterface* lx = Table();

    Outcome Exercise(const Bytes& image) {
        Outcome o;
        {
            ExactBlock buffer(image);
            SafeHandle ro{};
            o.open = lx->DctOpen(inst, buffer.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro);
            EXPECT_TRUE(Clean(o.open)) << std::hex << o.open;
            if (Succeeded(o.open)) {
                Walk(ro, &o);
                EXPECT_EQ(lx->DctClose(ro), LEXO_OK);
            }
        }
        {
            ExactBlock buffer(image);
            SafeHandle ed{};
            o.load = lx->DctOpen(inst, buffer.data(), 0, nullptr, nullptr, &ed);
            EXPECT_TRUE(Clean(o.load)) << std::hex << o.load;
            if (Succeeded(o.load)) {
                // A loaded dictionary is whole: it answers and writes again.
                // (Data that its tags cannot terminate is refused when handed out.)
                for (const auto& k : kProbes) {
                    DctEntry* e = nullptr;
                    uint32_t count = 0;
                    ResultCode rc = lx->DctLookup(ed, W(k), nullptr, &e, &count);
                    EXPECT_TRUE(rc == LEXO_OK || rc == LEXO_E_NOT_FOUND || rc == LEXO_E_INVALID_ENTRY) << std::hex << rc;
                    TouchEntries(e, count);
                    if (Succeeded(rc)) lx->DctFreeData(ed, e, count);
                }
                uint32_t size = 0;
                EXPECT_EQ(lx->DctWriteBinary(ed, nullptr, &size, 0), LEXO_OK);
                EXPECT_EQ(lx->DctClose(ed), LEXO_OK);
            }
        }
        return o;
    }

    void Note(Outcome* o, ResultCode rc) {
        EXPECT_TRUE(rc == LEXO_OK || rc == LEXO_E_NOT_FOUND || rc == LEXO_E_CORRUPT_BUFFER) << std::hex << rc;
        if (o->firstBad == 0 && Failed(rc) && rc != LEXO_E_NOT_FOUND) o->firstBad = rc;
    }

    void Walk(SafeHandle ro, Outcome* o) {
        DctInfo info{};
        EXPECT_EQ(lx->DctGetInfo(ro, &info), LEXO_OK);
        for (const LexoWChar* s : {info.Name, info.Description, info.ExtraInfo})
            if (s) (void)std::u16string(s).size();
        SubDctDesc* d = nullptr;
        uint32_t n = 0;
        EXPECT_EQ(lx->DctGetSubDcts(ro, &d, &n), LEXO_OK);
        for (uint32_t i = 0; i < n; ++i) {
            if (d[i].Language) (void)strlen(d[i].Language);
            if (d[i].Engine) (void)strlen(d[i].Engine);
        }
        lx->DctFreeSubDcts(ro, d, n);
        for (const auto& k : kProbes) {
            DctEntry* e = nullptr;
            uint32_t count = 0;
            ResultCode rc = lx->DctLookup(ro, W(k), nullptr, &e, &count);
            Note(o, rc);
            TouchEntries(e, count);
            if (Succeeded(rc)) lx->DctFreeData(ro, e, count);
        }
        // The iterator's path: every key and its entries, view by view.
        void* heap = inst.heap();
        for (const SubDctView* v = static_cast<const SubDctView*>(DctRecord(ro)->SubDcts); v;
             v = v->Next) {
            for (uint32_t i = 0; i < v->KeyCount && i < 64; ++i) {
                const LexoWChar* wide = nullptr;
                const char* narrow = nullptr;
                ResultCode rc = RoDct_ViewKey(v, i, &wide, &narrow);
                Note(o, rc);
                if (wide) (void)std::u16string(wide).size();
                if (narrow) (void)strlen(narrow);
                DctEntry* e = nullptr;
                uint32_t count = 0;
                rc = RoDct_ViewEntries(v, i, heap, &e, &count);
                Note(o, rc);
                TouchEntries(e, count);
                heap_Free(heap, e);
            }
        }
    }

    // The worked example as dictionary data (126 bytes).
    Bytes Example() {
        SafeHandle d = OpenEmpty(inst);
        SetInfo(d, u"D", nullptr, nullptr);
        Add(d, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("y")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("zz")));
        Bytes data = DictionaryData(WriteImage(d));
        EXPECT_EQ(lx->DctClose(d), LEXO_OK);
        return data;
    }

    Bytes Rich(uint32_t flags) {
        SafeHandle d = OpenEmpty(inst);
        RichDictionary rich;
        rich.Fill(d);
        Bytes image = WriteImage(d, flags);
        EXPECT_EQ(lx->DctClose(d), LEXO_OK);
        return image;
    }
};

TEST_F(CorruptionTest, IntactImagesOpenBothWays) {
    Outcome o = Exercise(Example());
    EXPECT_EQ(o.open, LEXO_OK);
    EXPECT_EQ(o.firstBad, 0u);
    EXPECT_EQ(o.load, LEXO_OK);
    for (uint32_t flags : {0u, LEXO_WRITE_SCRAMBLE}) {
        o = Exercise(Rich(flags));
        EXPECT_EQ(o.open, LEXO_OK);
        EXPECT_EQ(o.firstBad, 0u);
        EXPECT_EQ(o.load, LEXO_OK);
    }
}

// Every cut of the example, its data size word saying where it ends.
TEST_F(CorruptionTest, TruncatedAtEveryLength) {
    const Bytes data = Example();
    for (size_t len = 8; len < data.size(); ++len) {
        SCOPED_TRACE(len);
        Bytes cut(data.begin(), data.begin() + len);
        SetU32(cut, 4, uint32_t(len));
        Outcome o = Exercise(cut);
        EXPECT_EQ(o.open, LEXO_E_CORRUPT_BUFFER);
        EXPECT_TRUE(Failed(o.load));
    }
}

// The word whose bytes in memory are the four given (key bytes, the same on
// hosts of either byte order).
uint32_t Spelled(const char (&b)[5]) {
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

// A listed value's u16 size (in the host's order, as images here are) and
// the two bytes after it.
uint32_t Listed(uint16_t size) {
    unsigned char b[4] = {0, 0, 0xAA, 0x00};
    memcpy(b, &size, 2);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}

// Offsets into the example (dictionary data): the record at 36, key
// offsets at 84, keys at 96, data offsets at 100, values from 112.
TEST_F(CorruptionTest, DamagedFields) {
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        ResultCode open;      // the read-only open
        bool badProbe;        // some lookup or iterator step reports the damage
        ResultCode load;
    } cases[] = {
        {"sub-dictionary offset past the end", 32, 0xFFFFFF00u, LEXO_E_CORRUPT_BUFFER, false, LEXO_OK},
        {"sub-dictionary offset near the end", 32, 80, LEXO_E_CORRUPT_BUFFER, false, LEXO_OK},
        {"sub-dictionary count huge", 20, 0x40000000u, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        // A two-entry table moves the first record four bytes on: read
        // there it states orthographic content as string lists, a kind no
        // entry has.
        {"sub-dictionary count two", 20, 2, LEXO_E_CORRUPT_BUFFER, false, LEXO_E_CORRUPT_BUFFER},
        {"key count wraps 32 bits", 36 + 32, 0x40000000u, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        {"key count all ones", 36 + 32, 0xFFFFFFFFu, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        // The loader takes the key area's size from the record only.
        {"key area size huge", 92, 0xFFFFFFF0u, LEXO_E_CORRUPT_BUFFER, false, LEXO_OK},
        {"record key area size huge", 36 + 40, 0xFFFFFFF0u, LEXO_OK, false, SVCBASE_E_MEMBLOCK_FULL},
        {"key offset past the end", 88, 1000, LEXO_OK, true, LEXO_E_CORRUPT_BUFFER},
        {"key offset at the end", 88, 4, LEXO_OK, true, LEXO_E_CORRUPT_BUFFER},
        {"data offset past the end", 104, 1000, LEXO_OK, true, SVCBASE_E_MEMBLOCK_FULL},
        {"data offset most negative", 104, 0x80000000u, LEXO_OK, true, SVCBASE_E_MEMBLOCK_FULL},
        {"data end past the end", 108, 15, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        {"values start past their end", 100, 5, LEXO_OK, true, LEXO_OK},
        {"listed value size past the key's end", 116, Listed(200), LEXO_OK, true, SVCBASE_E_MEMBLOCK_FULL},
        {"listed value size into the next value", 116, Listed(4), LEXO_OK, true, SVCBASE_E_MEMBLOCK_FULL},
        // An empty language at 84 moves every table by four bytes.
        {"language flag where none was written", 36 + 20, 1, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        {"model flag past the end", 36 + 24, 1, LEXO_E_CORRUPT_BUFFER, false, SVCBASE_E_MEMBLOCK_FULL},
        {"unterminated last key", 96, Spelled("a\0bb"), LEXO_OK, true, LEXO_E_CORRUPT_BUFFER},
        {"keys out of order", 96, Spelled("b\0a\0"), LEXO_OK, false, LEXO_E_CORRUPT_BUFFER},
        {"duplicate keys", 96, Spelled("a\0a\0"), LEXO_OK, false, LEXO_E_CORRUPT_BUFFER},
    };
    const Bytes good = Example();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        SetU32(b, c.at, c.value);
        Outcome o = Exercise(b);
        EXPECT_EQ(o.open, c.open) << std::hex << o.open;
        if (o.open == LEXO_OK) {
            EXPECT_EQ(o.firstBad, c.badProbe ? LEXO_E_CORRUPT_BUFFER : 0u);
        }
        EXPECT_EQ(o.load, c.load) << std::hex << o.load;
    }
}

// Strings without a terminator anywhere in the data.
TEST_F(CorruptionTest, UnterminatedStrings) {
    ByteWriter name;
    name.u32((NativeFormatByte() << 24) | 5).u32(36).u32(0).u32(0).u32(0).u32(0).fill(12, 'D');
    ByteWriter language;
    language.u32((NativeFormatByte() << 24) | 5).u32(100).u32(0).u32(0).u32(0).u32(1);
    language.u16(0).u16(0).u16(0).fill(2).u32(0);
    for (uint32_t v : {0u, 0u, 2u, 2u, 0u, 1u, 0u, 0u, 0u, 0u, 0u, 0u}) language.u32(v);
    language.fill(100 - language.b.size(), 'e');
    SetU32(language.b, 4, uint32_t(language.b.size()));
    for (const Bytes& b : {name.b, language.b}) {
        Outcome o = Exercise(b);
        EXPECT_EQ(o.open, LEXO_E_CORRUPT_BUFFER);
        EXPECT_EQ(o.load, SVCBASE_E_MEMBLOCK_FULL);
    }
}

// Every byte of whole images (container, envelope, data) set to values
// that tend to break parsers. The declared sizes are checked layer against
// layer, so the buffer of the original size bounds every reading.
TEST_F(CorruptionTest, EveryByteMutated) {
    std::vector<Bytes> images;
    {
        SafeHandle d = OpenEmpty(inst);
        SetInfo(d, u"D", nullptr, nullptr);
        Add(d, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("y")));
        Add(d, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("zz")));
        images.push_back(WriteImage(d));
        images.push_back(WriteImage(d, LEXO_WRITE_SCRAMBLE));
        EXPECT_EQ(lx->DctClose(d), LEXO_OK);
    }
    images.push_back(Rich(0));
    std::set<ResultCode> seen;
    for (const Bytes& image : images) {
        for (size_t i = 0; i < image.size(); ++i) {
            for (int value : {0x00, 0xFF, 0x7F, 0x80, image[i] ^ 0x01, image[i] + 4}) {
                Bytes b = image;
                b[i] = static_cast<unsigned char>(value);
                Outcome o = Exercise(b);
                seen.insert(o.open);
                seen.insert(o.load);
                seen.insert(o.firstBad);
                // The image check agrees: what it passes opens in place, and
                // what passes deep also reads without damage and loads.
                LexoImageFacts facts{};
                const ResultCode layout = lexo_CheckImage(b.data(), b.size(), LEXO_CHECK_LAYOUT, &facts, nullptr, nullptr);
                const ResultCode deep = lexo_CheckImage(b.data(), b.size(), LEXO_CHECK_DEEP, nullptr, nullptr, nullptr);
                EXPECT_TRUE(layout == LEXO_OK || layout == LEXO_E_CORRUPT_BUFFER) << std::hex << layout;
                if (layout == LEXO_OK && facts.OpensHere) {
                    EXPECT_EQ(o.open, LEXO_OK) << "passed the layout check";
                }
                if (deep == LEXO_OK) {
                    EXPECT_EQ(layout, LEXO_OK);
                    EXPECT_EQ(o.firstBad, 0u) << "passed the deep check";
                    EXPECT_EQ(o.load, LEXO_OK) << "passed the deep check";
                }
                if (::testing::Test::HasFailure()) {
                    ADD_FAILURE() << "image of " << image.size() << " bytes, byte " << i << " set to " << value;
                    return;
                }
            }
        }
    }
    // The damage was met, and reported, in each of its forms.
    EXPECT_TRUE(seen.count(LEXO_E_CORRUPT_BUFFER));
    EXPECT_TRUE(seen.count(LEXO_E_FAILED));
    EXPECT_TRUE(seen.count(SVCBASE_E_MEMBLOCK_FULL));
}

}  // namespace
