// Memory in proportion to content: a text or an image of many small
// sub-dictionaries, read or loaded editable, makes the process grow by a
// small multiple of its own size, not by a fixed reservation per
// sub-dictionary.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/binary_image.h"
#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/text_stream.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's allocator adds redzones, shadow and a quarantine of freed
// blocks to every allocation.
constexpr uint64_t kFactor = 64;
#else
constexpr uint64_t kFactor = 16;
#endif
// What the process may grow by whatever the input (first-touch of the
// allocator's own structures).
constexpr uint64_t kSlack = 2u << 20;

constexpr int kSubDcts = 4000;

uint64_t ResidentBytes() {
    malloc_trim(0);
    FILE* f = fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    unsigned long long size = 0, resident = 0;
    const int n = fscanf(f, "%llu %llu", &size, &resident);
    fclose(f);
    return n == 2 ? resident * uint64_t(sysconf(_SC_PAGESIZE)) : 0;
}

// kSubDcts sections, each of its own language and so its own sub-dictionary,
// with one or two entries.
std::string ManySections() {
    std::string text = "[Header]\nName = many\n\n";
    for (int i = 0; i < kSubDcts; ++i) {
        text += "[SubHeader]\nLanguage = x-" + std::to_string(i) + "\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n";
        text += "Representation = LEXO_REPR_SZ_STRING\n\n[Data]\nw" + std::to_string(i) + "\tv\n";
        if (i % 2) text += "u" + std::to_string(i) + "\tvalue\n";
        text += "\n";
    }
    return text;
}

struct Growth {
    uint64_t bytes;
    uint64_t input;
};

::testing::AssertionResult Proportional(const Growth& g) {
    const uint64_t bound = kFactor * g.input + kSlack;
    if (g.bytes <= bound) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "grew by " << g.bytes << " bytes for " << g.input
                                         << " bytes of input (bound " << bound << ")";
}

TEST(SubDctMemory, ManySmallSubDictionariesCostInProportionToTheirSize) {
    TestInstance inst;
    const std::string text = ManySections();
    ASSERT_GT(text.size(), 300000u);

    // Read as text.
    SafeHandle dct = OpenDct(inst);
    FakeReadStream stream(text, {65536});
    const uint64_t beforeRead = ResidentBytes();
    ASSERT_EQ(Table()->DctReadStream(dct, &FakeReadStream::Callback, LEXO_TEXT_UTF8, &stream), LEXO_OK);
    const Growth read{ResidentBytes() - beforeRead, text.size()};
    SubDctDesc* descs = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(Table()->DctGetSubDcts(dct, &descs, &count), LEXO_OK);
    EXPECT_EQ(count, uint32_t(kSubDcts));
    Table()->DctFreeSubDcts(dct, descs, count);
    EXPECT_EQ(LookupTexts(dct, u"u3999"), std::vector<std::string>{"value"});
    EXPECT_TRUE(Proportional(read)) << "text read";

    Bytes image = WriteImage(dct);
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(Table()->DctClose(dct), LEXO_OK);

    // Loaded editable from the image.
    SafeHandle loaded{};
    const uint64_t beforeLoad = ResidentBytes();
    ASSERT_EQ(Table()->DctOpen(inst, image.data(), 0, nullptr, nullptr, &loaded), LEXO_OK);
    const Growth load{ResidentBytes() - beforeLoad, image.size()};
    EXPECT_EQ(LookupTexts(loaded, u"w0"), std::vector<std::string>{"v"});
    EXPECT_EQ(LookupTexts(loaded, u"u3999"), std::vector<std::string>{"value"});
    EXPECT_TRUE(Proportional(load)) << "image load";
    // Entries still arrive as usual.
    ASSERT_EQ(AddText(loaded, u"w0", "again", 0, "x-0"), LEXO_OK);
    EXPECT_EQ(LookupTexts(loaded, u"w0"), (std::vector<std::string>{"v", "again"}));
    EXPECT_EQ(Table()->DctClose(loaded), LEXO_OK);
    ::testing::Test::RecordProperty("text_read_growth", std::to_string(read.bytes));
    ::testing::Test::RecordProperty("image_load_growth", std::to_string(load.bytes));
}

}  // namespace
