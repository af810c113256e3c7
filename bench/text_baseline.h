// Plain C++ doing the text streams' lines: a std::map of each key's values
// written into a std::string in the writer's format, and a text read back
// with std::getline, split at the tab and inserted into such a map.
#ifndef LEXO_BENCH_TEXT_BASELINE_H
#define LEXO_BENCH_TEXT_BASELINE_H

#include <lexo/lexo.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "word_gen.h"

using BaselineMap = std::map<std::u16string, std::vector<std::string>>;

inline void BaselineUtf8(std::string& out, const std::u16string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
        AppendUtf8(out, c);
    }
}

inline void BaselineUtf16(std::u16string& out, const char* s, size_t n) {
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
inline void BaselineQuoted(std::string& out, const char* text, size_t n) {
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

// The map of a vocabulary's values, key by key.
inline BaselineMap BaselineMapOf(const std::vector<BenchWord>& words) {
    BaselineMap map;
    for (const BenchWord& w : words) map[w.key].push_back(w.value);
    return map;
}

// The head the writer puts before the lines of one sub-dictionary: szz
// for a pronunciation one (SZZ lists), else an orthographic one (SZ text).
inline std::string BaselineTextHead(bool szz) {
    return std::string("[Header]\r\n\r\n[SubHeader]\r\nContent = ") +
           (szz ? "LEXO_CONTENT_BROAD_NARROWS" : "LEXO_CONTENT_ORTHOGRAPHIC") +
           "\r\nRepresentation = " + (szz ? "LEXO_REPR_SZZ_STRING" : "LEXO_REPR_SZ_STRING") + "\r\n\r\n[Data]\r\n";
}

// Replaces out with head and one line per value, in key order.
inline void BaselineWriteText(std::string& out, const std::string& head, const BaselineMap& map, bool szz) {
    std::string key;
    out.clear();
    out.append(head);
    for (const auto& [wide, values] : map) {
        key.clear();
        BaselineUtf8(key, wide);
        for (const std::string& v : values) {
            BaselineQuoted(out, key.data(), key.size());
            out.push_back('\t');
            if (szz) {
                // "//" before every string of the list.
                for (size_t p = 0; p < v.size() && v[p] != '\0'; p += std::strlen(v.c_str() + p) + 1) {
                    out += "//";
                    out += v.c_str() + p;
                }
            } else {
                BaselineQuoted(out, v.c_str(), std::strlen(v.c_str()));
            }
            out += "\r\n";
        }
    }
}

// Adds the lines after [Data] to map; returns the number of entries read.
inline size_t BaselineReadText(const std::string& text, bool szz, BaselineMap& map) {
    size_t entries = 0;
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
        BaselineUtf16(key, line.data(), tab);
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
        map[key].push_back(std::move(value));
        ++entries;
    }
    return entries;
}

#endif
