// The writer's output compared byte for byte with texts it wrote before:
// a change to how the writer walks or buffers must not move a byte. Each
// dictionary is written from its editable form and from a read-only image
// of it, in UTF-8 and in the host's 16-bit form (the 16-bit files hold the
// little-endian form; a big-endian host compares against them swapped).
//
// LEXO_WRITE_FIXTURES=1 rewrites the files instead of comparing (only when
// the writer's output is meant to change).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dct_text.h"
#include "support/instance.h"
#include "support/text_stream.h"

namespace {

using namespace std::string_literals;

const std::string kDir = std::string(LEXO_TEST_DATA) + "/text/";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fixed generator, so that the large fixture is the same on every host
// and standard library.
struct Lcg {
    uint32_t state;
    uint32_t Next() {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Attr {
    uint32_t content, repr;
    const char* language;
    const char* model;
    const char* engine;
};

void Add(TextDct& d, const Attr& a, const std::u16string& key, const std::string& data) {
    unsigned char model[128];
    const unsigned char* m = nullptr;
    if (a.model != nullptr) {
        std::memset(model, ' ', sizeof model);
        std::memcpy(model, a.model, std::strlen(a.model) + 1);
        m = model;
    }
    DctEntry e{a.content, a.repr, -1, a.language, m, a.engine, data.data(), uint32_t(data.size())};
    ASSERT_EQ(d.Add(key, e), LEXO_OK);
}

const Attr kSzz{LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, "en-US", "model one", "eng"};
const Attr kSzzBare{LEXO_CONTENT_BROAD_NARROWS, LEXO_REPR_SZZ_STRING, nullptr, nullptr, nullptr};
const Attr kUsers{LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, nullptr, nullptr, nullptr};
const Attr kSz{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, "fr", nullptr, "e\xC3\xA9"};
const Attr kWsz{LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_WSZ_STRING, nullptr, "m", nullptr};
const Attr kUnits{LEXO_CONTENT_SPEECHUNITS, LEXO_REPR_BINARY, "de", nullptr, nullptr};

// Every content type and representation, attributes present and absent,
// quoting, binary line breaks, characters of every UTF-8 length.
void Shapes(TextDct& d) {
    d.SetInfo(u"Caf\xE9 words", u"made by \"tests\" = 1");
    std::string bin35;
    for (int i = 0; i < 35; ++i) bin35 += static_cast<char>(i * 7 + 200);
    Add(d, kSzz, u"hello", "h e l o\0h@l\0\0"s);
    Add(d, kSzz, u"hello", "second\0\0"s);
    Add(d, kSzz, u"a b", "\0\0"s);
    Add(d, kSzz, u"q\"uote", "x\0yz\0\0"s);
    Add(d, kSzz, u"\x4E2D\x6587", "n i3\0\0"s);
    Add(d, kUsers, u"bin0", std::string());
    Add(d, kUsers, u"bin17", bin35.substr(0, 17));
    Add(d, kUsers, u"bin18", bin35.substr(0, 18));
    Add(d, kUsers, u"bin35", bin35);
    Add(d, kSz, u"back\\slash", "a\tb\0"s);
    Add(d, kSz, u"\x20AC uro", "two  spaces \"q\" \\ \xC3\xA9\0"s);
    Add(d, kSz, u"empty", std::string(1, '\0'));
    Add(d, kWsz, u"wide", HostWide(u"Z\xFCrich \xD83D\xDE00 \"x\""));
    Add(d, kWsz, u"wide", HostWide(u""));
    Add(d, kWsz, u"\x7F\x7FF", HostWide(u"\x7F\x7FF\x800"));
    Add(d, kUnits, u"unit", "\x01\x02"s);
    Add(d, kSz, u"hello", "ortho\0"s);
}

// Thousands of entries over several sub-dictionaries, in an order that is
// not the key order, so that the output crosses many 1024-byte pieces and
// keys of every length.
void Many(TextDct& d) {
    d.SetInfo(u"many", nullptr);
    Lcg g{12345};
    const char16_t alphabet[] = u"abcdefghijklmnopqrstuvwxyz \"\\\xE9\x3042\x4E00";
    const size_t letters = sizeof alphabet / sizeof alphabet[0] - 1;
    for (int i = 0; i < 3000; ++i) {
        std::u16string key;
        const uint32_t n = 1 + g.Below(14);
        for (uint32_t k = 0; k < n; ++k) key += alphabet[g.Below(n == 1 ? 26 : letters)];
        // Blanks at the ends do not read back; keep the key inside the letters there.
        key.front() = alphabet[g.Below(26)];
        key.back() = alphabet[g.Below(26)];
        switch (g.Below(4)) {
            case 0: {
                std::string v;
                const uint32_t prons = 1 + g.Below(3);
                for (uint32_t p = 0; p < prons; ++p) {
                    const uint32_t phones = 1 + g.Below(8);
                    for (uint32_t f = 0; f < phones; ++f) {
                        if (f) v += ' ';
                        const char* const phones[] = {"aa", "ae", "ah", "ao", "aw", "ay", "b", "ch", "d", "dh"};
                        v += phones[g.Below(10)];
                        v += std::to_string(g.Below(3));
                    }
                    v += '\0';
                }
                v += '\0';
                Add(d, i % 2 ? kSzz : kSzzBare, key, v);
                break;
            }
            case 1: {
                std::string v;
                const uint32_t bytes = g.Below(60);
                for (uint32_t b = 0; b < bytes; ++b) v += char(g.Below(256));
                Add(d, kUsers, key, v);
                break;
            }
            case 2: {
                std::string v = "form";
                const uint32_t extra = g.Below(20);
                const char* const pieces[] = {"a", "b", " ", "c", "\"", "\\", "\xC3\xA9"};
                for (uint32_t b = 0; b < extra; ++b) v += pieces[g.Below(7)];
                v += 'z';
                v += '\0';
                Add(d, kSz, key, v);
                break;
            }
            default: Add(d, kWsz, key, HostWide(u"w" + key + u"\x3042")); break;
        }
    }
}

void HeaderOnly(TextDct& d) { d.SetInfo(u"only a name", u"and a description"); }

struct Case {
    const char* name;
    void (*fill)(TextDct&);
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"shapes", Shapes},
    {"many", Many},
    {"header", HeaderOnly},
};

class TextFixture : public ::testing::TestWithParam<Case> {
protected:
    TestInstance inst;
};

// The same text from a read-only image of the dictionary.
std::string WriteReadOnly(HostInstance inst, TextDct& d, int32_t format) {
    uint32_t size = 0;
    EXPECT_TRUE(Succeeded(Table()->DctWriteBinary(d.h, nullptr, &size, 0)));
    std::vector<unsigned char> image(size);
    EXPECT_TRUE(Succeeded(Table()->DctWriteBinary(d.h, image.data(), &size, 0)));
    SafeHandle ro{};
    EXPECT_TRUE(Succeeded(Table()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro)));
    RecordingWriteStream out;
    EXPECT_EQ(Table()->DctWriteStream(ro, &RecordingWriteStream::Callback, format, &out), LEXO_OK);
    EXPECT_TRUE(Succeeded(Table()->DctClose(ro)));
    return out.text;
}

TEST_P(TextFixture, WritesTheSameBytesAsBefore) {
    const Case& c = GetParam();
    TextDct d(inst, false);
    c.fill(d);
    const bool little = HostIsLittle();
    const int32_t wide = little ? LEXO_TEXT_UTF16LE : LEXO_TEXT_UTF16BE;
    const std::string utf8 = d.Write(LEXO_TEXT_UTF8);
    const std::string utf16 = d.Write(wide);
    const std::string utf8Path = kDir + c.name + ".utf8.txt";
    const std::string utf16Path = kDir + c.name + ".utf16le.txt";
    const char* rewrite = std::getenv("LEXO_WRITE_FIXTURES");
    if (rewrite != nullptr && std::string(rewrite) == "1") {
        std::ofstream(utf8Path, std::ios::binary) << utf8;
        std::ofstream(utf16Path, std::ios::binary) << (little ? utf16 : SwapPairs(utf16));
        GTEST_SKIP() << "fixtures rewritten";
    }
    const std::string want8 = ReadFile(utf8Path);
    const std::string want16 = little ? ReadFile(utf16Path) : SwapPairs(ReadFile(utf16Path));
    ASSERT_FALSE(want8.empty()) << utf8Path;
    EXPECT_TRUE(utf8 == want8) << c.name << ": UTF-8 text differs from " << utf8Path;
    EXPECT_TRUE(utf16 == want16) << c.name << ": 16-bit text differs from " << utf16Path;
    EXPECT_TRUE(WriteReadOnly(inst, d, LEXO_TEXT_UTF8) == want8) << c.name << ": read-only, UTF-8";
    EXPECT_TRUE(WriteReadOnly(inst, d, wide) == want16) << c.name << ": read-only, 16-bit";
    // And the text reads back to the dictionary it came from.
    TextDct back(inst, false);
    ASSERT_EQ(back.Read(want8), LEXO_OK);
    const auto got = back.Walk(), want = d.Walk();
    ASSERT_EQ(got.size(), want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_TRUE(got[i] == want[i]) << c.name << ": key " << i;
        if (!(got[i] == want[i])) break;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, TextFixture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
