// Reading and writing one dictionary as text from several threads: each
// stream operation holds the dictionary's lock for its whole run, so a
// writer sees every read either complete or not begun.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/dct_text.h"
#include "support/instance.h"

namespace {

// The size of one complete read. A writer that finds a number of entries not divisible by 20 has
// seen a read half done.
constexpr int kLinesPerRead = 20;

TEST(TextStreamThreads, ReadsAreAtomicForWriters) {
    TestInstance inst;
    TextDct shared(inst, false);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    // Keys are built from thread, round and line, so no two lines collide and each adds one entry.
    // Pieces of 37 bytes spread a read over many callback calls, which gives the writers chances
    // to cut in.
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop changes t while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 15; ++round) {
                std::string text = "[Header]\nContent = LEXO_CONTENT_ORTHOGRAPHIC\n"
                                   "Representation = LEXO_REPR_SZ_STRING\n[Data]\n";
                for (int i = 0; i < kLinesPerRead; ++i) {
                    text += "t" + std::to_string(t) + "_" + std::to_string(round) + "_" + std::to_string(i) + "\tv\n";
                }
                FakeReadStream s(text, {37});
                if (Table()->DctReadStream(shared.h, &FakeReadStream::Callback, LEXO_TEXT_UTF8, &s) != LEXO_OK) {
                    bad.fetch_add(1);
                }
            }
        });
    }
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 15; ++round) {
                RecordingWriteStream out;
                if (Table()->DctWriteStream(shared.h, &RecordingWriteStream::Callback, LEXO_TEXT_UTF8, &out) !=
                    LEXO_OK) {
                    bad.fetch_add(1);
                    continue;
                }
                TextDct copy(inst, false);
                // Zero entries pass as well: the write then came before the first read. The copy
                // belongs to this thread alone.
                if (copy.Read(out.text) != LEXO_OK || copy.Info().entries % kLinesPerRead != 0) bad.fetch_add(1);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(shared.Info().entries, 4u * 15u * kLinesPerRead);
}

}  // namespace
