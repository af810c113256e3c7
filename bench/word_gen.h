// Deterministic test vocabularies for the benchmarks: distinct lower-case
// words with a length distribution close to an English lexicon (mean about
// eight letters), each with a pronunciation-like SZZ value.
#ifndef LEXO_BENCH_WORD_GEN_H
#define LEXO_BENCH_WORD_GEN_H

#include <cstdint>
#include <string>
#include <vector>

struct BenchWord {
    std::u16string key;
    std::string value;  // SZZ: "//" pieces as zero-terminated strings and one more zero
};

// n distinct words, the same for the same n on every run.
const std::vector<BenchWord>& BenchWords(size_t n);

// The CMU pronouncing dictionary (Debian's pocketsphinx-en-us) as one entry
// per word, alternates as further entries of the same key; empty when the
// file is missing.
const std::vector<BenchWord>& BenchCmudict();

#endif
