#include "word_gen.h"

#include <fstream>
#include <map>
#include <sstream>
#include <random>
#include <unordered_set>

namespace {

std::vector<BenchWord> Generate(size_t n) {
    std::mt19937_64 rng(0x1E0D1C7u + n);
    // Lengths 2..16, weighted towards 6..10 letters.
    std::discrete_distribution<int> length({0, 0, 2, 5, 9, 12, 14, 14, 13, 11, 8, 6, 4, 3, 2, 1, 1});
    std::discrete_distribution<int> letter({8.2, 1.5, 2.8, 4.3, 12.7, 2.2, 2.0, 6.1, 7.0, 0.2, 0.8, 4.0, 2.4,
                                            6.7, 7.5, 1.9, 0.1, 6.0, 6.3, 9.1, 2.8, 1.0, 2.4, 0.2, 2.0, 0.1});
    std::unordered_set<std::u16string> seen;
    seen.reserve(n * 2);
    std::vector<BenchWord> words;
    words.reserve(n);
    while (words.size() < n) {
        std::u16string key;
        const int len = length(rng);
        for (int i = 0; i < len; ++i) key.push_back(char16_t(u'a' + letter(rng)));
        if (!seen.insert(key).second) continue;
        BenchWord w;
        w.key = key;
        // One phone per letter, roughly: "// h e l o" style, SZZ-terminated.
        w.value = "//";
        for (char16_t c : key) {
            w.value.push_back(char(c));
            w.value.push_back(' ');
        }
        w.value.back() = '\0';
        w.value.push_back('\0');
        words.push_back(std::move(w));
    }
    return words;
}

}  // namespace

const std::vector<BenchWord>& BenchWords(size_t n) {
    static std::map<size_t, std::vector<BenchWord>> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, Generate(n)).first;
    return it->second;
}

const std::vector<BenchWord>& BenchCmudict() {
    static const std::vector<BenchWord> words = [] {
        std::vector<BenchWord> out;
#ifdef LEXO_BENCH_CMUDICT
        std::ifstream in(LEXO_BENCH_CMUDICT);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string word, phone;
            if (!(fields >> word)) continue;
            const size_t paren = word.find('(');
            if (paren != std::string::npos && paren > 0) word.resize(paren);
            BenchWord w;
            for (unsigned char c : word) w.key.push_back(char16_t(c));
            w.value = "//";
            bool first = true;
            while (fields >> phone) {
                if (!first) w.value.push_back(' ');
                w.value += phone;
                first = false;
            }
            w.value.push_back('\0');
            w.value.push_back('\0');
            out.push_back(std::move(w));
        }
#endif
        return out;
    }();
    return words;
}
