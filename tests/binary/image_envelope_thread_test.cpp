// Many threads opening one scrambled buffer at the same moment: exactly one
// unscrambles it, every open (read-only or editable) reads the dictionary's
// own data, and the buffer ends as one open would have left it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/binary_image.h"
#include "support/instance.h"

namespace {

constexpr int kThreads = 12;
constexpr int kRounds = 40;
constexpr int kKeys = 300;

// Widening char by char is enough because the keys are plain ASCII.
std::u16string KeyOf(int i) {
    std::string s = "key" + std::to_string(i);
    return std::u16string(s.begin(), s.end());
}
// The value follows from the index, so key 3 must give "value 21" and another key's data would be
// noticed.
Bytes ValueOf(int i) { return Str("value " + std::to_string(i * 7)); }

struct Shape {
    const char* name;
    size_t offset;  // where the image starts in the buffer: 0 aligned, 2 not
    bool bare;      // the envelope without its container
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class EnvelopeThreads : public ::testing::TestWithParam<Shape> {};

TEST_P(EnvelopeThreads, OneUnscramblingWhateverTheNumberOfOpeners) {
    const Shape shape = GetParam();
    TestInstance inst;
    SafeHandle source = OpenEmpty(inst);
    for (int i = 0; i < kKeys; ++i) {
        Add(source, KeyOf(i), MakeEntry(LEXO_CONTENT_ORTHOGRAPHIC, LEXO_REPR_SZ_STRING, ValueOf(i)));
    }
    Bytes scrambled = WriteImage(source, LEXO_WRITE_SCRAMBLE);
    ASSERT_FALSE(scrambled.empty());
    // What one open leaves in the buffer: the reference.
    Bytes opened = scrambled;
    {
        // Opening rewrites the buffer it is given, so the reference is made on a copy and the
        // scrambled bytes stay usable for every round.
        SafeHandle once{};
        ASSERT_EQ(Table()->DctOpen(inst, opened.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &once), LEXO_OK);
        Table()->DctClose(once);
    }
    ASSERT_EQ(memcmp(opened.data() + 32, "-QVS", 4), 0);
    // If opening changed nothing, the comparison at the end of each round would prove nothing.
    ASSERT_NE(opened, scrambled);
    Table()->DctClose(source);
    if (shape.bare) {
        // Both images lose the same 32 bytes, so they still match in size and position.
        scrambled.erase(scrambled.begin(), scrambled.begin() + 32);
        opened.erase(opened.begin(), opened.begin() + 32);
    }

    // The 8 spare bytes leave room for the shape's offset of 0 or 2.
    std::vector<unsigned char> storage(scrambled.size() + 8);
    unsigned char* buffer = storage.data() + shape.offset;
    for (int round = 0; round < kRounds; ++round) {
        // The previous round left the buffer unscrambled, so each round must put the scrambled
        // bytes back.
        memcpy(buffer, scrambled.data(), scrambled.size());
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it; the shared
            // locals outlive the threads, which are joined within the round.
            threads.emplace_back([&, t] {
                TestInstance own;
                // Each thread counts itself in once its instance exists, then spins until all 12
                // have, so that the opens overlap as closely as possible.
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                SafeHandle dct{};
                const uint32_t mode = t % 2 == 0 ? LEXO_OPEN_READONLY : 0;
                ResultCode rc = Table()->DctOpen(own, buffer, mode, nullptr, nullptr, &dct);
                // Returning early cannot stall the others, as this thread has already passed the
                // start gate.
                if (rc != LEXO_OK) {
                    failures.fetch_add(1);
                    return;
                }
                DctInfo info{};
                if (Failed(Table()->DctGetInfo(dct, &info))) {
                    failures.fetch_add(1);
                } else {
                    // Even a thread that finds the buffer already unscrambled must see it reported
                    // as enveloped.
                    if (info.Enveloped != 1 || info.KeyCount != uint32_t(kKeys)) failures.fetch_add(1);
                    Table()->DctFreeInfo(dct, &info);
                }
                // Thread 3 reads keys 3, 20, 37 and so on up to 292.
                for (int i = t; i < kKeys; i += 17) {
                    std::vector<Bytes> found = LookupData(dct, KeyOf(i));
                    if (found.size() != 1 || found[0] != ValueOf(i)) failures.fetch_add(1);
                }
                Table()->DctClose(dct);
            });
        }
        for (auto& th : threads) th.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        // All threads are joined by now, so nothing writes to the buffer during the comparison.
        ASSERT_EQ(memcmp(buffer, opened.data(), opened.size()), 0) << "buffer damaged in round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, EnvelopeThreads,
                         ::testing::Values(Shape{"Container", 0, false}, Shape{"ContainerUnaligned", 2, false},
                                           Shape{"Bare", 0, true}, Shape{"BareUnaligned", 2, true}),
                         [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
