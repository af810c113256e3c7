// Editable dictionaries against a std::map baseline doing the same work:
// building by adds, looking up with an owned copy of the result, and heap
// bytes per entry.
#include <benchmark/benchmark.h>
#include <lexo/lexo.h>
#include <malloc.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "word_gen.h"

namespace {

// ---- The baseline: std::map<std::u16string, std::vector<Entry>> with every
// byte it asks for counted.
std::atomic<size_t> g_baselineBytes{0};

template <class T>
struct CountingAlloc {
    using value_type = T;
    CountingAlloc() = default;
    template <class U>
    CountingAlloc(const CountingAlloc<U>&) {}
    T* allocate(size_t n) {
        g_baselineBytes += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        g_baselineBytes -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const CountingAlloc<U>&) const { return true; }
};

using BString = std::basic_string<char, std::char_traits<char>, CountingAlloc<char>>;
using BKey = std::basic_string<char16_t, std::char_traits<char16_t>, CountingAlloc<char16_t>>;
struct BEntry {
    uint32_t Content, Representation;
    int32_t Pos;
    BString Data;
};
using BEntries = std::vector<BEntry, CountingAlloc<BEntry>>;
using BMap = std::map<BKey, BEntries, std::less<>, CountingAlloc<std::pair<const BKey, BEntries>>>;

void BaselineBuild(BMap& map, const std::vector<BenchWord>& words, uint32_t content = LEXO_CONTENT_BROAD_NARROWS,
                   uint32_t representation = LEXO_REPR_SZZ_STRING) {
    for (const BenchWord& w : words) {
        map[BKey(w.key.begin(), w.key.end())].push_back(
            BEntry{content, representation, 0, BString(w.value.begin(), w.value.end())});
    }
}

void BM_Build_lexo(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    for (auto _ : state) {
        SafeHandle dct = LexoBuild(words);
        state.PauseTiming();
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Build_baseline(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    for (auto _ : state) {
        auto map = std::make_unique<BMap>();
        BaselineBuild(*map, words);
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
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set->words.size()));
}

void BuildSetBaseline(benchmark::State& state, const BenchSet* set) {
    for (auto _ : state) {
        auto map = std::make_unique<BMap>();
        BaselineBuild(*map, set->words, set->content, set->representation);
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
    BMap map;
    BaselineBuild(map, words);
    const std::vector<size_t> order = ProbeOrder(words.size());
    std::vector<BKey> keys;
    keys.reserve(words.size());
    for (const BenchWord& w : words) keys.emplace_back(w.key.begin(), w.key.end());
    size_t i = 0;
    for (auto _ : state) {
        const BKey& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        auto it = map.find(key);
        // The interface hands out owned copies, so the baseline copies too.
        BEntries copy(it->second);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

// Heap bytes per entry: lexo's from the allocator's own statistics (block
// overhead included), the baseline's as the bytes it asked for (overhead
// not included, which favours the baseline).
void BM_Memory_lexo(benchmark::State& state) {
    const auto& words = BenchWords(size_t(state.range(0)));
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
        SafeHandle dct = LexoBuild(words);
        const size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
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
        auto map = std::make_unique<BMap>();
        BaselineBuild(*map, words);
        perEntry = double(g_baselineBytes - before + sizeof(BMap)) / double(words.size());
    }
    state.counters["bytes_per_entry"] = perEntry;
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(10000)->Arg(100000)->Arg(1000000); }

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
BENCHMARK(BM_Memory_lexo)->Name("Memory/lexo")->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memory_baseline)->Name("Memory/baseline")->Apply(Sizes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
