/*
 * Builds the key/value word sets the benchmarks run on, from installed word lists or from seeded
 * random generators. BenchLexicon loads a set on first request: Load picks a reader by name, and
 * when the reader returns false or synthetic data is forced, a generator fills the still empty
 * vector instead. Keys are UTF-16 and values are UTF-8 with their terminating zeros stored inside
 * the string, one for SZ and two at the end for SZZ. BenchWords and BenchWordsSorted serve purely
 * synthetic words of a given count. Results sit in function-local caches for the life of the
 * process, so callers may keep the returned references.
 */
#include "word_gen.h"

#include <lexo/lexo.h>
#include <iconv.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace {

// The seed depends on n, so one count repeats the same words from run to run, while a smaller
// count is not a prefix of a larger one.
std::vector<BenchWord> Generate(size_t n) {
    std::mt19937_64 rng(0x1E0D1C7u + n);
    // Lengths 2..16, weighted towards 6..10 letters.
    std::discrete_distribution<int> length({0, 0, 2, 5, 9, 12, 14, 14, 13, 11, 8, 6, 4, 3, 2, 1, 1});
    // One weight per letter, a to z; the index drawn is added to 'a' below.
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
        // A repeated key is drawn again, so the result holds exactly n distinct keys.
        if (!seen.insert(key).second) continue;
        BenchWord w;
        w.key = key;
        // One phone per letter, roughly: "// h e l o" style, SZZ-terminated.
        w.value = "//";
        for (char16_t c : key) {
            w.value.push_back(char(c));
            w.value.push_back(' ');
        }
        // The space after the last letter becomes the string's terminator and the next zero ends
        // the list: "helo" gives "//h e l o" and two zeros. This needs a non-empty key, which the
        // minimum length of 2 provides.
        w.value.back() = '\0';
        w.value.push_back('\0');
        words.push_back(std::move(w));
    }
    return words;
}


// Well-formed UTF-8 (the packages' files are) to UTF-16; false on a bad byte.
bool Utf16(const std::string& s, std::u16string& out) {
    out.clear();
    for (size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // A byte 0x80 to 0xBF cannot start a character and gets -1. The next line also refuses a
        // sequence cut off by the end of s, which keeps the loop over k inside the string. On
        // false, out still holds what was decoded before that point.
        int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
        if (extra < 0 || s.size() - i <= size_t(extra)) return false;
        char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
        // Each following byte adds six bits: E3 81 82 starts as 3, becomes 0xC1, then 0x3042.
        // Their top bits are masked off unchecked, hence the need for well-formed input.
        for (int k = 1; k <= extra; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            // Beyond 16 bits the character becomes a surrogate pair: 0x2000B leaves 0x1000B,
            // giving 0xD840 and 0xDC0B.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return true;
}

// A variable that is set but empty counts as unset.
std::string Path(const char* env, const char* builtIn) {
    const char* p = std::getenv(env);
    return p && *p ? std::string(p) : std::string(builtIn);
}

// Unset, empty and "0" mean off; other text, even "false", turns it on.
bool ForceSynthetic() {
    const char* p = std::getenv("LEXO_BENCH_SYNTHETIC");
    return p && *p && std::string(p) != "0";
}

#ifndef LEXO_BENCH_CMUDICT
#define LEXO_BENCH_CMUDICT "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict"
#endif
#ifndef LEXO_BENCH_FRENCH
#define LEXO_BENCH_FRENCH "/usr/share/dict/french"
#endif
#ifndef LEXO_BENCH_SKK
#define LEXO_BENCH_SKK "/usr/share/skk/SKK-JISYO.L"
#endif

// Sizes of the real sets, which the stand-ins copy.
constexpr size_t kCmuEntries = 134723, kCmuKeys = 125945;
constexpr size_t kFrenchWords = 346205;
constexpr size_t kJapaneseKeys = 166869;

// False means the file did not open or gave no entry. In both cases out is left as empty as it
// came, which the generators rely on.
bool ReadCmudict(const std::string& path, std::vector<BenchWord>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string word, phone;
        if (!(fields >> word)) continue;
        const size_t paren = word.find('(');
        // Alternative pronunciations are marked like "read(2)"; cutting at the parenthesis gives
        // them the same key as "read". A word that begins with a parenthesis is kept whole.
        if (paren != std::string::npos && paren > 0) word.resize(paren);
        BenchWord w;
        if (!Utf16(word, w.key)) continue;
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
    return !out.empty();
}

// The stand-in: the synthetic words, about one key in fifteen given a
// second pronunciation as the CMU set has.
void SyntheticCmudict(std::vector<BenchWord>& out) {
    const auto& words = BenchWords(kCmuKeys);
    // Integer division gives 125945 / 8778 = 14, so 8997 keys get an alternative and the set has
    // 134942 entries, close to kCmuEntries.
    const size_t every = kCmuKeys / (kCmuEntries - kCmuKeys);
    for (size_t i = 0; i < words.size(); ++i) {
        out.push_back(words[i]);
        if (i % every == 0) {
            BenchWord alt = words[i];
            // Position 2 is just behind the "//", so "//h e l o" becomes "//ax h e l o" with its
            // terminators untouched.
            alt.value.insert(2, "ax ");
            out.push_back(std::move(alt));
        }
    }
}

bool ReadFrench(const std::string& path, std::vector<BenchWord>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        BenchWord w;
        if (!Utf16(line, w.key)) continue;
        w.value = line;
        // A single zero, since this set is declared as SZ, not SZZ.
        w.value.push_back('\0');
        out.push_back(std::move(w));
    }
    return !out.empty();
}

// Lower-case words of French length, one letter in about twenty accented.
void SyntheticFrench(std::vector<BenchWord>& out) {
    std::mt19937_64 rng(0xF4E4C8u);
    std::discrete_distribution<int> length({0, 1, 2, 4, 7, 10, 12, 13, 13, 12, 10, 8, 6, 4, 3, 2, 1, 1});
    static const char32_t accented[] = {U'é', U'è', U'à', U'ê', U'ç', U'ô', U'î', U'û', U'ë', U'ï', U'â', U'ù'};
    std::unordered_set<std::u16string> seen;
    while (out.size() < kFrenchWords) {
        const int len = length(rng);
        std::string word;
        for (int i = 0; i < len; ++i) {
            const uint64_t r = rng();
            // One draw serves two choices: the remainder by 20 decides on an accent, the quotient
            // picks the letter. 60 gives accented[3], 47 gives 'c'.
            if (r % 20 == 0) AppendUtf8(word, accented[(r / 20) % 12]);
            else word.push_back(char('a' + (r / 20) % 26));
        }
        BenchWord w;
        Utf16(word, w.key);
        if (!seen.insert(w.key).second) continue;
        w.value = word;
        w.value.push_back('\0');
        out.push_back(std::move(w));
    }
    // The word list comes sorted; so does its stand-in.
    std::sort(out.begin(), out.end(), [](const BenchWord& a, const BenchWord& b) { return a.key < b.key; });
}

// Hiragana and the long vowel mark; katakana letters do not pass.
bool IsKana(char16_t c) { return (c >= 0x3041 && c <= 0x309F) || c == 0x30FC; }
// Tests a single UTF-16 unit, so surrogate halves, and with them ideographs beyond 0xFFFF, do not
// count.
bool IsKanji(char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// SKK lines read "reading /candidate/candidate;note/". Only readings all in
// kana (no okurigana marker) are kept, and only candidates holding a kanji;
// keys keep the order in which they first appear, which is not key order.
bool ReadSkk(const std::string& path, std::vector<BenchWord>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    iconv_t cd = iconv_open("UTF-8", "EUC-JISX0213");
    if (cd == iconv_t(-1)) return false;
    // Kana and common kanji grow from two bytes to three, so twice the input leaves room. Should
    // the output still run out, iconv returns -1 and the file is refused.
    std::string text(raw.size() * 2 + 16, '\0');
    char* src = raw.data();
    size_t srcLeft = raw.size();
    char* dst = text.data();
    size_t dstLeft = text.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == size_t(-1)) return false;
    // iconv lowered dstLeft as it wrote; what remains is the unused tail.
    text.resize(text.size() - dstLeft);

    // Turns the dictionary round: SKK lists candidates under a reading, the set needs readings
    // under a candidate. index maps a candidate to its position in keys, not its address, because
    // keys reallocates as it grows.
    std::unordered_map<std::u16string, size_t> index;
    std::vector<std::pair<std::u16string, std::vector<std::string>>> keys;
    std::istringstream lines(text);
    std::string line;
    std::u16string reading16, candidate16;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ';') continue;
        const size_t sp = line.find(" /");
        if (sp == std::string::npos || sp == 0) continue;
        const std::string reading = line.substr(0, sp);
        if (!Utf16(reading, reading16) || !std::all_of(reading16.begin(), reading16.end(), IsKana)) continue;
        size_t p = sp + 2;
        while (p < line.size()) {
            size_t end = line.find('/', p);
            if (end == std::string::npos) end = line.size();
            std::string candidate = line.substr(p, end - p);
            // Steps over the slash. Without a closing slash, p ends one past the line and the loop
            // stops.
            p = end + 1;
            const size_t note = candidate.find(';');
            if (note != std::string::npos) candidate.resize(note);
            if (candidate.empty() || !Utf16(candidate, candidate16)) continue;
            if (!std::any_of(candidate16.begin(), candidate16.end(), IsKanji)) continue;
            // keys.size() is stored only for a new candidate, and is then the position that the
            // push_back below fills.
            auto [it, fresh] = index.emplace(candidate16, keys.size());
            if (fresh) keys.push_back({candidate16, {}});
            auto& readings = keys[it->second].second;
            if (std::find(readings.begin(), readings.end(), reading) == readings.end()) readings.push_back(reading);
        }
    }
    for (auto& [key, readings] : keys) {
        BenchWord w;
        w.key = std::move(key);
        for (const std::string& r : readings) {
            w.value += r;
            w.value.push_back('\0');
        }
        // Each reading already has its own zero; this one closes the list. These values carry no
        // "//" prefix, unlike the CMU ones.
        w.value.push_back('\0');
        out.push_back(std::move(w));
    }
    return !out.empty();
}

// Keys of one to six ideographs, each with one kana reading (sometimes two)
// of about two kana per ideograph; random order, as the SKK set comes.
void SyntheticJapanese(std::vector<BenchWord>& out) {
    std::mt19937_64 rng(0x7A9A7u);
    std::discrete_distribution<int> length({0, 10, 45, 25, 13, 5, 2});
    std::unordered_set<std::u16string> seen;
    while (out.size() < kJapaneseKeys) {
        const int len = length(rng);
        BenchWord w;
        // 0x5200 values from 0x4E00 reach exactly 0x9FFF, the range IsKanji accepts.
        for (int i = 0; i < len; ++i) w.key.push_back(char16_t(0x4E00 + rng() % 0x5200));
        if (!seen.insert(w.key).second) continue;
        const int readings = rng() % 12 == 0 ? 2 : 1;
        for (int r = 0; r < readings; ++r) {
            // Gives len + 1 to 2 * len + 1 kana, so 3 to 5 for two ideographs.
            const int kana = len + int(rng() % uint64_t(len + 1)) + 1;
            for (int k = 0; k < kana; ++k) AppendUtf8(w.value, char32_t(0x3041 + rng() % 83));
            w.value.push_back('\0');
        }
        w.value.push_back('\0');
        out.push_back(std::move(w));
    }
}

// A name other than "cmudict" or "french" yields the Japanese set.
BenchSet Load(const std::string& name) {
    BenchSet set{};
    bool ok = false;
    std::string path;
    if (name == "cmudict") {
        set.name = "cmudict";
        set.content = LEXO_CONTENT_BROAD_NARROWS;
        set.representation = LEXO_REPR_SZZ_STRING;
        path = Path("LEXO_BENCH_CMUDICT", LEXO_BENCH_CMUDICT);
        ok = !ForceSynthetic() && ReadCmudict(path, set.words);
        if (!ok) SyntheticCmudict(set.words);
    } else if (name == "french") {
        set.name = "french";
        set.content = LEXO_CONTENT_ORTHOGRAPHIC;
        set.representation = LEXO_REPR_SZ_STRING;
        path = Path("LEXO_BENCH_FRENCH", LEXO_BENCH_FRENCH);
        ok = !ForceSynthetic() && ReadFrench(path, set.words);
        if (!ok) SyntheticFrench(set.words);
    } else {
        set.name = "japanese";
        set.content = LEXO_CONTENT_BROAD_NARROWS;
        set.representation = LEXO_REPR_SZZ_STRING;
        path = Path("LEXO_BENCH_SKK", LEXO_BENCH_SKK);
        ok = !ForceSynthetic() && ReadSkk(path, set.words);
        if (!ok) SyntheticJapanese(set.words);
    }
    set.real = ok;
    set.source = (ok ? path : "synthetic (" + path + " not read)") + ", " + std::to_string(set.words.size()) + " entries";
    return set;
}

}  // namespace

// Expects a whole code point, so surrogate pairs must be joined first. 0xE9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// Map nodes do not move, so earlier references survive when another size is added. There is no
// lock, so calls must not overlap.
const std::vector<BenchWord>& BenchWords(size_t n) {
    static std::map<size_t, std::vector<BenchWord>> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, Generate(n)).first;
    return it->second;
}

const std::vector<BenchWord>& BenchWordsSorted(size_t n) {
    static std::map<size_t, std::vector<BenchWord>> cache;
    auto it = cache.find(n);
    if (it == cache.end()) {
        // Sorts a copy, leaving the cached list in generation order.
        std::vector<BenchWord> words = BenchWords(n);
        std::sort(words.begin(), words.end(), [](const BenchWord& a, const BenchWord& b) { return a.key < b.key; });
        it = cache.emplace(n, std::move(words)).first;
    }
    return it->second;
}

// text_bench.cpp calls this while static objects are being initialized; a local static is built on
// first use, whatever the order between files.
const std::vector<std::string>& BenchLexiconNames() {
    static const std::vector<std::string> names{"cmudict", "french", "japanese"};
    return names;
}

// The benchmarks register the address of the returned set, so entries must stay in the cache.
const BenchSet& BenchLexicon(const std::string& name) {
    static std::map<std::string, BenchSet> cache;
    auto it = cache.find(name);
    if (it == cache.end()) it = cache.emplace(name, Load(name)).first;
    return it->second;
}
