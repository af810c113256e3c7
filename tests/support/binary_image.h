// Test support for binary images: building editable dictionaries through
// the table, writing them out as exact-size byte vectors, and laying down
// image bytes by hand.
#ifndef LEXO_TESTS_SUPPORT_BINARY_IMAGE_H
#define LEXO_TESTS_SUPPORT_BINARY_IMAGE_H

#include <gtest/gtest.h>
#include <lexo/lexo.h>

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

#endif
