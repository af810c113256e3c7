// Thread scaling of lookups: 1, 4 and all-cores threads on one shared
// read-only dictionary, on a read-only handle per thread (one image), and
// on one shared editable dictionary; against a bare binary search over a
// sorted array of the same keys (the floor) and a std::shared_mutex-guarded
// std::map, on the same threads and keys in the same run. Each thread walks
// the keys in a shuffled order from its own starting point; every probe
// hits. The reporter's ratios are times per lookup against the group's
// baseline at the same thread count: a ratio r means 1/r of the baseline's
// throughput.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"

namespace {

struct ThreadData {
    std::vector<std::u16string> keys;    // distinct, sorted
    std::vector<std::string> values;     // the first value of each key
    std::vector<size_t> order;           // probe order
    std::vector<unsigned char> image;    // the editable dictionary written out
    SafeHandle editable{};
    SafeHandle readOnly{};
    std::vector<SafeHandle> perThread;   // read-only handles on the same image
    std::map<std::u16string, std::string> map;
    std::shared_mutex mapMutex;
};

int AllCores() {
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : static_cast<int>(n);
}

// Built once, before the first measurement, and kept for the process.
ThreadData& Data() {
    static ThreadData* data = [] {
        auto* d = new ThreadData;
        std::vector<BenchWord> words = BenchCmudict();
        if (words.empty()) words = BenchWords(125945);  // the same shape when CMUdict is missing
        std::vector<BenchWord> sorted = words;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const BenchWord& a, const BenchWord& b) { return a.key < b.key; });
        for (const BenchWord& w : sorted) {
            if (!d->keys.empty() && d->keys.back() == w.key) continue;
            d->keys.push_back(w.key);
            d->values.push_back(w.value);
            d->map.emplace(w.key, w.value);
        }
        d->order = ProbeOrder(d->keys.size());
        d->editable = LexoBuild(words);
        uint32_t size = 0;
        Table()->DctWriteBinary(d->editable, nullptr, &size, 0);
        d->image.resize(size);
        Table()->DctWriteBinary(d->editable, d->image.data(), &size, 0);
        Table()->DctOpen(Instance(), d->image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &d->readOnly);
        d->perThread.resize(AllCores());
        for (SafeHandle& h : d->perThread)
            Table()->DctOpen(Instance(), d->image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &h);
        return d;
    }();
    return *data;
}

// Runs probe(key index) over the shuffled order, each thread from its own
// starting point.
template <typename Probe>
void Run(benchmark::State& state, Probe probe) {
    ThreadData& d = Data();
    const size_t n = d.order.size();
    size_t i = (n / static_cast<size_t>(state.threads())) * static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        probe(d.order[i]);
        if (++i == n) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

void LexoProbe(SafeHandle dct, const std::u16string& key) {
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    Table()->DctLookup(dct, reinterpret_cast<const LexoWChar*>(key.c_str()), nullptr, &entries, &count);
    benchmark::DoNotOptimize(entries);
    Table()->DctFreeData(dct, entries, count);
}

// The floor: the search alone over a sorted array, no result to build.
void Floor(benchmark::State& state) {
    ThreadData& d = Data();
    Run(state, [&](size_t k) {
        auto it = std::lower_bound(d.keys.begin(), d.keys.end(), d.keys[k]);
        benchmark::DoNotOptimize(it);
    });
}

void RoShared(benchmark::State& state) {
    ThreadData& d = Data();
    Run(state, [&](size_t k) { LexoProbe(d.readOnly, d.keys[k]); });
}

void RoPerThread(benchmark::State& state) {
    ThreadData& d = Data();
    SafeHandle mine = d.perThread[static_cast<size_t>(state.thread_index()) % d.perThread.size()];
    Run(state, [&](size_t k) { LexoProbe(mine, d.keys[k]); });
}

void EditShared(benchmark::State& state) {
    ThreadData& d = Data();
    Run(state, [&](size_t k) { LexoProbe(d.editable, d.keys[k]); });
}

// A shared_mutex-guarded map: find and copy the value out, as a lookup that
// hands the caller its own result.
void LockedMap(benchmark::State& state) {
    ThreadData& d = Data();
    Run(state, [&](size_t k) {
        std::string copy;
        {
            std::shared_lock<std::shared_mutex> lock(d.mapMutex);
            auto it = d.map.find(d.keys[k]);
            copy = it->second;
        }
        benchmark::DoNotOptimize(copy.data());
    });
}

// The same without the lock: one thread's std::map find + copy.
void PlainMap(benchmark::State& state) {
    ThreadData& d = Data();
    Run(state, [&](size_t k) {
        auto it = d.map.find(d.keys[k]);
        std::string copy = it->second;
        benchmark::DoNotOptimize(copy.data());
    });
}

void Register(const char* name, void (*fn)(benchmark::State&), int threads) {
    benchmark::RegisterBenchmark(name, fn)->Arg(threads)->Threads(threads)->UseRealTime()->MinTime(0.3);
}

const bool kRegistered = [] {
    std::vector<int> counts = {1, 4, AllCores()};
    counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
    for (int t : counts) {
        Register("ThreadsRo/baseline", Floor, t);
        Register("ThreadsRo/lexo_shared", RoShared, t);
        Register("ThreadsRo/lexo_per_thread", RoPerThread, t);
        Register("ThreadsEdit/baseline", LockedMap, t);
        Register("ThreadsEdit/lexo_shared", EditShared, t);
    }
    Register("OneThreadEdit/baseline", PlainMap, 1);
    Register("OneThreadEdit/lexo_edit", EditShared, 1);
    return true;
}();

}  // namespace
