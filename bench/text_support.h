// Text streams through host callbacks into and out of a std::string.
#ifndef LEXO_BENCH_TEXT_SUPPORT_H
#define LEXO_BENCH_TEXT_SUPPORT_H

#include <algorithm>
#include <cstring>
#include <string>

#include "bench_support.h"

inline uint32_t AppendTo(void* out, const void* buffer, uint32_t size) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(buffer), size);
    return 0;
}

struct TextSource {
    const std::string* text;
    size_t pos;
};

inline uint32_t ReadFrom(void* data, void* buffer, uint32_t* size) {
    TextSource* src = static_cast<TextSource*>(data);
    const size_t n = std::min<size_t>(*size, src->text->size() - src->pos);
    std::memcpy(buffer, src->text->data() + src->pos, n);
    src->pos += n;
    *size = uint32_t(n);
    return 0;
}

// The dictionary's UTF-8 text; empty when the writer fails.
inline std::string WriteText(SafeHandle dct) {
    std::string text;
    if (Failed(Table()->DctWriteStream(dct, AppendTo, LEXO_TEXT_UTF8, &text))) text.clear();
    return text;
}

// A new editable dictionary read from text; null when the reader fails.
inline SafeHandle ReadText(const std::string& text) {
    SafeHandle dct{};
    Table()->DctOpen(Instance(), nullptr, 0, nullptr, nullptr, &dct);
    TextSource src{&text, 0};
    if (Failed(Table()->DctReadStream(dct, ReadFrom, LEXO_TEXT_UTF8, &src))) {
        Table()->DctClose(dct);
        return SafeHandle{};
    }
    return dct;
}

// Times DctWriteStream of dct into a string reserved to the text's size
// (bytes), so that the string's growth is not measured; closes dct.
inline void TimeTextWrite(benchmark::State& state, SafeHandle dct, size_t bytes) {
    std::string out;
    out.reserve(bytes);
    for (auto _ : state) {
        out.clear();
        if (Failed(Table()->DctWriteStream(dct, AppendTo, LEXO_TEXT_UTF8, &out))) {
            state.SkipWithError("write failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    Table()->DctClose(dct);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

#endif
