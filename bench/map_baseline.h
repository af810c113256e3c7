// The plain structure the editable dictionary is measured against:
// std::map<std::u16string, std::vector<Entry>>, built by inserting each
// word's value in the vocabulary's order. Plain uses the ordinary
// allocator, for the timed benchmarks; Counted counts every byte it asks
// for, for the memory ones.
#ifndef LEXO_BENCH_MAP_BASELINE_H
#define LEXO_BENCH_MAP_BASELINE_H

#include <benchmark/benchmark.h>
#include <lexo/lexo.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "word_gen.h"

inline std::atomic<size_t> g_baselineBytes{0};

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

// One find and a copy of its entries per iteration, the words taken in the
// probe order LookupLoop uses. The interface hands out owned copies, so the
// baseline copies too.
inline void MapLookupLoop(benchmark::State& state, const Plain::Map& map, const std::vector<BenchWord>& words) {
    const std::vector<size_t> order = ProbeOrder(words.size());
    std::vector<Plain::Key> keys;
    keys.reserve(words.size());
    for (const BenchWord& w : words) keys.emplace_back(w.key.begin(), w.key.end());
    size_t i = 0;
    for (auto _ : state) {
        const Plain::Key& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        auto it = map.find(key);
        Plain::Entries copy(it->second);
        benchmark::DoNotOptimize(copy.data());
    }
}

#endif
