// The read-only lookup compares the host's UTF-16 key with stored UTF-8
// keys without encoding it first. Its answer must be exactly that of
// encoding the key with the codec and comparing byte by byte within the
// key area, for every pair: valid stored keys, bytes the codec never
// writes, and stored keys cut off by the end of the area.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "binary/ro_dct.h"
#include "foundation/utf8.h"
#include "support/binary_image.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

constexpr int32_t kRunsOver = 2;

std::vector<unsigned char> Encode(const std::u16string& key) {
    std::vector<unsigned char> out(key.size() * 3 + 1);
    const uint32_t n = Utf8_Encode(reinterpret_cast<const LexoWChar*>(key.c_str()), reinterpret_cast<char*>(out.data()));
    out.resize(n);
    return out;
}

// Encode, then compare byte by byte as unsigned values within limit bytes.
int32_t Reference(const std::u16string& key, const unsigned char* stored, uint32_t limit) {
    const std::vector<unsigned char> k = Encode(key);
    for (uint32_t i = 0; i < limit; ++i) {
        const unsigned char a = k[i], b = stored[i];
        if (a != b) return a < b ? -1 : 1;
        if (a == 0) return 0;
    }
    return kRunsOver;
}

int32_t Direct(const std::u16string& key, const unsigned char* stored, uint32_t limit) {
    return RoDct_CompareEncoded(reinterpret_cast<const LexoWChar*>(key.c_str()), stored, limit);
}

int32_t Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Units at every edge of the codec: around its thresholds (0x7F, 0x7FF),
// the surrogates, the top of the range.
const char16_t kEdges[] = {0x0001, 0x0041, 0x007E, 0x007F, 0x0080, 0x07FE, 0x07FF,
                           0x0800, 0xD83D, 0xDE00, 0xFFFE, 0xFFFF};

// Every string of up to three edge units.
std::vector<std::u16string> EdgeStrings() {
    std::vector<std::u16string> out = {u""};
    size_t from = 0;
    for (int len = 1; len <= 3; ++len) {
        const size_t to = out.size();
        for (size_t i = from; i < to; ++i)
            for (char16_t c : kEdges) out.push_back(out[i] + c);
        from = to;
    }
    return out;
}

TEST(RoDctCompare, EdgeCasesFollowUnitOrder) {
    struct Case {
        std::u16string key, stored;
    };
    const Case cases[] = {
        {u"\u007e", u"\u007f"},        {u"\u007f", u"\u0080"},       {u"\u07fe", u"\u07ff"},
        {u"\u07ff", u"\u0800"},        {u"\u0800", u"\uffff"},       {u"\U0001F600", u"\U0001F601"},
        {u"\ud7ff", u"\U0001F600"},  {u"\U0001F600", u"\ue000"}, {u"\ufffe", u"\uffff"},
        {u"ab", u"abc"},               {u"ab\u007f", u"abc"},        {u"a\u0800", u"a\u07ff\u07ff"},
        {u"\u00e9", u"\u00e9\u0001"},  {u"", u"\u0001"},             {std::u16string{u'x', char16_t(0xD83D)}, u"x\U0001F600"},
        {u"\u007f\u007f", u"\u007f"},  {u"abc", u"abc"},             {u"\uffff\uffff", u"\uffff\uffff"},
    };
    for (const Case& c : cases) {
        for (const auto& [key, stored] : {std::pair{c.key, c.stored}, std::pair{c.stored, c.key}}) {
            const std::vector<unsigned char> s = Encode(stored);
            const int32_t want = Sign(key.compare(stored));  // unsigned 16-bit unit order
            EXPECT_EQ(Direct(key, s.data(), uint32_t(s.size())), want)
                << "key " << testing::PrintToString(key) << " stored " << testing::PrintToString(stored);
            EXPECT_EQ(Reference(key, s.data(), uint32_t(s.size())), want);
        }
    }
}

TEST(RoDctCompare, AgreesWithEncodingForEveryPairOfEdgeStrings) {
    const std::vector<std::u16string> keys = EdgeStrings();
    std::vector<std::vector<unsigned char>> stored;
    for (const auto& k : keys) stored.push_back(Encode(k));
    size_t checked = 0;
    for (const auto& key : keys) {
        for (size_t j = 0; j < keys.size(); ++j) {
            const auto& s = stored[j];
            const int32_t got = Direct(key, s.data(), uint32_t(s.size()));
            if (got != Reference(key, s.data(), uint32_t(s.size())) || got != Sign(key.compare(keys[j]))) {
                ADD_FAILURE() << "key " << testing::PrintToString(key) << " stored "
                              << testing::PrintToString(keys[j]) << " gives " << got;
                return;
            }
            ++checked;
        }
    }
    EXPECT_EQ(checked, keys.size() * keys.size());
}

// A stored key with no terminator before the end of the area is broken
// exactly when the encoded key matches it up to there.
TEST(RoDctCompare, StoredKeysCutByTheEndOfTheArea) {
    const std::vector<std::u16string> keys = EdgeStrings();
    size_t broken = 0;
    for (size_t i = 0; i < keys.size(); i += 7) {
        for (size_t j = 0; j < keys.size(); j += 5) {
            const std::vector<unsigned char> s = Encode(keys[j]);
            for (uint32_t limit = 0; limit <= s.size(); ++limit) {
                const int32_t want = Reference(keys[i], s.data(), limit);
                ASSERT_EQ(Direct(keys[i], s.data(), limit), want)
                    << "key " << testing::PrintToString(keys[i]) << " stored " << testing::PrintToString(keys[j])
                    << " limit " << limit;
                broken += want == kRunsOver;
            }
        }
    }
    EXPECT_GT(broken, 0u);  // the cut-off case was met, not only clean answers
}

// Stored bytes need not be what the codec writes (a damaged image, a
// writer using standard UTF-8 for U+007F): the answer is still the
// byte-wise one.
TEST(RoDctCompare, ArbitraryStoredBytes) {
    std::mt19937 rng(11);
    const unsigned char interesting[] = {0x00, 0x01, 0x41, 0x7E, 0x7F, 0x80, 0x9F, 0xA0, 0xBF,
                                         0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xFF};
    const std::vector<std::u16string> keys = EdgeStrings();
    for (int round = 0; round < 20000; ++round) {
        const std::u16string& key = keys[rng() % keys.size()];
        std::vector<unsigned char> s = Encode(key);
        // Start from the key's own bytes so that long common prefixes occur,
        // then damage some of them.
        const int changes = int(rng() % 3);
        for (int c = 0; c < changes; ++c) s[rng() % s.size()] = interesting[rng() % sizeof interesting];
        if (rng() % 2) s.push_back(interesting[rng() % sizeof interesting]);
        const uint32_t limit = uint32_t(rng() % (s.size() + 1));
        ASSERT_EQ(Direct(key, s.data(), limit), Reference(key, s.data(), limit))
            << "key " << testing::PrintToString(key) << " round " << round;
    }
}

// Through the table: a read-only dictionary with UTF-8 keys built from the
// edge units finds every key it holds, with its own value, and nothing for
// keys it does not hold, exactly as the editable dictionary it came from.
TEST(RoDctCompare, LookupsOverEdgeKeysMatchTheEditableDictionary) {
    TestInstance inst;
    const LexoInterface* lx = Table();
    SafeHandle source = OpenEmpty(inst);
    std::vector<std::u16string> keys;
    for (const auto& k : EdgeStrings())
        if (!k.empty() && k.size() <= 2) keys.push_back(k);
    // Many short ASCII keys keep the UTF-8 form of the key area the smaller one.
    for (char16_t a = u'a'; a <= u'z'; ++a)
        for (char16_t b = u'a'; b <= u'z'; ++b) keys.push_back(std::u16string{a, b});
    std::vector<Bytes> values;
    for (size_t i = 0; i < keys.size(); ++i) values.push_back(Str(std::to_string(i)));
    for (size_t i = 0; i < keys.size(); ++i)
        Add(source, keys[i], MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, values[i]));
    Bytes image = WriteImage(source, 0);
    SafeHandle ro{};
    ASSERT_EQ(lx->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK);
    const SubDctView* view = static_cast<const SubDctView*>(DctRecord(ro)->SubDcts);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->WideKeys, 0u);  // the direct comparison is the one in use

    for (size_t i = 0; i < keys.size(); ++i) ASSERT_EQ(LookupData(ro, keys[i]), std::vector<Bytes>{values[i]});
    for (const auto& k : EdgeStrings()) {
        if (k.size() != 3) continue;
        EXPECT_TRUE(LookupData(ro, k).empty()) << testing::PrintToString(k);
        EXPECT_TRUE(LookupData(source, k).empty());
    }
    EXPECT_TRUE(LookupData(ro, u"zzz").empty());
    EXPECT_EQ(lx->DctClose(ro), LEXO_OK);
    EXPECT_EQ(lx->DctClose(source), LEXO_OK);
}

}  // namespace
