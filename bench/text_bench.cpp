// Text streams on the three lexicons against plain C++ doing the same
// lines: writing them into a std::string, reading them with std::getline,
// splitting and inserting into a std::map. Group/impl/set names, so the
// summary sets each lexo time against the baseline of the same set.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "text_support.h"
#include "word_gen.h"

namespace {

using BaselineMap = std::map<std::u16string, std::vector<std::string>>;

void Utf8(std::string& out, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        AppendUtf8(out, c);
    }
}

void Utf16(std::u16string& out, const char* s, size_t n) {
    out.clear();
    for (size_t i = 0; i < n;) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const size_t extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
        uint32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        for (size_t k = 1; k <= extra && i + k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += extra + 1;
        if (c >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
}

// The writer's quoting: quotes around text with a space, a backslash before
// every quote and backslash.
void Quoted(std::string& out, const char* text, size_t n) {
    bool space = false, escape = false;
    for (size_t i = 0; i < n; ++i) {
        space |= text[i] == ' ';
        escape |= text[i] == '"' || text[i] == '\\';
    }
    if (!space && !escape) {
        out.append(text, n);
        return;
    }
    if (space) out.push_back('"');
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '\\') out.push_back('\\');
        out.push_back(text[i]);
    }
    if (space) out.push_back('"');
}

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
    BaselineMap map;
    for (const BenchWord& w : set->words) map[w.key].push_back(w.value);
    const bool szz = set->representation == LEXO_REPR_SZZ_STRING;
    const std::string head = std::string("[Header]\r\n\r\n[SubHeader]\r\nContent = ") +
                             (szz ? "LEXO_CONTENT_BROAD_NARROWS" : "LEXO_CONTENT_ORTHOGRAPHIC") +
                             "\r\nRepresentation = " + (szz ? "LEXO_REPR_SZZ_STRING" : "LEXO_REPR_SZ_STRING") +
                             "\r\n\r\n[Data]\r\n";
    const size_t bytes = SetText(set).size();
    std::string key, out;
    out.reserve(bytes);
    for (auto _ : state) {
        out.clear();
        out.append(head);
        for (const auto& [wide, values] : map) {
            key.clear();
            Utf8(key, wide);
            for (const std::string& v : values) {
                Quoted(out, key.data(), key.size());
                out.push_back('\t');
                if (szz) {
                    // "//" before every string of the list.
                    for (size_t p = 0; p < v.size() && v[p] != '\0'; p += std::strlen(v.c_str() + p) + 1) {
                        out += "//";
                        out += v.c_str() + p;
                    }
                } else {
                    Quoted(out, v.c_str(), std::strlen(v.c_str()));
                }
                out += "\r\n";
            }
        }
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
        entries = 0;
        std::istringstream in(text);
        std::string line;
        std::u16string key;
        bool data = false;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!data) {
                data = line == "[Data]";
                continue;
            }
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            Utf16(key, line.data(), tab);
            // The same value the reader builds: for SZZ the "//" pieces, each
            // zero-terminated, and one more zero; for SZ the text and a zero.
            std::string value;
            if (szz) {
                for (size_t p = tab + 1; p + 2 <= line.size();) {
                    const size_t next = line.find("//", p + 2);
                    value.append(line, p + 2, (next == std::string::npos ? line.size() : next) - p - 2);
                    value.push_back('\0');
                    p = next == std::string::npos ? line.size() : next;
                }
            } else {
                value.assign(line, tab + 1);
            }
            value.push_back('\0');
            (*map)[key].push_back(std::move(value));
            ++entries;
        }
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
