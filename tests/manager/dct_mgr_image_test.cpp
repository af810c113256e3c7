// A manager holding an editable and a read-only dictionary: the lookup
// falls through to the image, hands out descriptors that point into it, and
// the read-only dictionary is held like any other.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/dct_builder.h"
#include "support/instance.h"

namespace {

// An editable dictionary is written out as bytes, those bytes are opened again as a read-only
// dictionary, and that one is registered with a manager behind a second editable dictionary.
// Lookups then show that list order decides: the key both hold comes from the editable one until
// the image is moved to the top, while the key missing from the first is found in the second. The
// image vector must outlive the read-only handle, since entries point straight into its bytes. The
// manager is closed before the dictionaries, because a registered dictionary refuses to close.
TEST(DctMgrImages, LookupFallsThroughToAReadOnlyDictionary) {
    TestInstance inst;
    SafeHandle source = OpenDct(inst);
    ASSERT_EQ(AddText(source, u"both", "image"), LEXO_OK);
    ASSERT_EQ(AddText(source, u"image-only", "in place"), LEXO_OK);
    uint32_t size = 0;
    // A null buffer makes the first call report just the size needed, so the vector can be
    // allocated before the second call fills it.
    ASSERT_EQ(Table()->DctWriteBinary(source, nullptr, &size, 0), LEXO_OK);
    std::vector<unsigned char> image(size);
    ASSERT_EQ(Table()->DctWriteBinary(source, image.data(), &size, 0), LEXO_OK);
    ASSERT_EQ(Table()->DctClose(source), LEXO_OK);

    SafeHandle ro{}, mgr{};
    ASSERT_EQ(Table()->DctOpen(inst, image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &ro), LEXO_OK);
    SafeHandle ed = OpenDct(inst);
    ASSERT_EQ(AddText(ed, u"both", "editable"), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrOpen(inst, &mgr), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, ed, 0), LEXO_OK);
    ASSERT_EQ(Table()->DctMgrAdd(mgr, ro, 0), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(ro), LEXO_E_STILL_REGISTERED);

    struct Case {
        std::u16string Key;
        SafeHandle Answer;
        std::string Text;
    };
    for (const Case& c : {Case{u"both", ed, "editable"}, Case{u"image-only", ro, "in place"}}) {
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        SafeHandle answer{};
        ASSERT_EQ(Table()->DctMgrLookup(mgr, W(c.Key), nullptr, &entries, &count, &answer), LEXO_OK);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(answer.Pointer, c.Answer.Pointer);
        const char* data = static_cast<const char*>(entries[0].Data);
        // DataSize may cover alignment bytes behind the terminator, so the text is cut at the
        // terminator but never read past DataSize.
        EXPECT_EQ(std::string(data, strnlen(data, entries[0].DataSize)), c.Text);
        if (answer.Pointer == ro.Pointer) {
            const auto* p = static_cast<const unsigned char*>(entries[0].Data);
            EXPECT_TRUE(p >= image.data() && p < image.data() + image.size()) << "points into the image";
        }
        // The entries go back to the dictionary that answered, not to the manager.
        EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);
    }

    ASSERT_EQ(Table()->DctMgrMoveToTop(mgr, ro), LEXO_OK);
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    SafeHandle answer{};
    ASSERT_EQ(Table()->DctMgrLookup(mgr, u"both", nullptr, &entries, &count, &answer), LEXO_OK);
    EXPECT_EQ(answer.Pointer, ro.Pointer) << "the image now answers first";
    EXPECT_EQ(Table()->DctFreeData(answer, entries, count), LEXO_OK);

    ASSERT_EQ(Table()->DctMgrClose(mgr), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(ro), LEXO_OK);
    EXPECT_EQ(Table()->DctClose(ed), LEXO_OK);
}

}  // namespace
