// How the bulk paths scale: 10^5 and 10^6 synthetic keys, and 10^7 when
// LEXO_BENCH_SCALE is 7 (make bench BENCH_SCALE=7). Each path reports its
// cost per key (per byte for texts) as a counter in seconds, and the paths
// that build a dictionary report heap bytes per entry (HeapBytes: block
// overhead and growth room included) and the heap blocks they hold. Every
// benchmark reports the peak resident growth while it ran (peak_rss_mb: the
// high-water mark, reset at its start, less the resident size then, after
// the allocator has given its free pages back).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "text_support.h"
#include "word_gen.h"

namespace {

// The peak resident growth from construction to Report.
class PeakRss {
public:
    PeakRss() {
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current VmRSS
        start_ = ProcStatus("VmRSS");
    }
    void Report(benchmark::State& state) const {
        const size_t hwm = ProcStatus("VmHWM");
        state.counters["peak_rss_mb"] = double(hwm > start_ ? hwm - start_ : 0) / double(1 << 20);
    }

private:
    size_t start_;
};

void PerKey(benchmark::State& state, const char* name, double units) {
    state.counters[name] = benchmark::Counter(units, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One dictionary, image and text per size, made once and kept.
SafeHandle Dict(size_t n) {
    static std::map<size_t, SafeHandle> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, LexoBuild(BenchWords(n))).first;
    return it->second;
}

std::vector<unsigned char>& Image(size_t n) {
    static std::map<size_t, std::vector<unsigned char>> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    uint32_t size = 0;
    Table()->DctWriteBinary(Dict(n), nullptr, &size, 0);
    std::vector<unsigned char> image(size);
    if (Failed(Table()->DctWriteBinary(Dict(n), image.data(), &size, 0))) image.clear();
    return cache.emplace(n, std::move(image)).first->second;
}

const std::string& Text(size_t n) {
    static std::map<size_t, std::string> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, WriteText(Dict(n))).first;
    return it->second;
}

void ScaleBuild(benchmark::State& state, size_t n) {
    const auto& words = BenchWords(n);
    PeakRss rss;
    double perEntry = 0, blocks = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        const uint32_t blocksBefore = svcbase_HeapLiveBlocks(Instance());
        SafeHandle dct = LexoBuild(words);
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        blocks = double(svcbase_HeapLiveBlocks(Instance()) - blocksBefore);
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    PerKey(state, "per_key", double(n));
    state.counters["heap_per_entry"] = perEntry;
    state.counters["heap_blocks"] = blocks;
    rss.Report(state);
}

void ScaleImageWrite(benchmark::State& state, size_t n) {
    SafeHandle dct = Dict(n);
    uint32_t size = 0;
    Table()->DctWriteBinary(dct, nullptr, &size, 0);
    std::vector<unsigned char> image(size);
    PeakRss rss;
    for (auto _ : state) {
        uint32_t measured = 0;
        Table()->DctWriteBinary(dct, nullptr, &measured, 0);
        uint32_t written = measured;
        if (Failed(Table()->DctWriteBinary(dct, image.data(), &written, 0))) return state.SkipWithError("write failed");
        benchmark::DoNotOptimize(image.data());
    }
    PerKey(state, "per_key", double(n));
    state.counters["image_mb"] = double(size) / double(1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * size);
    rss.Report(state);
}

void ScaleLoadEditable(benchmark::State& state, size_t n) {
    auto& image = Image(n);
    PeakRss rss;
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        SafeHandle dct{};
        if (Failed(Table()->DctOpen(Instance(), image.data(), 0, nullptr, nullptr, &dct)))
            return state.SkipWithError("load failed");
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    PerKey(state, "per_key", double(n));
    state.counters["heap_per_entry"] = perEntry;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
    rss.Report(state);
}

void ScaleRoOpen(benchmark::State& state, size_t n) {
    std::vector<unsigned char> image = Image(n);
    PeakRss rss;
    for (auto _ : state) {
        SafeHandle dct{};
        if (Failed(Table()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct)))
            return state.SkipWithError("open failed");
        Table()->DctClose(dct);
    }
    rss.Report(state);
}

void ScaleRoLookup(benchmark::State& state, size_t n) {
    const auto& words = BenchWords(n);
    std::vector<unsigned char> image = Image(n);
    SafeHandle dct{};
    if (Failed(Table()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct)))
        return state.SkipWithError("open failed");
    PeakRss rss;
    LookupLoop(state, dct, words);
    Table()->DctClose(dct);
    PerKey(state, "per_key", 1);
    rss.Report(state);
}

void ScaleTextWrite(benchmark::State& state, size_t n) {
    SafeHandle dct = Dict(n);
    const size_t bytes = Text(n).size();
    PeakRss rss;
    for (auto _ : state) {
        std::string out;
        out.reserve(bytes);
        if (Failed(Table()->DctWriteStream(dct, AppendTo, LEXO_TEXT_UTF8, &out))) return state.SkipWithError("write");
        benchmark::DoNotOptimize(out.data());
    }
    PerKey(state, "per_byte", double(bytes));
    state.counters["text_mb"] = double(bytes) / double(1 << 20);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    rss.Report(state);
}

void ScaleTextRead(benchmark::State& state, size_t n) {
    const std::string& text = Text(n);
    PeakRss rss;
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        SafeHandle dct = ReadText(text);
        if (!dct.Pointer) return state.SkipWithError("read");
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    PerKey(state, "per_byte", double(text.size()));
    state.counters["heap_per_entry"] = perEntry;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    rss.Report(state);
}

int MaxScale() {
    const char* p = std::getenv("LEXO_BENCH_SCALE");
    const int e = p && *p ? std::atoi(p) : 6;
    return e < 5 ? 5 : e > 7 ? 7 : e;
}

const bool registered = [] {
    struct Path {
        const char* name;
        void (*fn)(benchmark::State&, size_t);
    };
    static const Path paths[] = {
        {"ScaleBuild", ScaleBuild},         {"ScaleImageWrite", ScaleImageWrite}, {"ScaleLoadEditable", ScaleLoadEditable},
        {"ScaleRoOpen", ScaleRoOpen},       {"ScaleRoLookup", ScaleRoLookup},     {"ScaleTextWrite", ScaleTextWrite},
        {"ScaleTextRead", ScaleTextRead},
    };
    size_t n = 100000;
    for (int e = 5; e <= MaxScale(); ++e, n *= 10) {
        for (const Path& p : paths) {
            auto* b = benchmark::RegisterBenchmark((std::string(p.name) + "/lexo/" + std::to_string(n)).c_str(), p.fn, n);
            if (p.fn != ScaleRoOpen && p.fn != ScaleRoLookup) b->Unit(benchmark::kMillisecond);
            // One pass is already seconds long from 10^6 on.
            if (n >= 1000000 && p.fn != ScaleRoOpen && p.fn != ScaleRoLookup) b->Iterations(n >= 10000000 ? 1 : 3);
        }
    }
    return true;
}();

}  // namespace
