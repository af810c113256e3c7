// How the bulk paths scale: 10^5 and 10^6 synthetic keys, and 10^7 when
// LEXO_BENCH_SCALE is 7 (make bench BENCH_SCALE=7). Each path reports its
// cost per key (per byte for texts) as a counter in seconds, and the paths
// that build a dictionary report heap bytes per entry (HeapBytes: block
// overhead and growth room included) and the heap blocks they hold. Every
// benchmark reports the peak resident growth while it ran (peak_rss_mb: the
// high-water mark, reset at its start, less the resident size then, after
// the allocator has given its free pages back).
//
// The random-access paths and the texts also run as Scale<Path>/baseline/N:
// plain C++ doing the same job on the same words, so that lexo's growth can
// be read against how such code grows over the same sizes (caches, TLB,
// the allocator) in the same run.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "map_baseline.h"
#include "text_baseline.h"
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

// The counters of a pass over a text of bytes bytes: its cost per byte and
// its rate.
void PerTextByte(benchmark::State& state, size_t bytes) {
    PerKey(state, "per_byte", double(bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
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
        const size_t before = HeapBytesUntimed(state);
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
        const size_t before = HeapBytesUntimed(state);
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
    PerTextByte(state, bytes);
    state.counters["text_mb"] = double(bytes) / double(1 << 20);
    rss.Report(state);
}

void ScaleTextRead(benchmark::State& state, size_t n) {
    const std::string& text = Text(n);
    PeakRss rss;
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = HeapBytesUntimed(state);
        SafeHandle dct = ReadText(text);
        if (!dct.Pointer) return state.SkipWithError("read");
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    PerTextByte(state, text.size());
    state.counters["heap_per_entry"] = perEntry;
    rss.Report(state);
}

// ---- Plain C++ doing the same jobs.

void ScaleBuildBaseline(benchmark::State& state, size_t n) {
    const auto& words = BenchWords(n);
    PeakRss rss;
    double perEntry = 0;
    for (auto _ : state) {
        const size_t before = HeapBytesUntimed(state);
        auto map = std::make_unique<Plain::Map>();
        Plain::Build(*map, words);
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        map.reset();
        state.ResumeTiming();
    }
    PerKey(state, "per_key", double(n));
    state.counters["heap_per_entry"] = perEntry;
    rss.Report(state);
}

void ScaleLookup(benchmark::State& state, size_t n) {
    SafeHandle dct = Dict(n);
    PeakRss rss;
    LookupLoop(state, dct, BenchWords(n));
    PerKey(state, "per_key", 1);
    rss.Report(state);
}

// The baseline structure last asked for, made once: the benchmark runner
// calls a lookup benchmark several times while it settles on an iteration
// count, and a map of 10^7 keys takes a minute to build. One structure is
// held at a time, so that the sizes do not pile up.
struct Held {
    std::shared_ptr<void> object;
    const void* kind = nullptr;
    size_t n = 0;
};

Held& LastHeld() {
    static Held held;
    return held;
}

template <class T>
const T& LastOfSize(size_t n) {
    static const char kind = 0;
    Held& last = LastHeld();
    if (last.kind != &kind || last.n != n) {
        last.object.reset();
        last.object = std::make_shared<T>(BenchWords(n));
        last.kind = &kind;
        last.n = n;
    }
    return *static_cast<const T*>(last.object.get());
}

struct LookupMap {
    explicit LookupMap(const std::vector<BenchWord>& words) { Plain::Build(map, words); }
    Plain::Map map;
};

void ScaleLookupBaseline(benchmark::State& state, size_t n) {
    const Plain::Map& map = LastOfSize<LookupMap>(n).map;
    PeakRss rss;
    MapLookupLoop(state, map, BenchWords(n));
    PerKey(state, "per_key", 1);
    rss.Report(state);
}

// A flat image as a host would lay it out by hand: the keys in code-unit
// order, back to back in one blob, an offset array over them, and the
// values the same way in a blob of their own.
class FlatImage {
public:
    explicit FlatImage(const std::vector<BenchWord>& words) {
        std::vector<size_t> sorted(words.size());
        for (size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
        std::sort(sorted.begin(), sorted.end(), [&](size_t a, size_t b) { return words[a].key < words[b].key; });
        keyOff_.reserve(words.size() + 1);
        valueOff_.reserve(words.size() + 1);
        for (size_t i : sorted) {
            keyOff_.push_back(uint32_t(keys_.size()));
            valueOff_.push_back(uint32_t(values_.size()));
            keys_ += words[i].key;
            values_ += words[i].value;
        }
        keyOff_.push_back(uint32_t(keys_.size()));
        valueOff_.push_back(uint32_t(values_.size()));
    }

    // The value of key copied into out; false when the key is not there.
    bool Find(std::u16string_view key, std::string& out) const {
        const uint32_t* first = keyOff_.data();
        const uint32_t* last = first + keyOff_.size() - 1;
        const uint32_t* at =
            std::lower_bound(first, last, key, [&](const uint32_t& off, std::u16string_view k) { return Key(&off) < k; });
        if (at == last || Key(at) != key) return false;
        const size_t i = size_t(at - first);
        out.assign(values_.data() + valueOff_[i], valueOff_[i + 1] - valueOff_[i]);
        return true;
    }

private:
    std::u16string_view Key(const uint32_t* off) const {
        return std::u16string_view(keys_.data() + off[0], off[1] - off[0]);
    }

    std::u16string keys_;
    std::string values_;
    std::vector<uint32_t> keyOff_, valueOff_;
};

void ScaleRoLookupBaseline(benchmark::State& state, size_t n) {
    const auto& words = BenchWords(n);
    const FlatImage& image = LastOfSize<FlatImage>(n);
    const std::vector<size_t> order = ProbeOrder(n);
    PeakRss rss;
    size_t i = 0;
    for (auto _ : state) {
        const BenchWord& w = words[order[i]];
        if (++i == order.size()) i = 0;
        // An owned copy, as the interface hands out.
        std::string value;
        if (!image.Find(w.key, value)) return state.SkipWithError("key not found");
        benchmark::DoNotOptimize(value.data());
    }
    PerKey(state, "per_key", 1);
    rss.Report(state);
}

void ScaleTextWriteBaseline(benchmark::State& state, size_t n) {
    const BaselineMap map = BaselineMapOf(BenchWords(n));
    const std::string head = BaselineTextHead(true);
    const size_t bytes = Text(n).size();
    std::string out;
    out.reserve(bytes);
    PeakRss rss;
    for (auto _ : state) {
        BaselineWriteText(out, head, map, true);
        benchmark::DoNotOptimize(out.data());
    }
    // The baseline must do the same work: its text is the writer's.
    if (out != Text(n)) return state.SkipWithError("baseline text differs from the writer's");
    PerTextByte(state, bytes);
    state.counters["text_mb"] = double(bytes) / double(1 << 20);
    rss.Report(state);
}

void ScaleTextReadBaseline(benchmark::State& state, size_t n) {
    const std::string& text = Text(n);
    PeakRss rss;
    double perEntry = 0;
    size_t entries = 0;
    for (auto _ : state) {
        const size_t before = HeapBytesUntimed(state);
        auto map = std::make_unique<BaselineMap>();
        entries = BaselineReadText(text, true, *map);
        state.PauseTiming();
        perEntry = double(HeapBytes() - before) / double(n);
        map.reset();
        state.ResumeTiming();
    }
    if (entries != n) return state.SkipWithError("baseline read a different number of entries");
    PerTextByte(state, text.size());
    state.counters["heap_per_entry"] = perEntry;
    rss.Report(state);
}

int MaxScale() {
    const char* p = std::getenv("LEXO_BENCH_SCALE");
    const int e = p && *p ? std::atoi(p) : 6;
    return e < 5 ? 5 : e > 7 ? 7 : e;
}

const bool registered = [] {
    using Fn = void (*)(benchmark::State&, size_t);
    struct Path {
        const char* name;
        Fn lexo, baseline;  // baseline: null when plain code has no like path
        bool bulk;          // one pass over every key per iteration
    };
    static const Path paths[] = {
        {"ScaleBuild", ScaleBuild, ScaleBuildBaseline, true},
        {"ScaleImageWrite", ScaleImageWrite, nullptr, true},
        {"ScaleLoadEditable", ScaleLoadEditable, nullptr, true},
        {"ScaleRoOpen", ScaleRoOpen, nullptr, false},
        {"ScaleRoLookup", ScaleRoLookup, ScaleRoLookupBaseline, false},
        {"ScaleLookup", ScaleLookup, ScaleLookupBaseline, false},
        {"ScaleTextWrite", ScaleTextWrite, ScaleTextWriteBaseline, true},
        {"ScaleTextRead", ScaleTextRead, ScaleTextReadBaseline, true},
    };
    size_t n = 100000;
    for (int e = 5; e <= MaxScale(); ++e, n *= 10) {
        for (const Path& p : paths) {
            // lexo first, so that its runs do not inherit the heap the
            // baseline leaves behind.
            for (const auto& [impl, fn] : {std::pair{"/lexo/", p.lexo}, std::pair{"/baseline/", p.baseline}}) {
                if (!fn) continue;
                auto* b = benchmark::RegisterBenchmark((p.name + std::string(impl) + std::to_string(n)).c_str(), fn, n);
                if (!p.bulk) continue;
                b->Unit(benchmark::kMillisecond);
                // One pass is already seconds long from 10^6 on.
                if (n >= 1000000) b->Iterations(n >= 10000000 ? 1 : 3);
            }
        }
    }
    return true;
}();

}  // namespace
