// Editable dictionaries against a std::map baseline doing the same work:
// building by adds, looking up with an owned copy of the result, and heap
// bytes per entry.
#include <benchmark/benchmark.h>
#include <lexo/lexo.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "map_baseline.h"
#include "word_gen.h"

namespace {

// Each job is registered once per vocabulary size for the library and once for std::map, under
// names that differ only in the middle part, so that the reporter in bench_main.cpp can divide one
// by the other. The synthetic sizes arrive through state.range(0), while the lexicon runs get a
// pointer to their set bound at registration. Build runs time construction alone, lookup runs
// build once before the loop, and memory runs publish bytes_per_entry, which the reporter takes in
// place of the time.
void BM_Build_lexo(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    for (auto _ : state) {
        SafeHandle dct = LexoBuild(words);
        // Closing here keeps one dictionary alive at a time, and the stopped clock keeps the
        // teardown out of the build time.
        state.PauseTiming();
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    // Three iterations at 10000 words count as 30000 items, so the rate reads as words per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Build_baseline(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    for (auto _ : state) {
        // Held by pointer so that reset() can destroy the map while the clock is stopped; a plain
        // local would die at the end of the body, after ResumeTiming.
        auto map = std::make_unique<Plain::Map>();
        Plain::Build(*map, words);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

// The same on a lexicon, in the order its file holds the words.
void BuildSetLexo(benchmark::State& state, const BenchSet* set) {
    for (auto _ : state) {
        SafeHandle dct = LexoBuild(*set);
        state.PauseTiming();
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    state.SetLabel(set->source);
    // The lexicon runs are registered without an Arg, so there is no state.range(0) to read and
    // the count comes from the set.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->words.size()));
}

void BuildSetBaseline(benchmark::State& state, const BenchSet* set) {
    for (auto _ : state) {
        auto map = std::make_unique<Plain::Map>();
        Plain::Build(*map, set->words, set->content, set->representation);
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->words.size()));
}

void BM_Lookup_lexo(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    SafeHandle dct = LexoBuild(words);
    LookupLoop(state, dct, words);
    Table()->DctClose(dct);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_Lookup_baseline(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    Plain::Map map;
    // MapLookupLoop dereferences what find returns, so the map must hold every word it is probed
    // with.
    Plain::Build(map, words);
    MapLookupLoop(state, map, words);
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Heap bytes per entry: lexo's as HeapBytes counts them (block overhead
// included), the baseline's as the bytes it asked for (overhead
// not included, which favours the baseline).
void BM_Memory_lexo(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        SafeHandle dct = LexoBuild(words);
        const size_t after = HeapBytes();
        // Read while the dictionary is still open: 16000000 more bytes over 100000 words gives 160
        // per entry.
        perEntry = double(after - before) / double(words.size());
        Table()->DctClose(dct);
    }
    state.counters["bytes_per_entry"] = perEntry;
}

void BM_Memory_baseline(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = g_baselineBytes;
        auto map = std::make_unique<Counted::Map>();
        Counted::Build(*map, words);
        // The counting allocator sees nodes, strings and vectors but not the map object, which
        // make_unique allocates, hence the added sizeof.
        perEntry = double(g_baselineBytes - before + sizeof(Counted::Map)) / double(words.size());
    }
    state.counters["bytes_per_entry"] = perEntry;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->Arg(1000000); }

// Runs during static initialisation, so the benchmarks exist before main starts them. The set
// pointer is kept until the run, so the set has to live that long.
const bool registered = [] {
    for (const std::string& name : BenchLexiconNames()) {
        const BenchSet* set = &BenchLexicon(name);
        benchmark::RegisterBenchmark(("Build/baseline/" + name).c_str(), BuildSetBaseline, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Build/lexo/" + name).c_str(), BuildSetLexo, set)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

BENCHMARK(BM_Build_lexo)->Name("Build/lexo")->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build_baseline)->Name("Build/baseline")->Apply(Sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lookup_lexo)->Name("Lookup/lexo")->Apply(Sizes);
BENCHMARK(BM_Lookup_baseline)->Name("Lookup/baseline")->Apply(Sizes);
// One pass is enough, as each pass overwrites the figure. The fixed count adds "/iterations:1" to
// the name, which the reporter cuts off to pair the sizes.
BENCHMARK(BM_Memory_lexo)->Name("Memory/lexo")->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_baseline)->Name("Memory/baseline")->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
