// Vocabularies for the benchmarks: deterministic synthetic words of any
// count, and three real lexicons read from Debian's data packages (with a
// synthetic stand-in of the same shape when a package is not installed).
#ifndef LEXO_BENCH_WORD_GEN_H
#define LEXO_BENCH_WORD_GEN_H

#include <cstdint>
#include <string>
#include <vector>

struct BenchWord {
    std::u16string key;
    std::string value;  // the entry's data, terminated as its representation requires
};

// n distinct lower-case ASCII words, mean length about eight letters, each
// with a pronunciation-like SZZ value; the same for the same n on every run.
const std::vector<BenchWord>& BenchWords(size_t n);

// The same words in key order (code-unit order, as the dictionary sorts).
const std::vector<BenchWord>& BenchWordsSorted(size_t n);

// A real lexicon: every word is one entry of the set's content type and
// representation; a key may repeat (further entries of the same key).
struct BenchSet {
    const char* name;     // "cmudict", "french", "japanese"
    uint32_t content;     // LEXO_CONTENT_*
    uint32_t representation;
    bool real;            // false: the synthetic stand-in
    std::string source;   // the file read, or why the stand-in is used
    std::vector<BenchWord> words;
};

// cmudict:  CMU pronouncing dictionary (pocketsphinx-en-us), word -> SZZ
//           pronunciation, alternates as further entries of the same key.
// french:   French word list (wfrench), word -> ORTHOGRAPHIC/SZ value of the
//           word itself in UTF-8, the spelling a speller sub-dictionary holds.
// japanese: SKK dictionary (skkdic), inverted: each kanji word -> SZZ list
//           of its kana readings in UTF-8.
// Paths come from LEXO_BENCH_CMUDICT, LEXO_BENCH_FRENCH, LEXO_BENCH_SKK in
// the environment, else from the build's defaults; LEXO_BENCH_SYNTHETIC=1
// forces the stand-ins.
// Appends the standard UTF-8 form of c.
void AppendUtf8(std::string& out, char32_t c);

const BenchSet& BenchLexicon(const std::string& name);
const std::vector<std::string>& BenchLexiconNames();

// Kept for the image benchmarks: the CMU set's words.
inline const std::vector<BenchWord>& BenchCmudict() { return BenchLexicon("cmudict").words; }

#endif
