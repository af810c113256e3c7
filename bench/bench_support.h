// Shared by the benchmarks: the table, one host instance, and building an
// editable dictionary from a vocabulary.
#ifndef LEXO_BENCH_SUPPORT_H
#define LEXO_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>
#include <lexo/lexo.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "word_gen.h"

inline const LexoInterface* Table() {
    static const LexoInterface* t = [] {
        const LexoInterface* p = nullptr;
        lexo_GetInterface(0, &p);
        return p;
    }();
    return t;
}

inline HostInstance Instance() {
    static HostInstance inst = [] {
        HostInstance i{};
        svcbase_InstanceOpen(&i);
        return i;
    }();
    return inst;
}

// A field of /proc/self/status given in kB (VmRSS, VmHWM, VmData), in bytes.
inline size_t ProcStatus(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0 && line.size() > len && line[len] == ':')
            return size_t(std::strtoull(line.c_str() + len + 1, nullptr, 10)) * 1024;
    return 0;
}

// The bytes of the process's heap in use: malloc's blocks in use (its own
// statistics, block overhead included) plus every private data mapping
// that is not malloc's main arena. The host heap gives big blocks mappings
// of their own, which malloc does not see; those count at their mapped
// size, growth room included.
inline size_t HeapBytes() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + ProcStatus("VmData") - m.arena;
}

// HeapBytes with the benchmark's clock stopped: mallinfo walks the whole
// heap, which takes milliseconds once the heap is fragmented.
inline size_t HeapBytesUntimed(benchmark::State& state) {
    state.PauseTiming();
    const size_t bytes = HeapBytes();
    state.ResumeTiming();
    return bytes;
}

inline bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }

inline const LexoWChar* Key(const BenchWord& w) { return reinterpret_cast<const LexoWChar*>(w.key.c_str()); }

// One DctAdd per word, in the vocabulary's order.
inline SafeHandle LexoBuild(const std::vector<BenchWord>& words, uint32_t content = LEXO_CONTENT_BROAD_NARROWS,
                            uint32_t representation = LEXO_REPR_SZZ_STRING) {
    SafeHandle dct{};
    Table()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct);
    for (const BenchWord& w : words) {
        DctEntry e{content, representation, 0, nullptr, nullptr, nullptr, w.value.data(), uint32_t(w.value.size())};
        Table()->DctAdd(dct, Key(w), &e, 1);
    }
    return dct;
}

inline SafeHandle LexoBuild(const BenchSet& set) { return LexoBuild(set.words, set.content, set.representation); }

// Keys probed in a fixed shuffled order so that lookups do not follow the
// key order.
inline std::vector<size_t> ProbeOrder(size_t n) {
    std::vector<size_t> order(n);
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < n; ++i) order[i] = i;
    for (size_t i = n; i > 1; --i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::swap(order[i - 1], order[x % i]);
    }
    return order;
}

// One lookup and its free per iteration, the words taken in probe order.
inline void LookupLoop(benchmark::State& state, SafeHandle dct, const std::vector<BenchWord>& words) {
    const std::vector<size_t> order = ProbeOrder(words.size());
    size_t i = 0;
    for (auto _ : state) {
        const BenchWord& w = words[order[i]];
        if (++i == order.size()) i = 0;
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        Table()->DctLookup(dct, Key(w), nullptr, &entries, &count);
        benchmark::DoNotOptimize(entries);
        Table()->DctFreeData(dct, entries, count);
    }
}

#endif
