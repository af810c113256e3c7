// Iterators over read-only dictionaries: an editable dictionary is written
// as an image and opened in place; its walk must hand out what the editable
// walk hands out, wide keys in place, narrow keys decoded, and the
// dictionary is neither locked nor counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dictionary/dct.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

struct RoStep {
    std::u16string Key;
    std::vector<std::string> Texts;
    uint32_t NewSubDct;
    bool operator==(const RoStep&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RoStep& s) {
    os << "{" << s.Key.size() << " units" << (s.NewSubDct ? " new" : "") << ":";
    for (const std::string& t : s.Texts) os << " '" << t << "'";
    return os << "}";
}

// Image data may be followed by alignment bytes inside DataSize: the text
// ends at its terminator.
std::vector<std::string> SzTexts(const DctEntry* entries, uint32_t count) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; ++i) {
        const char* p = static_cast<const char*>(entries[i].Data);
        out.emplace_back(p, strnlen(p, entries[i].DataSize));
    }
    return out;
}

ResultCode GetRoStep(SafeHandle iter, RoStep* step) {
    const LexoWChar* key = nullptr;
    const DctEntry* entries = nullptr;
    uint32_t count = 0, newSub = 0;
    ResultCode rc = Table()->DctIterGet(iter, &key, &entries, &count, &newSub);
    if (Failed(rc)) return rc;
    *step = RoStep{key ? std::u16string(key) : std::u16string(u"<null>"), SzTexts(entries, count), newSub};
    return rc;
}

std::vector<RoStep> WalkRest(SafeHandle iter) {
    std::vector<RoStep> out;
    for (;;) {
        uint32_t ended = 0;
        EXPECT_EQ(Table()->DctIterAtEnd(iter, &ended), LEXO_OK);
        if (ended) break;
        RoStep s;
        EXPECT_EQ(GetRoStep(iter, &s), LEXO_OK);
        out.push_back(s);
        EXPECT_EQ(Table()->DctIterNext(iter), LEXO_OK);
        if (out.size() > 10000) break;
    }
    return out;
}

std::vector<RoStep> Walk(HostInstance inst, SafeHandle dct) {
    SafeHandle iter{};
    EXPECT_EQ(Table()->DctIterOpen(inst, dct, &iter), LEXO_OK);
    std::vector<RoStep> out = WalkRest(iter);
    EXPECT_EQ(Table()->DctIterClose(iter), LEXO_OK);
    return out;
}

const std::u16string kCjk1 = u"\u4e2d\u6587";
const std::u16string kCjk2 = u"\u6587";

// The editable source: an emptied first sub-dictionary, one with ASCII keys
// (written as UTF-8 keys), one with CJK keys (kept wide), keys added out of
// order and one key with three entries.
class RoIterTest : public ::testing::Test {
protected:
    void SetUp() override {
        SafeHandle source = OpenDct(inst);
        ASSERT_EQ(AddText(source, u"gone", "g", 7), LEXO_OK);
        ASSERT_EQ(Table()->DctRemove(source, u"gone"), LEXO_OK);
        ASSERT_EQ(AddText(source, u"b", "b1", 0, "en"), LEXO_OK);
        for (const char* t : {"a1", "a2", "a3"}) ASSERT_EQ(AddText(source, u"a", t, 0, "en"), LEXO_OK);
        ASSERT_EQ(AddText(source, u"c", "c1", 0, "en"), LEXO_OK);
        ASSERT_EQ(AddText(source, kCjk2, "w2", 1), LEXO_OK);
        ASSERT_EQ(AddText(source, kCjk1, "w1", 1), LEXO_OK);
        uint32_t size = 0;
        ASSERT_EQ(Table()->DctWriteBinary(source, nullptr, &size, 0), LEXO_OK);
        image.assign(size, 0);
        ASSERT_EQ(Table()->DctWriteBinary(source, image.data(), &size, 0), LEXO_OK);
        ASSERT_EQ(Table()->DctClose(source), LEXO_OK);
        ASSERT_EQ(Table()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct), LEXO_OK);
    }
    void TearDown() override {
        if (dct.Pointer != nullptr) {
            EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);
        }
    }

    const std::vector<RoStep> expected = {
        {u"a", {"a1", "a2", "a3"}, 1}, {u"b", {"b1"}, 0}, {u"c", {"c1"}, 0},
        {kCjk1, {"w1"}, 1},            {kCjk2, {"w2"}, 0},
    };
    TestInstance inst;
    std::vector<unsigned char> image;
    SafeHandle dct{};
};

TEST_F(RoIterTest, WalksTheImageAsTheEditableDictionaryWasWalked) {
    EXPECT_EQ(Walk(inst, dct), expected);
}

TEST_F(RoIterTest, DescriptorsPointIntoTheImageWithTheirAttributes) {
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
    const DctEntry* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Table()->DctIterGet(it, nullptr, &entries, &count, nullptr), LEXO_OK);
    ASSERT_EQ(count, 3u);
    const unsigned char* begin = image.data();
    const unsigned char* end = begin + image.size();
    for (uint32_t i = 0; i < count; ++i) {
        const auto* data = static_cast<const unsigned char*>(entries[i].Data);
        EXPECT_TRUE(data >= begin && data < end) << "in place";
        EXPECT_EQ(entries[i].Content, LEXO_CONTENT_ORTHOGRAPHIC);
        EXPECT_EQ(entries[i].Representation, LEXO_REPR_SZ_STRING);
        EXPECT_EQ(entries[i].Pos, 0);
        EXPECT_STREQ(entries[i].Language, "en");
        EXPECT_EQ(entries[i].Engine, nullptr);
    }
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
}

// A get that did not ask for the key leaves it null for narrow keys, which
// would need decoding; wide keys are handed out in place all the same.
TEST_F(RoIterTest, PartialGetsHandOutWideKeysInPlaceAnyway) {
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
    const LexoWChar* key = u"junk";
    const DctEntry* entries = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Table()->DctIterGet(it, nullptr, nullptr, &count, nullptr), LEXO_OK);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(Table()->DctIterGet(it, &key, &entries, &count, nullptr), LEXO_OK);
    EXPECT_EQ(key, nullptr) << "narrow key not asked for by the first get";
    EXPECT_EQ(entries, nullptr);
    EXPECT_EQ(count, 3u);

    for (int i = 0; i < 3; ++i) ASSERT_EQ(Table()->DctIterNext(it), LEXO_OK);
    ASSERT_EQ(Table()->DctIterGet(it, nullptr, nullptr, &count, nullptr), LEXO_OK);
    ASSERT_EQ(Table()->DctIterGet(it, &key, &entries, &count, nullptr), LEXO_OK);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(std::u16string(key), kCjk1);
    const auto* k = reinterpret_cast<const unsigned char*>(key);
    EXPECT_TRUE(k >= image.data() && k < image.data() + image.size()) << "the key in the image";
    EXPECT_EQ(entries, nullptr);

    // Reset then reads the first key afresh, decoding it now.
    ASSERT_EQ(Table()->DctIterReset(it), LEXO_OK);
    RoStep s;
    ASSERT_EQ(GetRoStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, expected[0]);
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
}

TEST_F(RoIterTest, EndAndResetWork) {
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
    EXPECT_EQ(WalkRest(it), expected);
    EXPECT_EQ(Table()->DctIterNext(it), LEXO_E_ITER_ENDED);
    RoStep s;
    EXPECT_EQ(GetRoStep(it, &s), LEXO_E_ITER_ENDED);
    ASSERT_EQ(Table()->DctIterReset(it), LEXO_OK);
    EXPECT_EQ(WalkRest(it), expected);
    ASSERT_EQ(Table()->DctIterClose(it), LEXO_OK);
}

// Read-only dictionaries never change, so their iterators are not counted;
// closing the dictionary first is not refused, and the iterator can still
// be closed without touching it.
// Closing the dictionary under an open iterator would leave the iterator
// reading freed views, so the close is refused until the iterator is closed.
TEST_F(RoIterTest, IteratorsAreCountedAndHoldOffTheClose) {
    TestInstance other;
    SafeHandle it{};
    ASSERT_EQ(Table()->DctIterOpen(other, dct, &it), LEXO_OK);
    EXPECT_EQ(DctRecord(dct)->IterCount, 1u);
    RoStep s;
    ASSERT_EQ(GetRoStep(it, &s), LEXO_OK);
    EXPECT_EQ(s, expected[0]);
    EXPECT_EQ(Table()->DctClose(dct), LEXO_E_ITER_OPEN);
    ASSERT_EQ(GetRoStep(it, &s), LEXO_OK);  // still usable
    EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
    EXPECT_EQ(DctRecord(dct)->IterCount, 0u);
    EXPECT_EQ(other.live(), 0u) << "the decoded key and the array were the iterator's";
}

TEST_F(RoIterTest, AllocationFailures) {
    // Open.
    {
        SafeHandle it{};
        FailureSweep sweep;
        sweep.op = [&] { return Table()->DctIterOpen(inst, dct, &it); };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                EXPECT_EQ(it.Pointer, nullptr);
            }
        };
        sweep.teardown = [&] {
            if (it.Pointer != nullptr) {
                EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK);
            }
            it = SafeHandle{};
        };
        EXPECT_GE(sweep.Run(inst), 1);
    }
    // Get at every position: a failed read is read again in full.
    for (size_t p = 0; p < expected.size(); ++p) {
        SCOPED_TRACE(p);
        SafeHandle it{};
        FailureSweep sweep;
        sweep.setup = [&] {
            EXPECT_EQ(Table()->DctIterOpen(inst, dct, &it), LEXO_OK);
            RoStep s;
            for (size_t i = 0; i < p; ++i) {
                EXPECT_EQ(GetRoStep(it, &s), LEXO_OK);
                EXPECT_EQ(Table()->DctIterNext(it), LEXO_OK);
            }
        };
        sweep.op = [&] {
            RoStep s;
            return GetRoStep(it, &s);
        };
        sweep.check = [&](ResultCode rc) {
            if (Failed(rc)) {
                EXPECT_EQ(rc, LEXO_E_OUT_OF_MEMORY);
                EXPECT_EQ(WalkRest(it), std::vector<RoStep>(expected.begin() + static_cast<std::ptrdiff_t>(p),
                                                             expected.end()));
            }
        };
        sweep.teardown = [&] { EXPECT_EQ(Table()->DctIterClose(it), LEXO_OK); };
        EXPECT_GE(sweep.Run(inst), 1) << "every read allocates its array";
    }
}

}  // namespace
