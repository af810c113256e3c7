// Test support for binary images: building editable dictionaries through
// the table, writing them out as exact-size byte vectors, and laying down
// image bytes by hand.
#ifndef LEXO_TESTS_SUPPORT_BINARY_IMAGE_H
#define LEXO_TESTS_SUPPORT_BINARY_IMAGE_H

#include <gtest/gtest.h>
#include <lexo/lexo.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/instance.h"

using Bytes = std::vector<unsigned char>;

inline Bytes Str(const std::string& s, bool terminated = true) {
    Bytes b(s.begin(), s.end());
    if (terminated) b.push_back(0);
    return b;
}

inline Bytes WideBytes(const std::u16string& s) {
    Bytes b((s.size() + 1) * 2);
    memcpy(b.data(), s.c_str(), b.size());
    return b;
}

// One entry descriptor over data that the caller keeps alive.
inline DctEntry MakeEntry(uint32_t content, uint32_t representation, const Bytes& data, int32_t pos = 0,
                          const char* language = nullptr, const unsigned char* model = nullptr,
                          const char* engine = nullptr) {
    DctEntry e{};
    e.Content = content;
    e.Representation = representation;
    e.Pos = pos;
    e.Language = language;
    e.Model = model;
    e.Engine = engine;
    e.Data = data.data();
    e.DataSize = static_cast<uint32_t>(data.size());
    return e;
}

inline SafeHandle OpenEmpty(HostInstance inst) {
    SafeHandle dct{};
    EXPECT_TRUE(Succeeded(Table()->DctOpen(inst, nullptr, 0, nullptr, nullptr, &dct)));
    return dct;
}

inline void Add(SafeHandle dct, const std::u16string& key, const DctEntry& e) {
    ASSERT_TRUE(Succeeded(Table()->DctAdd(dct, W(key), &e, 1)));
}

inline void SetInfo(SafeHandle dct, const char16_t* name, const char16_t* description, const char16_t* extra) {
    DctInfo info{};
    info.Name = name;
    info.Description = description;
    info.ExtraInfo = extra;
    ASSERT_TRUE(Succeeded(Table()->DctSetInfo(dct, &info)));
}

// Measures, then writes into a buffer of exactly the measured size.
inline Bytes WriteImage(SafeHandle dct, uint32_t flags = 0) {
    uint32_t size = 0;
    ResultCode rc = Table()->DctWriteBinary(dct, nullptr, &size, flags);
    EXPECT_TRUE(Succeeded(rc)) << std::hex << rc;
    if (Failed(rc)) return {};
    Bytes image(size);
    uint32_t written = size;
    rc = Table()->DctWriteBinary(dct, image.data(), &written, flags);
    EXPECT_TRUE(Succeeded(rc)) << std::hex << rc;
    EXPECT_EQ(written, size);
    return image;
}

// A heap block of exactly n bytes (malloc, so AddressSanitizer sees every
// byte past it), holding a copy of the given bytes.
class ExactBlock {
public:
    ExactBlock(const unsigned char* p, size_t n) : size_(n), p_(static_cast<unsigned char*>(malloc(n == 0 ? 1 : n))) {
        if (n) memcpy(p_, p, n);
    }
    explicit ExactBlock(const Bytes& b) : ExactBlock(b.data(), b.size()) {}
    ~ExactBlock() { free(p_); }
    ExactBlock(const ExactBlock&) = delete;
    ExactBlock& operator=(const ExactBlock&) = delete;
    unsigned char* data() { return p_; }
    size_t size() const { return size_; }

private:
    size_t size_;
    unsigned char* p_;
};

// Reads every byte the descriptors lead to, so that one reaching outside
// the image is caught.
inline void TouchEntries(const DctEntry* e, uint32_t count) {
    volatile unsigned sum = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = static_cast<const unsigned char*>(e[i].Data);
        for (uint32_t j = 0; j < e[i].DataSize; ++j) sum = sum + p[j];
        if (e[i].Language) sum = sum + unsigned(strlen(e[i].Language));
        if (e[i].Engine) sum = sum + unsigned(strlen(e[i].Engine));
        if (e[i].Model) sum = sum + e[i].Model[127];
    }
}

inline uint32_t GetU32(const Bytes& b, size_t at) {
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
inline void SetU32(Bytes& b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }

// The dictionary data of an unscrambled image written by DctWriteBinary,
// as a buffer of exactly its declared data size.
inline Bytes DictionaryData(const Bytes& image) {
    uint32_t size = GetU32(image, 32 + 4);
    return Bytes(image.begin() + 32, image.begin() + 32 + size);
}

// Appends host-order values to a byte vector.
struct ByteWriter {
    Bytes b;
    ByteWriter& u32(uint32_t v) {
        size_t at = b.size();
        b.resize(at + 4);
        memcpy(b.data() + at, &v, 4);
        return *this;
    }
    ByteWriter& u16(uint16_t v) {
        size_t at = b.size();
        b.resize(at + 2);
        memcpy(b.data() + at, &v, 2);
        return *this;
    }
    ByteWriter& bytes(const Bytes& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    ByteWriter& fill(size_t n, unsigned char v = 0xAA) {
        b.insert(b.end(), n, v);
        return *this;
    }
    ByteWriter& align(size_t n, unsigned char v = 0xAA) {
        while (b.size() % n) b.push_back(v);
        return *this;
    }
};

// The texts of what a lookup hands out, each as its raw bytes; empty when
// the key is not found (any other failure fails the test).
inline std::vector<Bytes> LookupData(SafeHandle dct, const std::u16string& key, const SubDctDesc* filter = nullptr) {
    DctEntry* entries = nullptr;
    uint32_t count = 0;
    ResultCode rc = Table()->DctLookup(dct, W(key), filter, &entries, &count);
    std::vector<Bytes> out;
    if (Failed(rc)) {
        EXPECT_EQ(rc, LEXO_E_NOT_FOUND);
        EXPECT_EQ(entries, nullptr);
        EXPECT_EQ(count, 0u);
        return out;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const unsigned char* p = static_cast<const unsigned char*>(entries[i].Data);
        out.emplace_back(p, p + entries[i].DataSize);
    }
    EXPECT_TRUE(Succeeded(Table()->DctFreeData(dct, entries, count)));
    return out;
}

// A dictionary that uses every part of the image: three header strings;
// sub-dictionaries with UTF-8 and wide keys, wide-string values, binary
// values (one of size 0 closing a list), language, model and engine; a key
// in two sub-dictionaries; the empty key; and a sub-dictionary whose only
// key was removed. binary: include the binary sub-dictionary (it cannot be
// written in the other byte order).
struct RichDictionary {
    unsigned char model[128];
    RichDictionary() {
        for (int i = 0; i < 128; ++i) model[i] = static_cast<unsigned char>(i * 3 + 1);
    }
    // Every key of the dictionary, for lookups.
    static std::vector<std::u16string> Keys() {
        return {u"", u"alpha", u"beta", u"gamma", u"\u4e2d", u"\u4e2d\u6587", u"\u65e5\u672c", u"gone", u"zz"};
    }
    void Fill(SafeHandle dct, bool binary = true) {
        SetInfo(dct, u"Rich", u"every part of an image", u"extra");
        const uint32_t O = LEXO_CONTENT_ORTHOGRAPHIC, B = LEXO_CONTENT_BROAD_NARROWS;
        Add(dct, u"beta", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("b1")));
        Add(dct, u"alpha", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("a1")));
        Add(dct, u"beta", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("b2")));
        Add(dct, u"beta", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("b3 longer")));
        Add(dct, u"", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("empty key")));
        Add(dct, u"\u4e2d", MakeEntry(O, LEXO_REPR_WSZ_STRING, WideBytes(u"\u6587\u5b57")));
        Add(dct, u"\u4e2d\u6587", MakeEntry(O, LEXO_REPR_WSZ_STRING, WideBytes(u"x")));
        Add(dct, u"\u4e2d\u6587", MakeEntry(O, LEXO_REPR_WSZ_STRING, WideBytes(u"yz")));
        Add(dct, u"\u65e5\u672c", MakeEntry(O, LEXO_REPR_WSZ_STRING, WideBytes(u"")));
        Add(dct, u"alpha", MakeEntry(B, LEXO_REPR_SZZ_STRING, Bytes{'a', ' ', 'l', 0, 0}, -1, "en-US", model, "eng"));
        Add(dct, u"gamma", MakeEntry(B, LEXO_REPR_SZZ_STRING, Bytes{'g', 0, 0}, -1, "en-US", model, "eng"));
        Add(dct, u"gone", MakeEntry(O, LEXO_REPR_SZ_STRING, Str("removed"), 7, nullptr, nullptr, "only-engine"));
        ASSERT_TRUE(Succeeded(Table()->DctRemove(dct, W(u"gone"))));
        if (binary) {
            Add(dct, u"zz", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, Bytes{1, 2, 3}, 0, "de"));
            Add(dct, u"zz", MakeEntry(LEXO_CONTENT_USERWORDS, LEXO_REPR_BINARY, Bytes{}, 0, "de"));
        }
    }
};

#endif
