// The sub-dictionary list of an editable dictionary: taking one out keeps
// every other in place and in order.
#include "dictionary/sub_dct.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/dct_builder.h"
#include "support/instance.h"
#include "support/records.h"

namespace {

// The languages of the list, in list order.
std::vector<std::string> Languages(const Dct* dct) {
    std::vector<std::string> out;
    for (const SubDct* s = static_cast<const SubDct*>(dct->SubDcts); s != nullptr; s = s->Next)
        out.emplace_back(s->Language != nullptr ? s->Language : "-");
    return out;
}

SubDct* Nth(Dct* dct, size_t n) {
    SubDct* s = static_cast<SubDct*>(dct->SubDcts);
    while (n-- > 0 && s != nullptr) s = s->Next;
    return s;
}

struct UnlinkCase {
    const char* Name;
    size_t Index;                     // which of the four to take out
    std::vector<std::string> Remain;  // the list after it
};
void PrintTo(const UnlinkCase& c, std::ostream* os) { *os << c.Name; }

class SubDctUnlink : public ::testing::TestWithParam<UnlinkCase> {};

TEST_P(SubDctUnlink, KeepsTheOthersInOrder) {
    const UnlinkCase& c = GetParam();
    TestInstance inst;
    SafeHandle handle = OpenDct(inst);
    // One sub-dictionary per language, each with a key of its own.
    const char* langs[] = {"a", "b", "c", "d"};
    for (const char* lang : langs) ASSERT_TRUE(Succeeded(AddText(handle, U16(lang), lang, 0, lang)));
    Dct* dct = DctRecord(handle);
    ASSERT_NE(dct, nullptr);
    ASSERT_EQ(Languages(dct), (std::vector<std::string>{"a", "b", "c", "d"}));

    SubDct_Unlink(dct, Nth(dct, c.Index));

    EXPECT_EQ(Languages(dct), c.Remain);
    EXPECT_EQ(SubDct_Count(dct), c.Remain.size());
    // What stays is still served; what went is gone.
    for (const char* lang : langs) {
        bool kept = false;
        for (const std::string& r : c.Remain) kept = kept || r == lang;
        EXPECT_EQ(LookupTexts(handle, U16(lang)), kept ? std::vector<std::string>{lang} : std::vector<std::string>{})
            << lang;
    }
    // Closing releases the remaining ones; the instance's leak check sees
    // any sub-dictionary that fell off the list.
    EXPECT_TRUE(Succeeded(Table()->DctClose(handle)));
}

INSTANTIATE_TEST_SUITE_P(EachPosition, SubDctUnlink,
                         ::testing::Values(UnlinkCase{"First", 0, {"b", "c", "d"}},
                                           UnlinkCase{"Second", 1, {"a", "c", "d"}},
                                           UnlinkCase{"Third", 2, {"a", "b", "d"}},
                                           UnlinkCase{"Last", 3, {"a", "b", "c"}}),
                         [](const ::testing::TestParamInfo<UnlinkCase>& info) { return info.param.Name; });

}  // namespace
