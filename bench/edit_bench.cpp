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

// ---- The baseline: std::map<std::u16string, std::vector<Entry>>. The
// timed baselines use the plain allocator; the memory baseline counts every
// byte it asks for.
std::atomic<size_t> g_baselineBytes{0};

template <class T, bool kCount>
struct BaselineAlloc {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = BaselineAlloc<U, kCount>;
    };
    BaselineAlloc() = default;
    template <class U>
    BaselineAlloc(const BaselineAlloc<U, kCount>&) {}
    T* allocate(size_t n) {
        if (kCount) g_baselineBytes += n * sizeof(T);
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, size_t n) {
        if (kCount) g_baselineBytes -= n * sizeof(T);
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const BaselineAlloc<U, kCount>&) const { return true; }
};

template <bool kCount>
struct Baseline {
    template <class T>
    using Alloc = BaselineAlloc<T, kCount>;
    using String = std::basic_string<char, std::char_traits<char>, Alloc<char>>;
    using Key = std::basic_string<char16_t, std::char_traits<char16_t>, Alloc<char16_t>>;
    struct Entry {
        uint32_t Content, Representation;
        int32_t Pos;
        String Data;
    };
    using Entries = std::vector<Entry, Alloc<Entry>>;
    using Map = std::map<Key, Entries, std::less<>, Alloc<std::pair<const Key, Entries>>>;

    static void Build(Map& map, const std::vector<BenchWord>& words, uint32_t content = LEXO_CONTENT_BROAD_NARROWS,
                      uint32_t representation = LEXO_REPR_SZZ_STRING) {
        for (const BenchWord& w : words) {
            map[Key(w.key.begin(), w.key.end())].push_back(
                Entry{content, representation, 0, String(w.value.begin(), w.value.end())});
        }
    }
};

using Plain = Baseline<false>;
using Counted = Baseline<true>;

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
    Plain::Build(map, words);
    const std::vector<size_t> order = ProbeOrder(words.size());
    std::vector<Plain::Key> keys;
    keys.reserve(words.size());
    for (const BenchWord& w : words) keys.emplace_back(w.key.begin(), w.key.end());
    size_t i = 0;
    for (auto _ : state) {
        const Plain::Key& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        auto it = map.find(key);
        // The interface hands out owned copies, so the baseline copies too.
        Plain::Entries copy(it->second);
        benchmark::DoNotOptimize(copy.data());
    }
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
        perEntry = double(g_baselineBytes - before + sizeof(Counted::Map)) / double(words.size());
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
