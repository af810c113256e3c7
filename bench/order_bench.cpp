// The writers on one dictionary built twice from the same 10^6 words: once
// in key order (the baseline) and once in random order. Both give the same
// bytes; only the memory order of the records and tree nodes differs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "text_support.h"
#include "word_gen.h"

namespace {

constexpr size_t kOrderKeys = 1000000;

const std::vector<BenchWord>& OrderWords(bool sorted) {
    return sorted ? BenchWordsSorted(kOrderKeys) : BenchWords(kOrderKeys);
}

void ImageWriteOrder(benchmark::State& state, bool sorted) {
    SafeHandle dct = LexoBuild(OrderWords(sorted));
    uint32_t size = 0;
    Table()->DctWriteBinary(dct, nullptr, &size, 0);
    std::vector<unsigned char> image(size);
    for (auto _ : state) {
        uint32_t measured = 0;
        Table()->DctWriteBinary(dct, nullptr, &measured, 0);
        uint32_t written = measured;
        if (Failed(Table()->DctWriteBinary(dct, image.data(), &written, 0))) return state.SkipWithError("write failed");
        benchmark::DoNotOptimize(image.data());
    }
    Table()->DctClose(dct);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
}

void TextWriteOrder(benchmark::State& state, bool sorted) {
    SafeHandle dct = LexoBuild(OrderWords(sorted));
    TimeTextWrite(state, dct, WriteText(dct).size());
}

const bool registered = [] {
    const std::string n = std::to_string(kOrderKeys);
    benchmark::RegisterBenchmark(("ImageWriteOrder/baseline/" + n).c_str(), ImageWriteOrder, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ImageWriteOrder/random/" + n).c_str(), ImageWriteOrder, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TextWriteOrder/baseline/" + n).c_str(), TextWriteOrder, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("TextWriteOrder/random/" + n).c_str(), TextWriteOrder, false)->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace
