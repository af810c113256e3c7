// Binary images: read-only open and lookup against the floor of the same
// layout (a sorted key pool binary-searched) and against LMDB, marisa-trie
// and tinycdb; the same lookups out of cache; image size against the text form.
// Writing and loading speed are measured at scale in scale_bench.cpp.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "word_gen.h"

#ifdef LEXO_BENCH_LMDB
#include <lmdb.h>
#endif
#ifdef LEXO_BENCH_MARISA
#include <marisa.h>
#endif
#ifdef LEXO_BENCH_CDB
#include <cdb.h>
#endif

namespace {

// Every benchmark here takes a size n, where 0 selects the CMUdict vocabulary and other values a
// synthetic one. Words supplies the vocabulary and Image turns it into a binary image once per
// size; the lexo runs open copies of that image, while the others build their own store from the
// same words. Stores are built before the timed loop, and lookups follow ProbeOrder, so the
// implementations meet the same keys in the same sequence. Register gives each function its sizes
// and the three-part name that the reporter splits.
const std::vector<BenchWord>& Words(int64_t n) { return n == 0 ? BenchCmudict() : BenchWords(size_t(n)); }
std::string SizeName(int64_t n) { return n == 0 ? "cmudict" : std::to_string(n); }

// One image per vocabulary, written once.
const std::vector<unsigned char>& Image(int64_t n) {
    // The benchmark runner may call a function several times while settling on an iteration count,
    // so the image is kept. Map nodes do not move, so a returned reference stays valid when other
    // sizes are added.
    static std::map<int64_t, std::vector<unsigned char>> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    SafeHandle dct = LexoBuild(Words(n));
    uint32_t size = 0;
    // With a null buffer the call only reports the size needed; the second call gets that size as
    // its capacity.
    Table()->DctWriteBinary(dct, nullptr, &size, 0);
    std::vector<unsigned char> image(size);
    // A failed write is cached as an empty image, which callers can test for.
    if (Failed(Table()->DctWriteBinary(dct, image.data(), &size, 0))) image.clear();
    Table()->DctClose(dct);
    return cache.emplace(n, std::move(image)).first->second;
}

// The floor: the keys as an image holds them, one pool of 16-bit keys and
// an offset table, binary-searched with a unit-by-unit comparison.
struct SortedArray {
    // Each key is followed by a zero unit: "ab" and "b" give a, b, 0, b, 0, with offsets 0 and 3.
    std::vector<char16_t> pool;
    // Start of each key in pool, counted in 16-bit units and not bytes, in key order.
    std::vector<uint32_t> offsets;

    explicit SortedArray(const std::vector<BenchWord>& words) {
        std::vector<std::u16string> keys;
        for (const BenchWord& w : words) keys.push_back(w.key);
        // Find relies on this order, which is by unsigned code unit, the same as Compare's.
        std::sort(keys.begin(), keys.end());
        // A word may occur more than once in a vocabulary; one slot per key is enough for a search
        // that returns only a position.
        keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
        for (const auto& k : keys) {
            offsets.push_back(uint32_t(pool.size()));
            pool.insert(pool.end(), k.begin(), k.end());
            pool.push_back(0);
        }
    }
    // Negative, zero or positive as a sorts before, equal to or after b. The terminator takes
    // part, so a prefix sorts first: "ab" against "abc" gives 0 - 99 = -99.
    static int Compare(const char16_t* a, const char16_t* b) {
        while (*a && *a == *b) ++a, ++b;
        return int(uint16_t(*a)) - int(uint16_t(*b));
    }
    // Returns the key's position in offsets, or -1. The bounds are signed because hi becomes -1
    // for an empty array or a key before the first one; an unsigned bound would wrap and keep the
    // loop going. Among a, c, e, the key b goes from mid 1 to mid 0, then lo passes hi and the
    // result is -1.
    int64_t Find(const char16_t* key) const {
        int64_t lo = 0, hi = int64_t(offsets.size()) - 1;
        while (lo <= hi) {
            const int64_t mid = (lo + hi) / 2;
            const int c = Compare(key, pool.data() + offsets[size_t(mid)]);
            if (c == 0) return mid;
            if (c > 0) lo = mid + 1;
            else hi = mid - 1;
        }
        return -1;
    }
};

// One byte per unit is valid UTF-8 only below 0x80, so a vocabulary with other characters would
// need a real conversion.
std::string Utf8Key(const std::u16string& k) {
    std::string s;
    for (char16_t c : k) s.push_back(char(c));  // benchmark vocabularies are ASCII
    return s;
}

void RoOpenClose(benchmark::State& state, int64_t n) {
    // A writable copy, made before the loop so that copying is not timed, and alive until the last
    // handle on it is closed.
    std::vector<unsigned char> image = Image(n);
    for (auto _ : state) {
        SafeHandle dct{};
        Table()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct);
        Table()->DctClose(dct);
    }
    state.counters["image_bytes"] = double(image.size());
}

void RoLookupLexo(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    std::vector<unsigned char> image = Image(n);
    SafeHandle dct{};
    if (Failed(Table()->DctOpen(Instance(), image.data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dct))) {
        // SkipWithError only marks the run, so the return is needed to keep the loop from using an
        // unopened handle. The reporter drops marked runs.
        state.SkipWithError("read-only open failed");
        return;
    }
    LookupLoop(state, dct, words);
    Table()->DctClose(dct);
}

void RoLookupEditable(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    // Same words and same loop as RoLookupLexo, but on the dictionary as built, which shows what
    // the image format itself costs or saves.
    SafeHandle dct = LexoBuild(words);
    LookupLoop(state, dct, words);
    Table()->DctClose(dct);
}

void RoLookupSorted(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    SortedArray array(words);
    const auto order = ProbeOrder(words.size());
    size_t i = 0;
    for (auto _ : state) {
        const BenchWord& w = words[order[i]];
        if (++i == order.size()) i = 0;
        // Only a position comes back: no entry is copied or freed as in LookupLoop, so ratios to
        // this baseline include that extra work.
        benchmark::DoNotOptimize(array.Find(w.key.c_str()));
    }
}

#ifdef LEXO_BENCH_LMDB
void RoLookupLmdb(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    // An array and not a literal, because mkdtemp writes the chosen name over the X's.
    char dir[] = "/tmp/lexo_bench_lmdb_XXXXXX";
    if (!mkdtemp(dir)) return state.SkipWithError("mkdtemp");
    MDB_env* env = nullptr;
    mdb_env_create(&env);
    // The upper limit on the database, 4 GiB; size_t keeps the shift from overflowing int.
    mdb_env_set_mapsize(env, size_t(4) << 30);
    if (mdb_env_open(env, dir, MDB_NOSYNC, 0664) != 0) return state.SkipWithError("mdb_env_open");
    MDB_txn* txn = nullptr;
    MDB_dbi dbi;
    mdb_txn_begin(env, nullptr, 0, &txn);
    // MDB_DUPSORT lets a repeated word keep several values, where a plain database would overwrite
    // the earlier one.
    mdb_dbi_open(txn, nullptr, MDB_DUPSORT, &dbi);
    std::vector<std::string> keys;
    for (const BenchWord& w : words) {
        keys.push_back(Utf8Key(w.key));
        // k points into the string just added, which a later push_back may move, so it is used
        // only within this pass; LMDB copies the data.
        MDB_val k{keys.back().size(), keys.back().data()};
        MDB_val v{w.value.size(), const_cast<char*>(w.value.data())};
        mdb_put(txn, dbi, &k, &v, 0);
    }
    mdb_txn_commit(txn);
    // One read transaction serves all the lookups, so its setup is not timed.
    mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    const auto order = ProbeOrder(words.size());
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        benchmark::DoNotOptimize(mdb_get(txn, dbi, &k, &v));
        // LMDB returns a pointer into its map, so no value is copied here.
        benchmark::DoNotOptimize(v.mv_data);
    }
    // The transaction has to end before its environment is closed, and the files are removed only
    // after that.
    mdb_txn_abort(txn);
    mdb_env_close(env);
    std::string cmd = std::string("rm -rf ") + dir;
    if (system(cmd.c_str()) != 0) state.SkipWithError("cleanup");
}
#endif

#ifdef LEXO_BENCH_MARISA
void RoLookupMarisa(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    marisa::Keyset keyset;
    std::vector<std::string> keys;
    for (const BenchWord& w : words) keys.push_back(Utf8Key(w.key));
    for (const std::string& k : keys) keyset.push_back(k.c_str(), k.size());
    marisa::Trie trie;
    trie.build(keyset);
    const auto order = ProbeOrder(words.size());
    marisa::Agent agent;
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        // The agent keeps a pointer to the query text, so the key must outlive the lookup; keys
        // holds it throughout.
        agent.set_query(key.c_str(), key.size());
        benchmark::DoNotOptimize(trie.lookup(agent));
        // The trie stores keys alone and yields an id, so this run has no value to fetch.
        benchmark::DoNotOptimize(agent.key().id());
    }
}
#endif

#ifdef LEXO_BENCH_CDB
void RoLookupCdb(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    char path[] = "/tmp/lexo_bench_cdb_XXXXXX";
    // mkstemp opens the file for reading and writing, so the one descriptor serves both to build
    // the database and to query it.
    int fd = mkstemp(path);
    if (fd < 0) return state.SkipWithError("mkstemp");
    struct cdb_make maker;
    cdb_make_start(&maker, fd);
    std::vector<std::string> keys;
    for (const BenchWord& w : words) {
        keys.push_back(Utf8Key(w.key));
        cdb_make_add(&maker, keys.back().data(), unsigned(keys.back().size()), w.value.data(), unsigned(w.value.size()));
    }
    // Writes the hash tables that lookups need, so it has to come before cdb_init.
    cdb_make_finish(&maker);
    struct cdb db;
    cdb_init(&db, fd);
    const auto order = ProbeOrder(words.size());
    size_t i = 0;
    for (auto _ : state) {
        const std::string& key = keys[order[i]];
        if (++i == order.size()) i = 0;
        benchmark::DoNotOptimize(cdb_find(&db, key.data(), unsigned(key.size())));
        // This is the value's position in the file; the value itself is not read.
        benchmark::DoNotOptimize(cdb_datapos(&db));
    }
    // Releases the mapping but leaves the descriptor open, hence the separate close.
    cdb_free(&db);
    close(fd);
    unlink(path);
}
#endif

// Out of cache: enough copies of the image (or the array) to exceed the
// last-level cache several times, each lookup on the next copy.
constexpr size_t kColdBytes = size_t(512) << 20;

void RoLookupLexoCold(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    const auto& image = Image(n);
    // An empty image would make the division below divide by zero.
    if (image.empty()) return state.SkipWithError("no image");
    // A 2 MiB image gives 256 copies; one above 256 MiB still gets two, so that successive lookups
    // change copy.
    const size_t copies = std::max<size_t>(2, kColdBytes / image.size());
    // Filled to its final size before any open, because the handles read these buffers in place
    // and must be closed before they go.
    std::vector<std::vector<unsigned char>> images(copies, image);
    std::vector<SafeHandle> dcts(copies);
    for (size_t c = 0; c < copies; ++c)
        Table()->DctOpen(Instance(), images[c].data(), LEXO_OPEN_READONLY, nullptr, nullptr, &dcts[c]);
    const auto order = ProbeOrder(words.size());
    size_t i = 0, c = 0;
    for (auto _ : state) {
        const BenchWord& w = words[order[i]];
        if (++i == order.size()) i = 0;
        // The copy changes on every lookup, so a given copy comes round again only after all the
        // others have been used.
        if (++c == copies) c = 0;
        DctEntry* entries = nullptr;
        uint32_t count = 0;
        Table()->DctLookup(dcts[c], Key(w), nullptr, &entries, &count);
        benchmark::DoNotOptimize(entries);
        Table()->DctFreeData(dcts[c], entries, count);
    }
    for (SafeHandle d : dcts) Table()->DctClose(d);
}

void RoLookupSortedCold(benchmark::State& state, int64_t n) {
    const auto& words = Words(n);
    SortedArray one(words);
    // Two bytes per pool unit and four per offset. At 100000 keys averaging 9 units with the
    // terminator that is 2200000 bytes, or 244 copies.
    const size_t bytes = one.pool.size() * 2 + one.offsets.size() * 4;
    const size_t copies = std::max<size_t>(2, kColdBytes / bytes);
    std::vector<SortedArray> arrays(copies, one);
    const auto order = ProbeOrder(words.size());
    size_t i = 0, c = 0;
    for (auto _ : state) {
        const BenchWord& w = words[order[i]];
        if (++i == order.size()) i = 0;
        if (++c == copies) c = 0;
        benchmark::DoNotOptimize(arrays[c].Find(w.key.c_str()));
    }
}

// Stream callback that adds up the piece sizes and discards the data. The total is 64-bit, so a
// text over 4 GiB does not wrap.
uint32_t CountBytes(void* total, const void*, uint32_t size) {
    *static_cast<uint64_t*>(total) += size;
    return 0;
}

// Image size as a fraction of the UTF-8 text form of the same dictionary.
void ImageVsText(benchmark::State& state, int64_t n) {
    SafeHandle dct = LexoBuild(Words(n));
    uint64_t text = 0;
    uint32_t image = 0;
    for (auto _ : state) {
        // CountBytes adds to what is there, so without this reset the text would grow with every
        // iteration.
        text = 0;
        Table()->DctWriteStream(dct, CountBytes, LEXO_TEXT_UTF8, &text);
        Table()->DctWriteBinary(dct, nullptr, &image, 0);
    }
    Table()->DctClose(dct);
    // An image of 3000000 bytes for a text of 2000000 gives 1.5; an empty text gives 0 instead of
    // a division by zero.
    state.counters["image_per_text"] = text ? double(image) / double(text) : 0;
    state.counters["image_bytes"] = double(image);
    state.counters["text_bytes"] = double(text);
}

void Register(const char* group, const char* impl, void (*fn)(benchmark::State&, int64_t), bool millis = false) {
    for (int64_t n : {int64_t(10000), int64_t(100000), int64_t(1000000), int64_t(0)}) {
        const std::string name = std::string(group) + "/" + impl + "/" + SizeName(n);
        // The size is bound as an argument of fn and not as an Arg, so the name ends with
        // SizeName's text and state.range(0) is not available.
        auto* b = benchmark::RegisterBenchmark(name.c_str(), fn, n);
        if (millis) b->Unit(benchmark::kMillisecond);
    }
}

const bool registered = [] {
    // No baseline is registered for this group or for ImageVsText, so the reporter prints their
    // figures without a ratio.
    Register("RoOpenClose", "lexo", RoOpenClose);
    Register("RoLookup", "baseline", RoLookupSorted);
    Register("RoLookup", "lexo", RoLookupLexo);
    Register("RoLookup", "editable", RoLookupEditable);
#ifdef LEXO_BENCH_LMDB
    Register("RoLookup", "lmdb", RoLookupLmdb);
#endif
#ifdef LEXO_BENCH_MARISA
    Register("RoLookup", "marisa", RoLookupMarisa);
#endif
#ifdef LEXO_BENCH_CDB
    Register("RoLookup", "cdb", RoLookupCdb);
#endif
    // The cold runs form a group with a baseline of its own, so cold times are never divided by
    // warm ones.
    Register("RoLookupCold", "baseline", RoLookupSortedCold);
    Register("RoLookupCold", "lexo", RoLookupLexoCold);
    Register("ImageVsText", "lexo", ImageVsText, true);
    return true;
}();

}  // namespace
