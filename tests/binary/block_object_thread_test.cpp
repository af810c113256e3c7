// The class descriptors are process-wide and built on first use: objects of
// every class constructed from many threads at once must all see complete
// descriptors.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "binary/block_object.h"

// Starts eight threads together so that their first constructions of the three classes overlap,
// then has each one build, read and measure a small block fifty times. Threads share only the
// atomic counters and the descriptors, since objects and buffers are local to a round. Mismatches
// are counted and checked once after the joins.
TEST(BlockDescriptorThreads, FirstConstructionsRace) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Spinning here holds the early threads back until the last one has started, which
            // makes the first use of the descriptors collide.
            while (ready.load() < kThreads) {
            }
            for (int round = 0; round < 50; ++round) {
                unsigned char buffer[64];
                BinBlockEditor editor;
                editor.Heap = nullptr;
                BinBlockReader reader;
                reader.Heap = nullptr;
                BinBlockSizeCalc calc;
                calc.Heap = nullptr;
                // Different threads start with different classes.
                if ((t + round) % 2 == 0) {
                    BinBlockEditor_Init(&editor, buffer, sizeof buffer, 4, 64, 0x00010000u);
                    BinBlockSizeCalc_Init(&calc, 4);
                } else {
                    BinBlockSizeCalc_Init(&calc, 4);
                    BinBlockEditor_Init(&editor, buffer, sizeof buffer, 4, 64, 0x00010000u);
                }
                void* block = nullptr;
                if (BinBlockEditor_ClassOf(&editor)->Finish(&editor, &block) != LEXO_OK) bad.fetch_add(1);
                // The reader needs the finished block, so Finish has to come first.
                if (BinBlockReader_Init(&reader, block) != LEXO_OK) bad.fetch_add(1);
                // Without sub-blocks, the total is just the 24-byte header.
                if (BinBlock_GetType(&reader) != 64 || BinBlock_GetTotalSize(&reader) != 24) bad.fetch_add(1);
                BinBlockSizeCalc_ClassOf(&calc)->AddSubBlockSize(&calc, 5);
                // Five bytes pad to 8, so 24 + 8 + 8 = 40.
                if (BinBlockSizeCalc_ClassOf(&calc)->GetBlockSize(&calc) != 40) bad.fetch_add(1);
                if (editor.Class->InstanceSize != sizeof(BinBlockEditor)) bad.fetch_add(1);
                Object_Destroy(&reader);
                Object_Destroy(&calc);
                Object_Destroy(&editor);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
}
