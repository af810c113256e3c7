// Images must not depend on the order in which a dictionary was built, nor
// change when the store's insert and walk paths are reworked. The files in
// tests/data/images were written by this writer once; every build order and
// flag combination here must reproduce them byte for byte. Large
// dictionaries (whose walks take other paths than small ones) are pinned by
// size and a 64-bit FNV-1a digest in tests/data/images/digests.txt.
//
// The container (the first 32 bytes) is always in the writing host's order,
// so a host of the other order compares the bytes after it.
//
// To write the fixtures anew (after a deliberate format change), on a
// little-endian host: binary_tests --gtest_also_run_disabled_tests
//     --gtest_filter=ImageFixtures.DISABLED_WriteFixtures
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "binary/byte_order.h"
#include "support/binary_image.h"
#include "support/instance.h"

namespace {

const std::string kDir = std::string(LEXO_TEST_DATA) + "/images/";
constexpr size_t kContainerSize = 32;

// A small deterministic generator, so that the key sets are the same on
// every host and library version.
struct Lcg {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

// One entry to add: the key and which of the kinds below it gets.
struct Addition {
    std::u16string key;
    int kind;
    uint32_t seed;
};

// Keys of 1 to 12 units from a mix of ASCII, Latin-1, CJK and surrogate
// pairs; some keys get several entries of one kind (chains) and some
// entries of several kinds (one key in several sub-dictionaries).
std::vector<Addition> Additions(uint32_t keys, bool binary) {
    Lcg g{uint64_t(keys) * 7919 + (binary ? 1 : 0)};
    std::map<std::u16string, int> seen;
    std::vector<Addition> out;
    const int kinds = binary ? 6 : 4;
    while (seen.size() < keys) {
        std::u16string k;
        const uint32_t n = 1 + g.Below(12);
        const uint32_t script = g.Below(8);
        for (uint32_t i = 0; i < n; ++i) {
            if (script < 5) {
                k.push_back(char16_t('a' + g.Below(26)));
            } else if (script == 5) {
                k.push_back(char16_t(0xC0 + g.Below(0x40)));
            } else if (script == 6) {
                k.push_back(char16_t(0x4E00 + g.Below(0x400)));
            } else {
                k.push_back(char16_t(0xD800 + g.Below(4)));
                k.push_back(char16_t(0xDC00 + g.Below(0x400)));
            }
        }
        if (!seen.emplace(k, 0).second) continue;
        const int kind = int(g.Below(uint32_t(kinds)));
        const uint32_t records = g.Below(5) == 0 ? 1 + g.Below(3) : 1;
        for (uint32_t r = 0; r < records; ++r) out.push_back({k, kind, g.Next()});
        if (g.Below(7) == 0) out.push_back({k, (kind + 1) % kinds, g.Next()});
    }
    return out;
}

std::string Digits(uint32_t seed, uint32_t n) {
    std::string s;
    for (uint32_t i = 0; i < n; ++i) s.push_back(char('a' + (seed >> (i % 28)) % 26));
    return s;
}

void AddOne(SafeHandle dct, const Addition& a) {
    static unsigned char model[128];
    if (model[0] == 0) {
        for (size_t i = 0; i < sizeof model; ++i) model[i] = static_cast<unsigned char>('A' + i % 23);
    }
    const uint32_t len = 1 + a.seed % 9;
    Bytes data;
    DctEntry e{};
    switch (a.kind) {
        case 0: {  // pronunciations, several per record now and then
            data = Str(Digits(a.seed, len));
            if (a.seed % 3 == 0) {
                Bytes more = Str(Digits(a.seed >> 3, len + 2));
                data.insert(data.end(), more.begin(), more.end());
            }
            data.push_back(0);
            e = MakeEntry(LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, data, -1, "en-US");
            break;
        }
        case 1:
            data = WideBytes(u"\u00e9" + std::u16string(len, char16_t(u'a' + a.seed % 26)));
            e = MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, data, 3, "fr", nullptr, "eng");
            break;
        case 2:
            data = Str("caf\xc3\xa9 " + Digits(a.seed, len));
            e = MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, data, -1);
            break;
        case 3:
            data = Str(Digits(a.seed, len));
            data.push_back(0);
            e = MakeEntry(LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, data, 7, nullptr, model);
            break;
        case 4:
            for (uint32_t i = 0; i < len * 3; ++i) data.push_back(static_cast<unsigned char>(a.seed >> (i % 24)));
            e = MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, data, -1, nullptr, model, "e");
            break;
        default:
            for (uint32_t i = 0; i < len; ++i) data.push_back(static_cast<unsigned char>(0xF0 ^ (a.seed >> i)));
            e = MakeEntry(LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, data, -1);
            break;
    }
    Add(dct, a.key, e);
}

enum class Order { Sorted, Reversed, Shuffled };

// The same additions in another order: keys sorted or shuffled, each key's
// own additions kept in their order (so every chain is the same).
std::vector<Addition> Ordered(std::vector<Addition> adds, Order order) {
    if (order == Order::Sorted || order == Order::Reversed) {
        std::stable_sort(adds.begin(), adds.end(), [order](const Addition& a, const Addition& b) {
            return order == Order::Sorted ? a.key < b.key : b.key < a.key;
        });
        return adds;
    }
    // Shuffle whole keys, then lay out each key's additions in place.
    std::map<std::u16string, std::vector<Addition>> byKey;
    std::vector<std::u16string> keys;
    for (const Addition& a : adds) {
        auto& list = byKey[a.key];
        if (list.empty()) keys.push_back(a.key);
        list.push_back(a);
    }
    Lcg g{12345};
    for (size_t i = keys.size(); i > 1; --i) std::swap(keys[i - 1], keys[g.Below(uint32_t(i))]);
    std::vector<Addition> out;
    for (const auto& k : keys)
        for (const Addition& a : byKey[k]) out.push_back(a);
    return out;
}

const char* OrderName(Order o) {
    return o == Order::Sorted ? "sorted" : o == Order::Reversed ? "reversed" : "shuffled";
}

// Sub-dictionaries are written in creation order, so one fixed key per
// kind comes first and creates them all in the same order whatever follows.
SafeHandle Build(HostInstance inst, const std::vector<Addition>& adds, bool binary) {
    SafeHandle dct = OpenEmpty(inst);
    SetInfo(dct, u"Fixture \u00e9", u"built in several orders", u"extra");
    for (int kind = 0; kind < (binary ? 6 : 4); ++kind) AddOne(dct, {u"~first", kind, uint32_t(kind)});
    for (const Addition& a : adds) AddOne(dct, a);
    return dct;
}

struct FixtureImage {
    const char* name;
    uint32_t keys;
    bool binary;
    uint32_t flags;
};

// Explicit byte orders, so that the dictionary data is the same on every host.
const FixtureImage kImages[] = {
    {"text-le", 1500, false, LEXO_WRITE_LITTLE_ENDIAN},
    {"text-be", 1500, false, LEXO_WRITE_BIG_ENDIAN},
    {"text-le-char4", 1500, false, LEXO_WRITE_LITTLE_ENDIAN | LEXO_WRITE_CHAR4},
    {"text-be-char2-scrambled", 1500, false, LEXO_WRITE_BIG_ENDIAN | LEXO_WRITE_CHAR2 | LEXO_WRITE_SCRAMBLE},
    {"text-le-char4-scrambled", 1500, false, LEXO_WRITE_LITTLE_ENDIAN | LEXO_WRITE_CHAR4 | LEXO_WRITE_SCRAMBLE},
    {"binary-host", 1200, true, 0},
    {"binary-host-scrambled", 1200, true, LEXO_WRITE_SCRAMBLE},
};

// Large ones, pinned by digest: above the sizes at which walks change strategy.
const FixtureImage kLarge[] = {
    {"large-text-le", 120000, false, LEXO_WRITE_LITTLE_ENDIAN},
    {"large-text-be-char4", 120000, false, LEXO_WRITE_BIG_ENDIAN | LEXO_WRITE_CHAR4},
    {"large-binary-host", 60000, true, 0},
};

std::string ReadFile(const std::string& name) {
    std::ifstream in(kDir + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t Fnv1a(const unsigned char* p, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// The part of an image that every host writes alike: all of it here, the
// bytes after the container on a host of the other order. Binary fixtures
// hold host-order data and are compared only on little-endian hosts.
bool Comparable(const FixtureImage& f, size_t* from) {
    *from = HostIsLittleEndian() ? 0 : kContainerSize;
    return !f.binary || HostIsLittleEndian();
}

std::map<std::string, std::pair<size_t, uint64_t>> Digests() {
    std::map<std::string, std::pair<size_t, uint64_t>> out;
    std::istringstream in(ReadFile("digests.txt"));
    std::string name;
    size_t size;
    std::string hex;
    while (in >> name >> size >> hex) out[name] = {size, std::stoull(hex, nullptr, 16)};
    return out;
}

class ImageFixtures : public ::testing::Test {
protected:
    TestInstance inst;
};

TEST_F(ImageFixtures, EveryBuildOrderWritesTheStoredImages) {
    for (const FixtureImage& f : kImages) {
        SCOPED_TRACE(f.name);
        size_t from = 0;
        if (!Comparable(f, &from)) continue;
        const std::string file = ReadFile(std::string(f.name) + ".img");
        const Bytes want(file.begin(), file.end());
        ASSERT_GT(want.size(), from);
        const std::vector<Addition> adds = Additions(f.keys, f.binary);
        for (Order order : {Order::Sorted, Order::Reversed, Order::Shuffled}) {
            SCOPED_TRACE(OrderName(order));
            SafeHandle dct = Build(inst, Ordered(adds, order), f.binary);
            const Bytes got = WriteImage(dct, f.flags);
            ASSERT_EQ(got.size(), want.size());
            EXPECT_TRUE(std::equal(got.begin() + long(from), got.end(), want.begin() + long(from)));
            // A second write of the same dictionary gives the same bytes.
            EXPECT_TRUE(WriteImage(dct, f.flags) == got);
            EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
        }
    }
}

// An image loaded editable and written again is the stored image: the
// loader's build path gives the same store as additions.
TEST_F(ImageFixtures, LoadedImagesWriteThemselvesAgain) {
    for (const FixtureImage& f : kImages) {
        SCOPED_TRACE(f.name);
        size_t from = 0;
        if (!Comparable(f, &from) || from != 0) continue;
        // The editable load takes images whose data is in the host's order
        // and whose keys are 16-bit.
        if ((f.flags & (HostIsLittleEndian() ? LEXO_WRITE_BIG_ENDIAN : LEXO_WRITE_LITTLE_ENDIAN)) != 0) continue;
        if ((f.flags & LEXO_WRITE_CHAR4) != 0) continue;
        const std::string file = ReadFile(std::string(f.name) + ".img");
        Bytes image(file.begin(), file.end());
        SafeHandle dct{};
        ASSERT_EQ(Table()->DctOpen(inst, image.data(), 0, nullptr, nullptr, &dct), LEXO_OK);
        const Bytes again = WriteImage(dct, f.flags);
        EXPECT_TRUE(again == Bytes(file.begin(), file.end()));
        EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
    }
}

TEST_F(ImageFixtures, LargeDictionariesWriteThePinnedImages) {
    const auto digests = Digests();
    for (const FixtureImage& f : kLarge) {
        SCOPED_TRACE(f.name);
        size_t from = 0;
        if (!Comparable(f, &from)) continue;
        const auto it = digests.find(f.name);
        ASSERT_NE(it, digests.end());
        const std::vector<Addition> adds = Additions(f.keys, f.binary);
        Bytes first;
        for (Order order : {Order::Sorted, Order::Shuffled}) {
            SCOPED_TRACE(OrderName(order));
            SafeHandle dct = Build(inst, Ordered(adds, order), f.binary);
            const Bytes got = WriteImage(dct, f.flags);
            EXPECT_EQ(got.size(), it->second.first);
            if (from == 0) {
                EXPECT_EQ(Fnv1a(got.data(), got.size()), it->second.second);
            }
            if (first.empty()) first = got;
            EXPECT_TRUE(got == first) << "the build order changed the image";
            EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
        }
    }
}

TEST_F(ImageFixtures, DISABLED_WriteFixtures) {
    ASSERT_TRUE(HostIsLittleEndian());
    for (const FixtureImage& f : kImages) {
        SafeHandle dct = Build(inst, Additions(f.keys, f.binary), f.binary);
        const Bytes image = WriteImage(dct, f.flags);
        std::ofstream out(kDir + f.name + ".img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        ASSERT_TRUE(out.good());
        EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
    }
    std::ofstream digests(kDir + "digests.txt");
    for (const FixtureImage& f : kLarge) {
        SafeHandle dct = Build(inst, Additions(f.keys, f.binary), f.binary);
        const Bytes image = WriteImage(dct, f.flags);
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(image.data(), image.size())));
        digests << f.name << ' ' << image.size() << ' ' << hex << '\n';
        EXPECT_TRUE(Succeeded(Table()->DctClose(dct)));
    }
    ASSERT_TRUE(digests.good());
}

}  // namespace
