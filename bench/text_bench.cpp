// Text streams on the three lexicons against plain C++ doing the same
// lines: writing them into a std::string, reading them with std::getline,
// splitting and inserting into a std::map. Group/impl/set names, so the
// summary sets each lexo time against the baseline of the same set.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "text_baseline.h"
#include "text_support.h"
#include "word_gen.h"

namespace {

const std::string& SetText(const BenchSet* set) {
    static std::map<std::string, std::string> cache;
    auto it = cache.find(set->name);
    if (it == cache.end()) {
        SafeHandle dct = LexoBuild(*set);
        it = cache.emplace(set->name, WriteText(dct)).first;
        Table()->DctClose(dct);
    }
    return it->second;
}

// Both writers write into a string reserved to the text's size, so that
// neither pays for the string's growth.
void TextWriteLexo(benchmark::State& state, const BenchSet* set) {
    SafeHandle dct = LexoBuild(*set);
    state.SetLabel(set->source);
    TimeTextWrite(state, dct, SetText(set).size());
}

void TextWriteBaseline(benchmark::State& state, const BenchSet* set) {
    const BaselineMap map = BaselineMapOf(set->words);
    const bool szz = set->representation == LEXO_REPR_SZZ_STRING;
    const std::string head = BaselineTextHead(szz);
    const size_t bytes = SetText(set).size();
    std::string out;
    out.reserve(bytes);
    for (auto _ : state) {
        BaselineWriteText(out, head, map, szz);
        benchmark::DoNotOptimize(out.data());
    }
    // The baseline must do the same work: its text is the writer's.
    if (out != SetText(set)) return state.SkipWithError("baseline text differs from the writer's");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void TextReadLexo(benchmark::State& state, const BenchSet* set) {
    const std::string& text = SetText(set);
    for (auto _ : state) {
        SafeHandle dct = ReadText(text);
        if (!dct.Pointer) return state.SkipWithError("read");
        state.PauseTiming();
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    state.SetLabel(set->source);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void TextReadBaseline(benchmark::State& state, const BenchSet* set) {
    const std::string& text = SetText(set);
    const bool szz = set->representation == LEXO_REPR_SZZ_STRING;
    size_t entries = 0;
    for (auto _ : state) {
        auto map = std::make_unique<BaselineMap>();
        entries = BaselineReadText(text, szz, *map);
        benchmark::DoNotOptimize(map.get());
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    if (entries != set->words.size()) return state.SkipWithError("baseline read a different number of entries");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const bool registered = [] {
    for (const std::string& name : BenchLexiconNames()) {
        const BenchSet* set = &BenchLexicon(name);
        benchmark::RegisterBenchmark(("TextWrite/baseline/" + name).c_str(), TextWriteBaseline, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextWrite/lexo/" + name).c_str(), TextWriteLexo, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextRead/baseline/" + name).c_str(), TextReadBaseline, set)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextRead/lexo/" + name).c_str(), TextReadLexo, set)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
