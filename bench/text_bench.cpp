// Text streams against plain C++ doing the same lines: reading with
// std::getline into a std::map, writing the same lines into a std::string.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "word_gen.h"

namespace {

bool Failed(ResultCode rc) { return (rc & 0x80000000u) != 0; }

uint32_t AppendTo(void* out, const void* buffer, uint32_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), size);
    return 0;
}

struct Source {
    const std::string* text;
    size_t pos;
};

uint32_t ReadFrom(void* data, void* buffer, uint32_t* size) {
    Source* src = static_cast<Source*>(data);
    const size_t n = std::min<size_t>(*size, src->text->size() - src->pos);
    std::memcpy(buffer, src->text->data() + src->pos, n);
    src->pos += n;
    *size = uint32_t(n);
    return 0;
}

const std::string& Text(int64_t n) {
    static std::map<int64_t, std::string> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    SafeHandle dct = LexoBuild(BenchWords(size_t(n)));
    std::string text;
    Table()->DctWriteStream(dct, AppendTo, LEXO_TEXT_UTF8, &text);
    Table()->DctClose(dct);
    return cache.emplace(n, std::move(text)).first->second;
}

using BaselineMap = std::map<std::u16string, std::vector<std::string>>;

void TextWriteLexo(benchmark::State& state, int64_t n) {
    SafeHandle dct = LexoBuild(BenchWords(size_t(n)));
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        if (Failed(Table()->DctWriteStream(dct, AppendTo, LEXO_TEXT_UTF8, &out))) return state.SkipWithError("write");
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    Table()->DctClose(dct);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void TextWriteBaseline(benchmark::State& state, int64_t n) {
    BaselineMap map;
    for (const BenchWord& w : BenchWords(size_t(n))) map[w.key].push_back(w.value);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = "[Header]\r\n\r\n[SubHeader]\r\nContent = LEXO_CONTENT_BROAD_NARROWS\r\n"
                          "Representation = LEXO_REPR_SZZ_STRING\r\n\r\n[Data]\r\n";
        for (const auto& [key, values] : map) {
            for (const std::string& v : values) {
                for (char16_t c : key) out.push_back(char(c));
                out.push_back('\t');
                // SZZ: "//" before every string of the list.
                for (size_t p = 0; p < v.size() && v[p] != '\0'; p += std::strlen(v.c_str() + p) + 1) {
                    out += "//";
                    out += v.c_str() + p;
                }
                out += "\r\n";
            }
        }
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

void TextReadLexo(benchmark::State& state, int64_t n) {
    const std::string& text = Text(n);
    for (auto _ : state) {
        SafeHandle dct{};
        Table()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct);
        Source src{&text, 0};
        if (Failed(Table()->DctReadStream(dct, ReadFrom, LEXO_TEXT_UTF8, &src))) return state.SkipWithError("read");
        state.PauseTiming();
        Table()->DctClose(dct);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void TextReadBaseline(benchmark::State& state, int64_t n) {
    const std::string& text = Text(n);
    for (auto _ : state) {
        auto map = std::make_unique<BaselineMap>();
        std::istringstream in(text);
        std::string line;
        bool data = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!data) {
                data = line == "[Data]";
                continue;
            }
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            std::u16string key(line.begin(), line.begin() + long(tab));
            // The same value the reader builds: the "//" pieces, each
            // zero-terminated, and one more zero.
            std::string value;
            for (size_t p = tab + 1; p + 2 <= line.size();) {
                const size_t next = line.find("//", p + 2);
                value.append(line, p + 2, (next == std::string::npos ? line.size() : next) - p - 2);
                value.push_back('\0');
                p = next == std::string::npos ? line.size() : next;
            }
            value.push_back('\0');
            (*map)[key].push_back(std::move(value));
        }
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

const bool registered = [] {
    for (int64_t n : {int64_t(100000), int64_t(1000000)}) {
        const std::string s = std::to_string(n);
        benchmark::RegisterBenchmark(("TextWrite/baseline/" + s).c_str(), TextWriteBaseline, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextWrite/lexo/" + s).c_str(), TextWriteLexo, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextRead/baseline/" + s).c_str(), TextReadBaseline, n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("TextRead/lexo/" + s).c_str(), TextReadLexo, n)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
