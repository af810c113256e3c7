// The record pool: where each part of a record lies, and that what is
// appended (in place or while the pool grows) decodes back unchanged and
// links as the store chains it.
#include "dictionary/record_pool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/result_codes.h"
#include "support/instance.h"

namespace {

struct LayoutCase {
    uint64_t record, keyUnits, dataSize;
    uint64_t sizeAt, nextAt, end;
};

// Worked by hand: the key (units + terminator, 2 bytes each) from the
// record's offset, DataSize at the next multiple of 4, data, Next at the
// next multiple of 4.
const LayoutCase kLayouts[] = {
    {2, 2, 3, 8, 16, 20},     // "ab" + 3 bytes: the first record of a pool
    {20, 2, 0, 28, 32, 36},   // no data: Next right after DataSize
    {4, 0, 0, 8, 12, 16},     // the empty key
    {6, 0, 1, 8, 16, 20},     // one data byte pads Next to the next word
    {2, 1, 4, 8, 16, 20},     // data that ends on a word boundary
    {8, 1, 0, 12, 16, 20},    // key ends on a word boundary: no gap
    {0xFFFFFFF0u, 10, 0xFFFFFFFFu, 0x100000008u, 0x20000000Cu, 0x200000010u},  // past 4 GiB, not wrapped
};

TEST(RecordPoolLayout, PartsLieWhereTheFormatPutsThem) {
    for (const LayoutCase& c : kLayouts) {
        const RecordLayout l = RecordPool_Layout(c.record, c.keyUnits, c.dataSize);
        EXPECT_EQ(l.SizeAt, c.sizeAt) << "record " << c.record;
        EXPECT_EQ(l.NextAt, c.nextAt) << "record " << c.record;
        EXPECT_EQ(l.End, c.end) << "record " << c.record;
    }
}

struct Stored {
    std::u16string key;
    std::string data;
    uint32_t at;
};

class RecordPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A small step, so that most appends take the path that grows the pool.
        RecordPool_Init(&pool, inst.rsrc(), 8);
        EXPECT_EQ(pool.Count, 0u);
        EXPECT_EQ(pool.Data, nullptr);
        ASSERT_EQ(RecordPool_ReserveOffsetZero(&pool), LEXO_OK);
    }
    void TearDown() override { GrowArray_Free(&pool); }

    uint32_t Append(const std::u16string& key, const std::string& data) {
        uint32_t at = 0;
        EXPECT_EQ(RecordPool_Append(&pool, W(key), data.data(), uint32_t(data.size()), &at), LEXO_OK);
        stored.push_back({key, data, at});
        return at;
    }

    TestInstance inst;
    GrowArray pool{};
    std::vector<Stored> stored;
};

TEST_F(RecordPoolTest, AppendedRecordsDecodeBackAndEndTheirChain) {
    EXPECT_EQ(pool.Count, 1u);
    EXPECT_EQ(Append(u"ab", "xyz"), 2u);  // offset 0 is reserved; records start even
    Append(u"", "");
    Append(u"a longer key", std::string(100, 'q'));
    Append(u"x", "odd");
    Append(u"\xFFFF", std::string("\0\1\2", 3));

    const char* bytes = static_cast<const char*>(pool.Data);
    for (const Stored& s : stored) {
        EXPECT_EQ(s.at % 2, 0u);
        const RecordParts parts = RecordPool_Parts(&pool, s.at);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(parts.Key)), s.key);
        EXPECT_EQ(reinterpret_cast<const char*>(parts.Key), bytes + s.at);
        EXPECT_EQ(std::string(static_cast<const char*>(parts.Data), parts.DataSize), s.data);
        // The decoded positions are the ones the layout gives.
        const RecordLayout l = RecordPool_Layout(s.at, s.key.size(), s.data.size());
        EXPECT_EQ(static_cast<const char*>(parts.Data), bytes + l.SizeAt + 4);
        EXPECT_EQ(parts.NextAt, l.NextAt);

        RecordRef ref{};
        EXPECT_EQ(RecordPool_Read(&pool, s.at, &ref), 0u);
        EXPECT_EQ(RecordPool_Next(&pool, s.at), 0u);
        EXPECT_EQ(ref.Key, parts.Key);
        EXPECT_EQ(ref.Data, parts.Data);
        EXPECT_EQ(ref.DataSize, parts.DataSize);
    }
    // Records are appended back to back: the pool ends where the last ends.
    const Stored& last = stored.back();
    EXPECT_EQ(pool.Count, RecordPool_Layout(last.at, last.key.size(), last.data.size()).End);
}

TEST_F(RecordPoolTest, LinkingRewritesOnlyTheNextWord) {
    uint32_t a = Append(u"k", "first");
    uint32_t b = Append(u"other", "between");
    uint32_t c = Append(u"k", "second");
    std::string before(static_cast<const char*>(pool.Data), pool.Count);
    RecordPool_Link(&pool, a, c);
    EXPECT_EQ(RecordPool_Next(&pool, a), c);
    EXPECT_EQ(RecordPool_Next(&pool, b), 0u);
    EXPECT_EQ(RecordPool_Next(&pool, c), 0u);
    std::string after(static_cast<const char*>(pool.Data), pool.Count);
    const uint32_t nextAt = RecordPool_Parts(&pool, a).NextAt;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i >= nextAt && i < nextAt + 4) continue;
        ASSERT_EQ(before[i], after[i]) << "byte " << i << " changed";
    }
    RecordRef ref{};
    EXPECT_EQ(RecordPool_Read(&pool, a, &ref), c);
    EXPECT_EQ(std::string(static_cast<const char*>(ref.Data), ref.DataSize), "first");
}

TEST_F(RecordPoolTest, FailedAppendReportsOutOfMemoryAndKeepsEarlierRecords) {
    uint32_t a = Append(u"kept", "data");
    svcbase_HeapFailAfter(inst, 0, 1);
    uint32_t at = 0xDEADu;
    const std::string big(64, 'z');
    EXPECT_EQ(RecordPool_Append(&pool, W(u"lost"), big.data(), uint32_t(big.size()), &at), LEXO_E_OUT_OF_MEMORY);
    svcbase_HeapFailAfter(inst, -1, 0);
    EXPECT_EQ(at, 0xDEADu);
    RecordRef ref{};
    EXPECT_EQ(RecordPool_Read(&pool, a, &ref), 0u);
    EXPECT_EQ(std::string(static_cast<const char*>(ref.Data), ref.DataSize), "data");
}

}  // namespace
