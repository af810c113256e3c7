// Read-only dictionaries: the open, lookups that hand out pointers into the
// image, the stricter filter, descriptions, the views the iterator reads,
// and what a read-only dictionary refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary/image.h"
#include "binary/ro_dct.h"
#include "support/binary_image.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

// Writes an editable dictionary into a byte image, opens that image read-only and checks what the
// read-only side answers: lookups, descriptions, the walk over its views, and the operations it
// refuses. A test fills `source` first and calls OpenReadOnly afterwards, since the image is a
// snapshot and later additions to `source` do not reach `ro`. The fixture owns the image and has
// to keep it alive and in place while `ro` is open, because names and values are handed out as
// pointers into it; InImage tests for exactly that. TearDown closes both handles before the image
// and the instance are destroyed.
class RoDctTest : public ::testing::Test {
protected:
    TestInstance inst;
    const LexoInterface* lx = Table();
    SafeHandle source = OpenEmpty(inst);
    Bytes image;
    SafeHandle ro{};

    // A null Pointer means the test never opened the read-only side, as with the odd address test,
    // so there is nothing to close.
    void TearDown() override {
        if (ro.Pointer) {
            EXPECT_TRUE(Succeeded(lx->DctClose(ro)));
        }
        EXPECT_TRUE(Succeeded(lx->DctClose(source)));
    }
    // Meant for one call per test: a second one would replace the image under the open handle and
    // overwrite `ro`, which nothing could close any more.
    void OpenReadOnly(uint32_t flags = 0) {
        image = WriteImage(source, flags);
        ASSERT_EQ(lx->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK);
    }
    const unsigned char* begin() const { return image.data(); }
    const unsigned char* end() const { return image.data() + image.size(); }
    // The range is half open, so a pointer just past the last byte does not count as inside.
    bool InImage(const void* p) const {
        return static_cast<const unsigned char*>(p) >= begin() && static_cast<const unsigned char*>(p) < end();
    }
};

TEST_F(RoDctTest, WorkedExampleLookupsPointIntoTheImage) {
    SetInfo(source, u"D", nullptr, nullptr);
    Add(source, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
    Add(source, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("y")));
    Add(source, u"b", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("zz")));
    OpenReadOnly();

    DctInfo info{};
    ASSERT_EQ(lx->DctGetInfo(ro, &info), LEXO_OK);
    EXPECT_TRUE(InImage(info.Name));
    EXPECT_EQ(std::u16string(info.Name), u"D");
    EXPECT_EQ(info.Description, nullptr);
    EXPECT_EQ(info.ExtraInfo, nullptr);
    // Two keys, "a" and "b", hold three values: "x" under the first, "y" and "zz" under the
    // second.
    EXPECT_EQ(info.KeyCount, 2u);
    EXPECT_EQ(info.EntryCount, 3u);
    EXPECT_EQ(info.Enveloped, 0u);
    EXPECT_EQ(lx->DctFreeInfo(ro, &info), LEXO_OK);

    DctEntry* e = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(lx->DctLookup(ro, W(u"b"), nullptr, &e, &n), LEXO_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_TRUE(InImage(e[0].Data));
    EXPECT_EQ(e[0].Content, LEXO_CONTENT_ORTHOGRAPHIC);
    EXPECT_EQ(e[0].Representation, LEXO_REPR_SZ_STRING);
    EXPECT_EQ(e[0].Pos, 0);
    EXPECT_EQ(e[0].Language, nullptr);
    EXPECT_EQ(Bytes(static_cast<const unsigned char*>(e[1].Data), static_cast<const unsigned char*>(e[1].Data) + e[1].DataSize),
              Str("zz"));
    // The two values stay in the image, so the lookup result is a single heap block however many
    // entries it lists, and freeing it lowers the count by one.
    uint32_t live = inst.live();
    EXPECT_EQ(lx->DctFreeData(ro, e, n), LEXO_OK);
    EXPECT_EQ(inst.live(), live - 1);  // only the array

    EXPECT_EQ(LookupData(ro, u"a"), std::vector<Bytes>{Str("x")});
    // The misses cover each place a search can end: the empty key and "0" sort before "a", "ab"
    // falls between the two stored keys, and "c" and U+FFFF sort after "b".
    for (const char16_t* absent : {u"", u"0", u"ab", u"c", u"\uffff"}) EXPECT_TRUE(LookupData(ro, absent).empty());

    SubDctDesc* d = nullptr;
    ASSERT_EQ(lx->DctGetSubDcts(ro, &d, &n), LEXO_OK);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(d[0].Content, LEXO_CONTENT_ORTHOGRAPHIC);
    EXPECT_EQ(d[0].Language, nullptr);
    EXPECT_EQ(lx->DctFreeSubDcts(ro, d, n), LEXO_OK);
}

TEST_F(RoDctTest, ChangesAreRefused) {
    Add(source, u"a", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x")));
    OpenReadOnly();
    DctEntry e = MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("x"));
    EXPECT_EQ(lx->DctAdd(ro, W(u"q"), &e, 1), LEXO_E_READ_ONLY);
    EXPECT_EQ(lx->DctRemove(ro, W(u"a")), LEXO_E_READ_ONLY);
    DctInfo info{};
    EXPECT_EQ(lx->DctSetInfo(ro, &info), LEXO_E_READ_ONLY);
    uint32_t size = 0;
    EXPECT_EQ(lx->DctWriteBinary(ro, nullptr, &size, 0), LEXO_E_READ_ONLY);
    SafeHandle other{};
    // A read-only dictionary never changes, so opening one with a change callback is refused, and
    // the unchanged live count shows that the refusal leaves no block behind.
    auto notify = [](SafeHandle, uint32_t, const LexoWChar*, const DctEntry*, void*) -> uint32_t { return 0; };
    uint32_t live = inst.live();
    EXPECT_EQ(lx->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, notify, nullptr, &other), LEXO_E_READ_ONLY);
    EXPECT_EQ(inst.live(), live);
    // Without the read-only flag a null image opens a new empty dictionary; with it there would be
    // nothing to read, so the open is refused.
    EXPECT_EQ(lx->DctOpen(inst, nullptr, LEXO_OPEN_READONLY, nullptr, nullptr, &other), LEXO_E_READ_ONLY);
}

// "plain" and "plain2" have equal attributes and share a view, while "english" gets its own.
// Results are grouped by view, so "plain2" comes before "english" although it was added after it.
TEST_F(RoDctTest, StricterFilterAndViewOrder) {
    unsigned char model[128] = {9};
    const uint32_t O = LEXO_CONTENT_ORTHOGRAPHIC;
    Add(source, u"k", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("plain")));
    Add(source, u"k", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("english"), 3, "en", model, "e1"));
    Add(source, u"k", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("plain2")));
    OpenReadOnly();
    // All ones matches any content; cast to int32_t it is -1 and matches any value of the second
    // filter field.
    const uint32_t any = 0xFFFFFFFFu;
    // Differs from `model` in the first byte only, which is enough to exclude "english" on both
    // sides.
    unsigned char otherModel[128] = {8};
    struct Case {
        SubDctDesc filter;
        std::vector<Bytes> read;
        std::vector<Bytes> edit;
    } cases[] = {
        {{any, int32_t(any), nullptr, nullptr, nullptr}, {Str("plain"), Str("plain2"), Str("english")},
         {Str("plain"), Str("plain2"), Str("english")}},
        // A named attribute excludes a view that lacks it; the editable rule lets it pass.
        {{any, int32_t(any), "en", nullptr, nullptr}, {Str("english")}, {Str("plain"), Str("plain2"), Str("english")}},
        {{any, int32_t(any), nullptr, nullptr, "e1"}, {Str("english")}, {Str("plain"), Str("plain2"), Str("english")}},
        {{any, int32_t(any), nullptr, model, nullptr}, {Str("english")}, {Str("plain"), Str("plain2"), Str("english")}},
        {{any, int32_t(any), nullptr, otherModel, nullptr}, {}, {Str("plain"), Str("plain2")}},
        {{any, int32_t(any), "fr", nullptr, nullptr}, {}, {Str("plain"), Str("plain2")}},
        {{any, 3, nullptr, nullptr, nullptr}, {Str("english")}, {Str("english")}},
        {{LEXO_CONTENT_BROAD_NARROWS, int32_t(any), nullptr, nullptr, nullptr}, {}, {}},
    };
    // Each filter runs against both kinds. For "fr" the read-only side finds nothing, because the
    // plain view has no language and the other has "en", while the editable side still returns the
    // two plain values.
    for (const Case& c : cases) {
        EXPECT_EQ(LookupData(ro, u"k", &c.filter), c.read);
        EXPECT_EQ(LookupData(source, u"k", &c.filter), c.edit);
    }
}

TEST_F(RoDctTest, KeysAtTheEdgesWideKeysAndLongKeys) {
    std::vector<std::u16string> keys = {u"", u"a", u"m", u"zzz"};
    // Sorts between "m" and "zzz", so the long key sits inside the view and the empty key and
    // "zzz" remain its two ends.
    std::u16string longKey(300, u'q');
    keys.push_back(longKey);
    // These keys are smaller in UTF-16: with terminators they take 4 + 6 + 6 = 16 bytes, against 4
    // + 7 + 7 = 18 in UTF-8. That is why their view has wide keys.
    std::vector<std::u16string> wide = {u"\u4e00", u"\u4e2d\u6587", u"\u9fa5\u9fa5"};
    for (const auto& k : keys) Add(source, k, MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("n")));
    // The different content puts these keys into a view of their own, so the ASCII keys do not
    // affect the choice of key width.
    for (const auto& k : wide) Add(source, k, MakeEntry(LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, Bytes{7}));
    OpenReadOnly();
    const SubDctView* views = static_cast<const SubDctView*>(DctRecord(ro)->SubDcts);
    ASSERT_NE(views, nullptr);
    EXPECT_EQ(views->WideKeys, 0u);
    ASSERT_NE(views->Next, nullptr);
    EXPECT_EQ(views->Next->WideKeys, 1u);
    for (const auto& k : keys) EXPECT_EQ(LookupData(ro, k).size(), 1u);
    for (const auto& k : wide) EXPECT_EQ(LookupData(ro, k), std::vector<Bytes>{Bytes{7}});
    // U+4E2D alone is a prefix of a stored wide key, the tripled U+9FA5 and "zzzz" extend the last
    // key of their view, and "b" falls between two narrow keys.
    for (const char16_t* absent : {u"\u4e2d", u"\u9fa5\u9fa5\u9fa5", u"zzzz", u"b"}) EXPECT_TRUE(LookupData(ro, absent).empty());
    EXPECT_TRUE(LookupData(ro, longKey + u"q").empty());

    // The UTF-8 form of a long key needs a heap block: its failure is the lookup's.
    DctEntry* e = nullptr;
    uint32_t n = 0;
    // The stored key would give a result array, so the lookup cannot succeed without allocating.
    // The call with -1 switches the failures off again before the checks.
    svcbase_HeapFailAfter(inst, 0, 0);
    EXPECT_EQ(lx->DctLookup(ro, W(longKey), nullptr, &e, &n), LEXO_E_OUT_OF_MEMORY);
    svcbase_HeapFailAfter(inst, -1, 0);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(RoDctTest, ValueListsIncludingAnEmptyLastValue) {
    const uint32_t U = LEXO_CONTENT_USERWORDS;
    Add(source, u"one", MakeEntry(U, LEXO_REPR_BINARY, Bytes{1}));
    for (const Bytes& v : {Bytes{1, 2}, Bytes{3}, Bytes{}}) Add(source, u"three", MakeEntry(U, LEXO_REPR_BINARY, v));
    // Both values have no bytes, so only the entry count tells this key from one without values;
    // two empty entries must come back.
    for (const Bytes& v : {Bytes{}, Bytes{}}) Add(source, u"zeros", MakeEntry(U, LEXO_REPR_BINARY, v));
    OpenReadOnly();
    EXPECT_EQ(LookupData(ro, u"one"), std::vector<Bytes>{Bytes{1}});
    EXPECT_EQ(LookupData(ro, u"three"), (std::vector<Bytes>{Bytes{1, 2}, Bytes{3}, Bytes{}}));
    EXPECT_EQ(LookupData(ro, u"zeros"), (std::vector<Bytes>{Bytes{}, Bytes{}}));
}

// Walks the linked views and, within each, the key indexes from 0 to KeyCount - 1, as an iterator
// would.
TEST_F(RoDctTest, ViewsForTheIterator) {
    RichDictionary rich;
    rich.Fill(source);
    OpenReadOnly();
    void* heap = inst.heap();
    std::vector<std::u16string> walked;
    uint32_t entries = 0;
    for (const SubDctView* v = static_cast<const SubDctView*>(DctRecord(ro)->SubDcts); v; v = v->Next) {
        for (uint32_t i = 0; i < v->KeyCount; ++i) {
            const LexoWChar* wide = nullptr;
            const char* narrow = nullptr;
            ASSERT_EQ(RoDct_ViewKey(v, i, &wide, &narrow), LEXO_OK);
            // Exactly one of the two pointers is set, depending on the key width of the view.
            EXPECT_EQ(wide == nullptr, narrow != nullptr);
            if (wide) {
                walked.emplace_back(wide);
            } else {
                std::u16string k;
                // Widening byte by byte is right for ASCII only; a narrow key beyond that would
                // turn into several units and fail the final comparison. The cast keeps bytes from
                // 0x80 up from being sign-extended.
                for (const char* p = narrow; *p; ++p) k += char16_t(static_cast<unsigned char>(*p));
                walked.push_back(k);
            }
            uint32_t counted = 0, n = 0;
            DctEntry* e = nullptr;
            // A null entry pointer asks for the count alone, which must agree with the full call
            // that follows.
            ASSERT_EQ(RoDct_ViewEntries(v, i, heap, nullptr, &counted), LEXO_OK);
            ASSERT_EQ(RoDct_ViewEntries(v, i, heap, &e, &n), LEXO_OK);
            EXPECT_EQ(n, counted);
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e[0].Content, v->Content);
            entries += n;
            heap_Free(heap, e);
        }
        const LexoWChar* wide = nullptr;
        const char* narrow = nullptr;
        DctEntry* e = nullptr;
        uint32_t n = 9;
        // KeyCount is the first index out of range.
        EXPECT_EQ(RoDct_ViewKey(v, v->KeyCount, &wide, &narrow), LEXO_E_INVALID_ARG);
        EXPECT_EQ(RoDct_ViewEntries(v, v->KeyCount, heap, &e, &n), LEXO_E_INVALID_ARG);
    }
    DctInfo info{};
    ASSERT_EQ(lx->DctGetInfo(ro, &info), LEXO_OK);
    EXPECT_EQ(entries, info.EntryCount);
    // Keys are sorted within a view but not across views, so "alpha" turns up twice.
    EXPECT_EQ(walked, (std::vector<std::u16string>{u"", u"alpha", u"beta", u"\u4e2d", u"\u4e2d\u6587", u"\u65e5\u672c",
                                                    u"alpha", u"gamma", u"zz"}));
}

TEST_F(RoDctTest, NoSubDictionaries) {
    SetInfo(source, u"empty", nullptr, nullptr);
    OpenReadOnly();
    EXPECT_TRUE(LookupData(ro, u"x").empty());
    // Junk start values, so that the null pointer and zero count below can only come from the
    // call.
    SubDctDesc* d = reinterpret_cast<SubDctDesc*>(1);
    uint32_t n = 5;
    EXPECT_EQ(lx->DctGetSubDcts(ro, &d, &n), LEXO_OK);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(n, 0u);
}

TEST_F(RoDctTest, ScrambledBufferOpenedTwice) {
    Add(source, u"k", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("v")));
    OpenReadOnly(LEXO_WRITE_SCRAMBLE);
    EXPECT_EQ(memcmp(image.data() + 32, "-QVS", 4), 0);
    SafeHandle second{};
    ASSERT_EQ(lx->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &second), LEXO_OK);
    // Both handles share one buffer. Had the second open altered bytes the first one relies on,
    // the older handle would fail here.
    for (SafeHandle h : {ro, second}) {
        DctInfo info{};
        ASSERT_EQ(lx->DctGetInfo(h, &info), LEXO_OK);
        EXPECT_EQ(info.Enveloped, 1u);
        EXPECT_EQ(LookupData(h, u"k"), std::vector<Bytes>{Str("v")});
    }
    EXPECT_EQ(lx->DctClose(second), LEXO_OK);
    // The dictionary data alone, and the envelope alone, open too.
    for (size_t skip : {32u, 40u}) {
        SafeHandle h{};
        ASSERT_EQ(lx->DctOpen(inst, image.data() + skip, LEXO_OPEN_READONLY, nullptr, nullptr, &h), LEXO_OK);
        EXPECT_EQ(LookupData(h, u"k"), std::vector<Bytes>{Str("v")});
        EXPECT_EQ(lx->DctClose(h), LEXO_OK);
    }
}

TEST_F(RoDctTest, OddAddressIsRefused) {
    Add(source, u"k", MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, Str("v")));
    Bytes data = DictionaryData(WriteImage(source));
    // The heap block starts at an even address, so one spare byte in front puts the image at an
    // odd one. Names are handed out as UTF-16 pointers into the image, which an odd start could
    // misalign.
    Bytes shifted(data.size() + 1);
    memcpy(shifted.data() + 1, data.data(), data.size());
    SafeHandle h{};
    EXPECT_EQ(lx->DctOpen(inst, shifted.data() + 1, LEXO_OPEN_READONLY, nullptr, nullptr, &h), LEXO_E_CORRUPT_BUFFER);
    // The editable load copies what it keeps and takes it from any address.
    ASSERT_EQ(lx->DctOpen(inst, shifted.data() + 1, 0, nullptr, nullptr, &h), LEXO_OK);
    EXPECT_EQ(LookupData(h, u"k"), std::vector<Bytes>{Str("v")});
    EXPECT_EQ(lx->DctClose(h), LEXO_OK);
}

TEST_F(RoDctTest, LookupAndDescribeAllocationFailures) {
    RichDictionary rich;
    rich.Fill(source);
    OpenReadOnly();
    // In this dictionary "alpha" is a key in two views and "beta" in one, so failures are tried
    // with both kinds of result.
    for (const char16_t* key : {u"alpha", u"beta"}) {
        DctEntry* e = nullptr;
        uint32_t n = 0;
        FailureSweep sweep;
        sweep.op = [&] { return lx->DctLookup(ro, W(key), nullptr, &e, &n); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                EXPECT_EQ(e, nullptr);
            }
        };
        // Frees what a successful pass returned and clears the pointer, so that the next pass
        // cannot mistake an old array for its own result.
        sweep.teardown = [&] {
            if (e) {
                EXPECT_EQ(lx->DctFreeData(ro, e, n), LEXO_OK);
            }
            e = nullptr;
        };
        EXPECT_GT(sweep.Run(inst), 0);
    }
    SubDctDesc* d = nullptr;
    uint32_t n = 0;
    FailureSweep sweep;
    sweep.op = [&] { return lx->DctGetSubDcts(ro, &d, &n); };
    sweep.check = [&](ResultCode rc) {
        if (Failed(rc)) {
            EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
        }
    };
    sweep.teardown = [&] {
        if (d) {
            EXPECT_EQ(lx->DctFreeSubDcts(ro, d, n), LEXO_OK);
        }
        d = nullptr;
    };
    EXPECT_GT(sweep.Run(inst), 0);
}

}  // namespace
