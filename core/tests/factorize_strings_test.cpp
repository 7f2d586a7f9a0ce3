/*
 * Tests string factorization over byte columns stored in three layouts: 32-bit offsets, 64-bit
 * offsets, and 16-byte views that hold short values inline and long ones in separate data buffers.
 * A Layouts value builds all three layouts, plus a validity bitmap, from one list of optional
 * strings. The reference function computes the expected codes and representatives in a single
 * ordered-map pass. The tests cover key lookup and bounds refusal, byte equality, order and
 * hashing, distinct estimates, chunk-local tables, shard partition and merge, sorted-run
 * numbering, and the hashed and routed paths at several thread counts through in_arena. A
 * Dictionary helper does the same for dictionary-encoded columns, which are checked against their
 * decoded values.
 */
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "factorize/byte_column.hpp"
#include "factorize/dictionary.hpp"
#include "factorize/estimate_distinct.hpp"
#include "factorize/hashed.hpp"
#include "utils/errors.hpp"
#include "in_arena.hpp"

namespace korvane::factorize {
namespace {

using Values = std::vector<std::optional<std::string>>;

// One list of values laid out in all three byte layouts, long view values spread
// over several data buffers at varying offsets.
struct Layouts {
    // Holds one entry more than there are values: entries i and i + 1 bound value i in data,
    // starting from 0.
    std::vector<std::int32_t> offsets32;
    std::vector<std::int64_t> offsets64;
    std::string data;
    // Holds 16 bytes per value. The first word is the length. The next 12 bytes either hold the
    // value inline, or hold a 4-byte prefix, a buffer index and an offset.
    std::vector<std::uint8_t> views;
    // Each buffer starts with "pad", so no long value starts at offset 0.
    std::vector<std::string> view_buffers;
    // These are filled only after the loop, because appending to a buffer may move its bytes.
    std::vector<const char*> buffer_addresses;
    std::vector<std::int64_t> buffer_sizes;
    std::vector<std::uint8_t> bitmap;
    // Set only when some value is null. Otherwise validity() returns an empty Validity, so columns
    // without nulls carry no bitmap.
    bool has_bitmap = false;

    // Long value i goes to buffer i % buffers. With 3 buffers, position 4 lands in buffer 1.
    explicit Layouts(const Values& values, std::size_t buffers = 3) : view_buffers(buffers, std::string("pad")) {
        offsets32.push_back(0);
        offsets64.push_back(0);
        // Bit i % 8 of byte i / 8 marks row i as valid. Eight values need two bytes, because n / 8
        // + 1 rounds up past the last bit.
        bitmap.assign(values.size() / 8 + 1, 0);
        views.assign(16 * values.size(), 0);
        for (std::size_t i = 0; i < values.size(); ++i) {
            // A null slot still holds bytes: only the validity bit may decide.
            const std::string bytes = values[i].value_or("NULL-BYTES-NOT-A-VALUE");
            if (values[i]) {
                bitmap[i / 8] |= std::uint8_t(1u << (i % 8));
            } else {
                has_bitmap = true;
            }
            data += bytes;
            offsets32.push_back(static_cast<std::int32_t>(data.size()));
            offsets64.push_back(static_cast<std::int64_t>(data.size()));
            std::uint8_t* view = views.data() + 16 * i;
            const std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
            std::memcpy(view, &length, 4);
            // A 12-byte value such as "exactly12byt" stays inline. A 13-byte value goes to a
            // buffer.
            if (length <= 12) {
                std::memcpy(view + 4, bytes.data(), length);
            } else {
                // The offset is read before the append, so it points at the first byte of this
                // value.
                const std::uint32_t b = static_cast<std::uint32_t>(i % buffers);
                const std::uint32_t offset = static_cast<std::uint32_t>(view_buffers[b].size());
                view_buffers[b] += bytes;
                // One '#' follows each long value, so a buffer's size exceeds the bytes of the
                // values it holds.
                view_buffers[b] += "#";
                // Only the first 4 bytes are copied as the prefix. The buffer index goes to bytes
                // 8 to 11 and the offset to bytes 12 to 15.
                std::memcpy(view + 4, bytes.data(), 4);
                std::memcpy(view + 8, &b, 4);
                std::memcpy(view + 12, &offset, 4);
            }
        }
        for (const auto& b : view_buffers) {
            buffer_addresses.push_back(b.data());
            buffer_sizes.push_back(static_cast<std::int64_t>(b.size()));
        }
    }

    // A slice passes its own start as the bit offset, so row r of the slice reads bit offset + r
    // of the shared bitmap.
    Validity validity(std::uint64_t offset, std::uint64_t length) const {
        if (!has_bitmap) return {};
        return {bitmap.data(), offset, length};
    }
    std::uint64_t data_size() const { return data.size(); }

    // The slice [offset, offset + length) of each layout.
    ByteColumn<Offset32Bytes> offsets_32(std::uint64_t offset = 0, std::optional<std::uint64_t> length = {}) const {
        // Without a length, the slice runs to the last value. For 6 values and offset 2, n is 4.
        const std::uint64_t n = length.value_or(offsets32.size() - 1 - offset);
        // Only the offsets pointer moves. The data pointer and size stay those of the whole
        // column, so a slice still reads absolute offsets.
        return {{offsets32.data() + offset, data.data(), data_size()}, validity(offset, n), n};
    }
    ByteColumn<Offset64Bytes> offsets_64(std::uint64_t offset = 0, std::optional<std::uint64_t> length = {}) const {
        const std::uint64_t n = length.value_or(offsets64.size() - 1 - offset);
        return {{offsets64.data() + offset, data.data(), data_size()}, validity(offset, n), n};
    }
    ByteColumn<ViewBytes> viewed(std::uint64_t offset = 0, std::optional<std::uint64_t> length = {}) const {
        // views.size() / 16 is the number of values.
        const std::uint64_t n = length.value_or(views.size() / 16 - offset);
        // The view pointer moves by 16 bytes per skipped row. The data buffers are shared whole
        // with the slice.
        return {{views.data() + 16 * offset, buffer_addresses, buffer_sizes}, validity(offset, n), n};
    }
};

// The key points into the string's own bytes, so the string must outlive the key.
ByteKey key_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Copies the key's bytes into a std::string, so tests can compare against expected text.
std::string text(ByteKey k) { return {reinterpret_cast<const char*>(k.data), k.size}; }

// The reference: one pass in row order, with codes in first appearance or in
// byte order with the null category last.
FactorizationResult reference(const Values& values, bool sort) {
    FactorizationResult r;
    // Null is its own map key, so it gets one code like any value.
    std::map<std::optional<std::string>, std::uint32_t> codes;
    std::vector<std::optional<std::string>> seen;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A code is inserted only on first appearance. That code is the next index in seen, and
        // that row becomes the category's representative.
        const auto [it, inserted] = codes.try_emplace(values[i], static_cast<std::uint32_t>(seen.size()));
        if (inserted) {
            seen.push_back(values[i]);
            r.representatives.push_back(i);
        }
        r.codes.push_back(it->second);
    }
    if (sort) {
        std::vector<std::size_t> order(seen.size());
        for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
        // std::string compares as unsigned bytes (char_traits<char> uses memcmp semantics).
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            // Puts nulls last: a comes first only when a has a value and b is null. When both are
            // null, neither is ordered before the other.
            if (!seen[a] || !seen[b]) return seen[a].has_value() && !seen[b].has_value();
            return *seen[a] < *seen[b];
        });
        // For values {"b", null, "a", "b", null}, seen is {"b", null, "a"} and order becomes {2,
        // 0, 1}. That gives relabel {1, 2, 0}, codes {1, 2, 0, 1, 2} and representatives {2, 0,
        // 1}.
        std::vector<std::uint32_t> relabel(order.size());
        std::vector<std::uint64_t> reps;
        for (std::size_t j = 0; j < order.size(); ++j) {
            relabel[order[j]] = static_cast<std::uint32_t>(j);
            // After sorting, representatives[j] is the first row of the j-th category in sorted
            // order.
            reps.push_back(r.representatives[order[j]]);
        }
        for (auto& c : r.codes) c = relabel[c];
        r.representatives = reps;
    }
    return r;
}

void expect_same(const FactorizationResult& got, const FactorizationResult& want) {
    EXPECT_EQ(got.codes, want.codes);
    EXPECT_EQ(got.representatives, want.representatives);
}

void expect_same(const FactorizationResult& got, const std::vector<std::uint32_t>& codes,
                 const std::vector<std::uint64_t>& representatives) {
    // Copies the codes into a std::vector so they compare with the listed values whatever
    // container the result uses.
    EXPECT_EQ(std::vector<std::uint32_t>(got.codes.begin(), got.codes.end()), codes);
    EXPECT_EQ(got.representatives, representatives);
}

TEST(ByteKeys, LayoutsLocateTheSameBytes) {
    const Values values{"b", std::nullopt, "", "exactly12byt", "thirteen byte", std::string("a\0b", 3),
                        "a much longer string kept in a data buffer"};
    const Layouts l(values);
    const auto c32 = l.offsets_32();
    const auto c64 = l.offsets_64();
    const auto cv = l.viewed();
    // Each layout must report one row per value, including nulls.
    ASSERT_EQ(c32.size(), values.size());
    ASSERT_EQ(cv.size(), values.size());
    for (std::uint64_t p = 0; p < values.size(); ++p) {
        // Absence comes only from the validity bit: null slots still hold bytes in every layout.
        ASSERT_EQ(byte_key_at(c32, p).has_value(), values[p].has_value());
        ASSERT_EQ(byte_key_at(cv, p).has_value(), values[p].has_value());
        if (!values[p]) continue;
        EXPECT_EQ(text(c32.key(p)), *values[p]);
        EXPECT_EQ(text(c64.key(p)), *values[p]);
        EXPECT_EQ(text(cv.key(p)), *values[p]);
    }
    // 12 bytes stand in the view itself, 13 bytes in a data buffer.
    EXPECT_EQ(cv.key(3).data, l.views.data() + 16 * 3 + 4);
    EXPECT_NE(cv.key(4).data, l.views.data() + 16 * 4 + 4);
}

// viewed(2, 3) covers original rows 2 to 4. So slice row 0 is row 2, slice row 1 is the empty row
// 3, and slice row 2 is the null row 4. This checks that the bitmap offset moves with the slice.
TEST(ByteKeys, SlicesReadTheirOwnRows) {
    const Values values{"x", std::nullopt, "slice starts here!", "", std::nullopt, "y"};
    const Layouts l(values);
    const auto sliced = l.viewed(2, 3);
    EXPECT_EQ(text(*byte_key_at(sliced, 0)), "slice starts here!");
    EXPECT_EQ(text(*byte_key_at(l.offsets_32(2, 3), 1)), "");
    EXPECT_FALSE(byte_key_at(l.offsets_64(2, 3), 2).has_value());
}

// Offsets and views rewritten after the import (the column changed while the
// call ran) are refused, never read outside the bytes the import validated.
TEST(ByteKeys, PositionsRewrittenOutsideTheValidatedBytesAreInvalidInput) {
    const Values values{"one", "a value kept in a data buffer", "two"};
    const auto at = [](std::vector<std::uint8_t>& views, std::uint64_t p, int word) {
        return views.data() + 16 * p + 4 * word;
    };
    // (offset 0 of position 1, offset 1 of position 1) written into the offsets.
    const std::vector<std::pair<std::int32_t, std::int32_t>> offsets{
        {-1, 5}, {6, 5}, {3, 36}, {INT32_MIN, 3}, {3, INT32_MAX}};
    for (const auto& [start, end] : offsets) {
        Layouts l(values);
        l.offsets32[1] = start;
        l.offsets32[2] = end;
        l.offsets64[1] = start;
        l.offsets64[2] = end;
        EXPECT_THROW(l.offsets_32().key(1), InvalidInput) << start << ", " << end;
        EXPECT_THROW(l.offsets_64().key(1), InvalidInput) << start << ", " << end;
    }
    // (word, value) written into the long view of position 1: length, buffer, offset.
    const std::vector<std::pair<int, std::uint32_t>> views{
        {0, 1'000}, {0, 0xFFFFFFFF}, {2, 3}, {2, 0xFFFFFFFF}, {3, 1'000}, {3, 0xFFFFFFF0}};
    for (const auto& [word, value] : views) {
        Layouts l(values);
        std::memcpy(at(l.views, 1, word), &value, 4);
        EXPECT_THROW(l.viewed().key(1), InvalidInput) << word << " = " << value;
    }
    // Within the bytes, a rewritten position reads other bytes, but no others.
    Layouts l(values);
    // Offsets spanning all 35 bytes are accepted and read every value's bytes together.
    l.offsets32[1] = 0;
    l.offsets32[2] = static_cast<std::int32_t>(l.data.size());
    EXPECT_EQ(text(l.offsets_32().key(1)), l.data);
    // Buffer 1 holds 33 bytes, so the offset is 20. The 13 bytes read are the tail of the value
    // plus the trailing '#'.
    const std::uint32_t length = 13, last_bytes = static_cast<std::uint32_t>(l.view_buffers[1].size() - length);
    std::memcpy(at(l.views, 1, 0), &length, 4);
    std::memcpy(at(l.views, 1, 3), &last_bytes, 4);
    EXPECT_EQ(text(l.viewed().key(1)), l.view_buffers[1].substr(last_bytes));
}

// Keys of different length are unequal even when one is a prefix of the other. x and y differ only
// in their last byte.
TEST(ByteKeys, EqualityIsLengthThenBytes) {
    const std::string a = "a", a0("a\0", 2), empty1, empty2, x = "abcdefghijklmnop", y = "abcdefghijklmnoq";
    EXPECT_EQ(key_of(empty1), key_of(empty2));
    EXPECT_FALSE(key_of(a) == key_of(a0));
    EXPECT_FALSE(key_of(x) == key_of(y));
    EXPECT_EQ(key_of(x), key_of(std::string(x)));
}

// The pairs with bytes 0x80 and above order correctly only if bytes compare as unsigned. A key
// that is a prefix of another orders first, even when the next byte is zero.
TEST(ByteKeys, OrderIsUnsignedLexicographic) {
    const std::vector<std::pair<std::string, std::string>> ascending{
        {"", "a"},       {"ab", "abc"}, {"abc", "abd"}, {"abc", "b"},          {"Z", "a"},
        {"\x7f", "\x80"}, {"z", "\xc3\xa9"}, {"a", std::string("a\0", 2)}, {"\x01", "\xff"}};
    for (const auto& [lo, hi] : ascending) {
        EXPECT_TRUE(byte_order(key_of(lo), key_of(hi)) < 0) << lo << " < " << hi;
        EXPECT_TRUE(byte_order(key_of(hi), key_of(lo)) > 0) << hi << " > " << lo;
    }
    // Keys from distinct strings with equal bytes compare as zero.
    EXPECT_TRUE(byte_order(key_of("same"), key_of(std::string("same"))) == 0);
}

TEST(ByteKeys, HashersAgreeOnEqualKeysAndDifferBySeed) {
    const std::string a = "identifier-0001", b = std::string("identifier-0001");
    // Two hashers come from separate calls, and the test expects their seeds to differ. Equal
    // bytes must still hash alike under one hasher.
    const ByteHasher h = fresh_byte_hasher(), g = fresh_byte_hasher();
    EXPECT_NE(h.seed, g.seed);
    EXPECT_EQ(h(key_of(a)), h(key_of(b)));
    EXPECT_EQ(h(key_of("")), h(ByteKey{}));
}

TEST(ByteEstimate, NullsAndTheEmptyStringAreTwoKeys) {
    // Each call builds all three layouts from the same values, so the array holds one estimate per
    // layout.
    const auto estimate = [](const Values& values) {
        const Layouts l(values);
        return std::array{estimate_distinct(l.offsets_32()), estimate_distinct(l.offsets_64()),
                          estimate_distinct(l.viewed())};
    };
    using Three = std::array<std::uint64_t, 3>;
    // The expected numbers tie the result to the row count at 4096 rows, and to the distinct count
    // at 5000 rows.
    EXPECT_EQ(estimate(Values(4096, "x")), (Three{4096, 4096, 4096}));
    EXPECT_EQ(estimate(Values(5000, "a value longer than twelve")), (Three{1, 1, 1}));
    EXPECT_EQ(estimate(Values(5000, std::nullopt)), (Three{1, 1, 1}));
    Values alternating;
    // Alternating null and "" must count as two keys: a null is never the empty string.
    for (int i = 0; i < 5000; ++i) alternating.push_back(i % 2 ? std::optional<std::string>("") : std::nullopt);
    EXPECT_EQ(estimate(alternating), (Three{2, 2, 2}));
    Values distinct;
    // Multiplying by 7919 keeps all 50,000 ids distinct. The offset and view layouts must agree,
    // and the estimate must exceed 4096.
    for (int i = 0; i < 50'000; ++i) distinct.push_back("id-" + std::to_string(i * 7919));
    EXPECT_EQ(estimate(distinct)[0], estimate(distinct)[2]);
    EXPECT_GT(estimate(distinct)[0], 4096u);
}

// With one chunk of six rows, the null takes code 1 as the second new key. null_code records that
// code, and the representatives are the first rows 0, 1, 2 and 5.
TEST(ByteChunkLocal, CodesFirstAppearanceWithinTheChunk) {
    const Layouts l(Values{"b", std::nullopt, "a", "b", std::nullopt, ""});
    const auto column = l.offsets_32();
    std::vector<std::uint32_t> codes(6);
    const auto tables = factorize_chunk_local<true>(column, codes, ChunkLayout::of_length(6, 6), 64);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 1, 2, 0, 1, 3}));
    EXPECT_EQ(tables[0].null_code, std::optional<std::uint32_t>(1));
    EXPECT_EQ(tables[0].representatives, (std::vector<std::uint64_t>{0, 1, 2, 5}));
}

TEST(ByteShards, OneValueOneShardAcrossChunks) {
    // Chunks of 3 rows: [x, null, ""], [null, null, null], ["", y, x], [long value].
    const Values values{"x", std::nullopt, "", std::nullopt, std::nullopt, std::nullopt, "", "y", "x",
                        "a value kept in a data buffer"};
    const Layouts l(values);
    const auto column = l.viewed();
    std::vector<std::uint32_t> codes(values.size());
    // Ten rows in chunks of 3 give four chunks, the last holding one row.
    const auto chunks = ChunkLayout::of_length(values.size(), 3);
    const auto tables = factorize_chunk_local<true>(column, codes, chunks, 64);
    const std::uint64_t shards = 5;
    const auto router = column.shard_hash();
    // The result is indexed as buckets[chunk][shard]. Each entry carries a key and the first row
    // of that key in its chunk.
    const auto buckets = partition_chunk_uniques(column, std::span<const ChunkLocalTable>(tables), router, shards);
    ASSERT_EQ(buckets.size(), 4u);
    for (const auto& b : buckets) ASSERT_EQ(b.size(), shards);
    for (const auto& bucket : buckets[1]) EXPECT_TRUE(bucket.empty());  // the all-null chunk
    // The test finds a value's shard as its router hash modulo the shard count.
    const auto shard_of_text = [&](const std::string& v) { return router(key_of(v)) % shards; };
    const auto rows_in = [&](std::size_t chunk, const std::string& v) {
        std::vector<std::uint64_t> rows;
        for (const auto& e : buckets[chunk][shard_of_text(v)])
            if (e.key == key_of(v)) rows.push_back(e.first_row);
        return rows;
    };
    // A value seen in two chunks appears once per chunk, each time with that chunk's own first
    // row.
    EXPECT_EQ(rows_in(0, "x"), (std::vector<std::uint64_t>{0}));
    EXPECT_EQ(rows_in(2, "x"), (std::vector<std::uint64_t>{8}));
    EXPECT_EQ(rows_in(0, ""), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(rows_in(2, ""), (std::vector<std::uint64_t>{6}));
    // The merge keeps each value's first row over all chunks; nulls reach no shard.
    const auto merged = merge_all_shards(column, std::span(buckets), shards);
    std::vector<std::uint64_t> firsts;
    // Shard tables are not in row order, so the representatives from all shards are gathered and
    // sorted before comparing. Rows 0, 2, 7 and 9 are the first rows of "x", "", "y" and the long
    // value.
    for (const auto& t : merged) firsts.insert(firsts.end(), t.representatives.begin(), t.representatives.end());
    std::sort(firsts.begin(), firsts.end());
    EXPECT_EQ(firsts, (std::vector<std::uint64_t>{0, 2, 7, 9}));
}

// Identifiers of many shapes: short, 12 and 13 bytes (view inline limit), long,
// empty, zero bytes, non-ASCII, and nulls, with repeats across the whole column.
Values generated_column(std::size_t n, std::uint32_t seed, double null_share) {
    // A fixed seed makes each column repeat exactly between runs.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    const std::vector<std::string> specials{"", std::string("\0", 1), std::string("a\0", 2), "a", "\xc3\xa9",
                                            "exactly12byt", "exactly12byu", "thirteen byte", "thirteen bytf",
                                            "Z"};
    Values values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double u = unit(rng);
        if (u < null_share) {
            values.emplace_back(std::nullopt);
        } else if (u < null_share + 0.05) {
            values.emplace_back(specials[rng() % specials.size()]);
        } else {
            // Ids come from n / 3 + 1 values, so each id repeats about three times. Every third id
            // gets a suffix longer than 12 bytes, which sends it to a view data buffer.
            const std::uint64_t id = rng() % (n / 3 + 1);
            std::string v = "user-" + std::to_string(id);
            if (id % 3 == 0) v += "-with-a-longer-suffix-" + std::to_string(id % 97);
            values.emplace_back(std::move(v));
        }
    }
    return values;
}

TEST(ByteFactorize, AllLayoutsMatchTheReferenceForAnyThreadCount) {
    for (const double null_share : {0.0, 0.1}) {
        const Values values = generated_column(120'000, 7, null_share);
        // Four data buffers here, instead of the default three.
        const Layouts l(values, 4);
        for (const bool sort : {false, true}) {
            const auto want = reference(values, sort);
            for (const int threads : {1, 2, 3, 7}) {
                // Labels any failure with the null share, sort flag and thread count.
                SCOPED_TRACE(testing::Message() << "nulls " << null_share << " sort " << sort << " threads " << threads);
                expect_same(in_arena(threads, [&] { return factorize_hashed(l.offsets_32(), sort); }), want);
                expect_same(in_arena(threads, [&] { return factorize_hashed(l.offsets_64(), sort); }), want);
                expect_same(in_arena(threads, [&] { return factorize_hashed(l.viewed(), sort); }), want);
                // The routed path, whichever path the column would take; a saturated estimate
                // and a far too small one size its maps differently, never its result.
                const std::uint64_t estimate = threads == 3 ? kEstimateCap : 1000;
                // The lambda is generic, so one routed call serves all three column types.
                const auto routed = [&](const auto& column) {
                    return in_arena(threads, [&] { return factorize_routed<true>(column, sort, threads, estimate); });
                };
                expect_same(routed(l.offsets_32()), want);
                expect_same(routed(l.offsets_64()), want);
                expect_same(routed(l.viewed()), want);
            }
        }
    }
}

TEST(ByteFactorize, AroundTheParallelThreshold) {
    // The sizes sit just below, at and just above 100,000 rows. Each size uses its own seed.
    for (const std::size_t n : {99'999u, 100'000u, 100'003u}) {
        const Values values = generated_column(n, static_cast<std::uint32_t>(n), 0.02);
        const Layouts l(values);
        const auto want = reference(values, true);
        expect_same(in_arena(8, [&] { return factorize_hashed(l.viewed(), true); }), want);
        expect_same(in_arena(1, [&] { return factorize_hashed(l.offsets_32(), true); }), want);
    }
}

// 300,000 rows draw ids from i % 290,000, with every 13th row null, so most values are distinct.
TEST(RoutedFactorize, TakenByColumnsOfManyDistinctStrings) {
    Values values;
    for (std::size_t i = 0; i < 300'000; ++i)
        values.emplace_back(i % 13 == 0 ? std::nullopt : std::optional<std::string>("id-" + std::to_string(i % 290'000)));
    const Layouts l(values);
    // The estimate computed from the column and an all-distinct count both expect true; a small
    // estimate of 1000 expects false.
    EXPECT_TRUE(route_rows_first(presize_estimate(l.offsets_32()), values.size(), 8));
    EXPECT_FALSE(route_rows_first(1000, values.size(), 8));
    EXPECT_TRUE(route_rows_first(100'000, 100'000, 8));  // all distinct, as a dictionary's values
    for (const bool sort : {false, true})
        expect_same(in_arena(8, [&] { return factorize_hashed(l.offsets_32(), sort); }), reference(values, sort));
}

TEST(SortedRuns, NumberCategoriesByFirstRow) {
    // Rows 0..9: run 0 holds first rows 0, 5, 9; run 1 rows 2, 3; run 2 none; the null category row 4.
    const std::vector<std::vector<std::uint64_t>> runs{{0, 5, 9}, {2, 3}, {}};
    // The run offsets are prefix sums of the run sizes: 3 and 2 and 0 give {0, 3, 5, 5}.
    const auto offsets = run_offsets(runs);
    EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 3, 5, 5}));
    // The first rows sorted are 0, 2, 3, 4 (null), 5 and 9. Run-order index 1 (row 5) gets code 4,
    // and index 3 (row 2) gets code 1.
    const auto numbered = number_sorted_runs(runs, offsets, 4, 10);
    EXPECT_EQ(numbered.representatives, (std::vector<std::uint64_t>{0, 2, 3, 4, 5, 9}));
    EXPECT_EQ(numbered.final_codes, (std::vector<std::uint32_t>{0, 4, 5, 1, 2}));
    EXPECT_EQ(numbered.null_code, std::optional<std::uint32_t>(3));
    // Rows spread over many pieces, the null category first; no null category.
    const std::vector<std::vector<std::uint64_t>> spread{{70'000, 199'999}, {1, 65'536, 65'537}};
    // The null row 0 sorts first. Run entries 70,000 and 199,999 then take codes 4 and 5, and
    // entries 1, 65,536 and 65,537 take codes 1 to 3.
    const auto late = number_sorted_runs(spread, run_offsets(spread), 0, 200'000);
    EXPECT_EQ(late.representatives, (std::vector<std::uint64_t>{0, 1, 65'536, 65'537, 70'000, 199'999}));
    EXPECT_EQ(late.final_codes, (std::vector<std::uint32_t>{4, 5, 1, 2, 3}));
    EXPECT_EQ(late.null_code, std::optional<std::uint32_t>(0));
    // Without a null row, the same runs number from 0: row 1 takes 0 and row 199,999 takes 4.
    const auto none = number_sorted_runs(spread, run_offsets(spread), std::nullopt, 200'000);
    EXPECT_EQ(none.final_codes, (std::vector<std::uint32_t>{3, 4, 0, 1, 2}));
    EXPECT_FALSE(none.null_code);
}

TEST(ByteFactorize, SlicesEqualCopies) {
    const Values values = generated_column(5'000, 3, 0.2);
    const Layouts whole(values);
    // Rows 1001 to 3999 are copied, so the reference numbers representatives from the slice's
    // first row. The sliced results must do the same.
    const Values part(values.begin() + 1001, values.begin() + 4000);
    for (const bool sort : {false, true}) {
        const auto want = reference(part, sort);
        expect_same(factorize_hashed(whole.offsets_32(1001, part.size()), sort), want);
        expect_same(factorize_hashed(whole.offsets_64(1001, part.size()), sort), want);
        expect_same(factorize_hashed(whole.viewed(1001, part.size()), sort), want);
    }
}

TEST(ByteFactorize, SmallCases) {
    struct Case {
        Values values;
        std::vector<std::uint32_t> codes, sorted_codes;
        std::vector<std::uint64_t> reps, sorted_reps;
    };
    // Sorted, "a" < "ab" < "abc" < "b". So "ab", "b", "a", "abc" get codes {1, 3, 0, 2}, and the
    // sorted representatives are {2, 0, 3, 1}.
    const std::vector<Case> cases{
        {{}, {}, {}, {}, {}},
        {{std::nullopt, std::nullopt}, {0, 0}, {0, 0}, {0}, {0}},
        {{"b", std::nullopt, "a", "b", std::nullopt}, {0, 1, 2, 0, 1}, {1, 2, 0, 1, 2}, {0, 1, 2}, {2, 0, 1}},
        {{"", std::nullopt, ""}, {0, 1, 0}, {0, 1, 0}, {0, 1}, {0, 1}},
        {{"ab", "b", "a", "abc"}, {0, 1, 2, 3}, {1, 3, 0, 2}, {0, 1, 2, 3}, {2, 0, 3, 1}},
        {{"a", std::string("a\0", 2), "a"}, {0, 1, 0}, {0, 1, 0}, {0, 1}, {0, 1}},
    };
    for (const auto& c : cases) {
        const Layouts l(c.values);
        expect_same(factorize_hashed(l.offsets_32(), false), c.codes, c.reps);
        expect_same(factorize_hashed(l.viewed(), true), c.sorted_codes, c.sorted_reps);
        // The routed path runs with 3 threads and an estimate of 4, and must match the hashed
        // results.
        expect_same(in_arena(3, [&] { return factorize_routed<true>(l.offsets_64(), false, 3, 4); }), c.codes, c.reps);
        expect_same(in_arena(3, [&] { return factorize_routed<true>(l.viewed(), true, 3, 4); }), c.sorted_codes,
                    c.sorted_reps);
    }
}

// A dictionary column built from entries and keys, with its decoded values.
template <class Key>
struct Dictionary {
    // The dictionary values live in their own layouts, indexed by key.
    Layouts entries;
    std::vector<Key> keys;
    // One validity bit per row, for the keys rather than for the entries.
    std::vector<std::uint8_t> key_bits;
    bool key_nulls = false;

    Dictionary(const Values& entry_values, const std::vector<std::optional<Key>>& row_keys) : entries(entry_values) {
        key_bits.assign(row_keys.size() / 8 + 1, 0);
        for (std::size_t r = 0; r < row_keys.size(); ++r) {
            // A null key's slot holds garbage that must never be read.
            keys.push_back(row_keys[r].value_or(static_cast<Key>(-1)));
            if (row_keys[r])
                key_bits[r / 8] |= std::uint8_t(1u << (r % 8));
            else
                key_nulls = true;
        }
    }
    DictionaryKeys<Key> column_keys() const {
        // The bitmap is passed only when some key is null; key_nulls goes with it.
        return {keys, key_nulls ? Validity{key_bits.data(), 0, keys.size()} : Validity{}, key_nulls};
    }
    Values decoded(const Values& entry_values) const {
        Values out;
        const auto ks = column_keys();
        for (std::size_t r = 0; r < keys.size(); ++r)
            out.push_back(ks.is_null(r) ? std::nullopt : entry_values[static_cast<std::size_t>(keys[r])]);
        return out;
    }
};

TEST(DictionaryFactorize, WorkedExample) {
    const Values entries{"b", "a", std::nullopt, "b", "c"};
    // The keys decode to "b", null, "a", "b", null, "a". Entries 0 and 3 are both "b" and share
    // one code. A null key and the null entry 2 share the null category, and the unused entry 4
    // gets no code.
    const Dictionary<std::int32_t> d(entries, {3, std::nullopt, 1, 0, 2, 1});
    expect_same(factorize_dictionary(d.column_keys(), d.entries.offsets_32(), false), {0, 1, 2, 0, 1, 2}, {0, 1, 2});
    // Sorted, "a" = 0, "b" = 1 and null = 2, so the codes become {1, 2, 0, 1, 2, 0} with
    // representatives {2, 0, 1}.
    expect_same(factorize_dictionary(d.column_keys(), d.entries.offsets_64(), true), {1, 2, 0, 1, 2, 0}, {2, 0, 1});
}

TEST(DictionaryFactorize, EdgeCases) {
    const Values no_nulls{"x", "", "y"};
    // Null keys only: the null category takes the last code also with sort.
    const Dictionary<std::uint8_t> d(no_nulls, {2, std::nullopt, 1, 2});
    // The keys decode to "y", null, "", "y". By first appearance this gives {0, 1, 2, 0}. Sorted,
    // "" takes 0, "y" takes 1 and null takes 2.
    expect_same(factorize_dictionary(d.column_keys(), d.entries.offsets_32(), false), {0, 1, 2, 0}, {0, 1, 2});
    expect_same(factorize_dictionary(d.column_keys(), d.entries.offsets_32(), true), {1, 2, 0, 1}, {2, 0, 1});
    // No rows; all-null keys over an empty dictionary.
    const Dictionary<std::int16_t> empty(no_nulls, {});
    expect_same(factorize_dictionary(empty.column_keys(), empty.entries.offsets_32(), true), {}, {});
    // With no entries at all, every key is null, and the rows form one null category.
    const Dictionary<std::int64_t> all_null({}, {std::nullopt, std::nullopt});
    expect_same(factorize_dictionary(all_null.column_keys(), all_null.entries.offsets_32(), false), {0, 0}, {0});
}

TEST(DictionaryFactorize, KeysOutsideTheDictionaryAreRefused) {
    const Values entries{"a", "b"};
    // Key -1 lies below the dictionary, and key 2 lies one past its two entries.
    const Dictionary<std::int8_t> negative(entries, {0, -1});
    EXPECT_THROW(factorize_dictionary(negative.column_keys(), negative.entries.offsets_32(), false), InvalidInput);
    const Dictionary<std::uint32_t> beyond(entries, {2});
    EXPECT_THROW(factorize_dictionary(beyond.column_keys(), beyond.entries.offsets_32(), true), InvalidInput);
}

// The row codes are written from a second reading of the keys. Keys or bits
// rewritten after the first pass checked them may name an entry outside the
// dictionary, one no row used (no code), or a null when no null was met: each is
// InvalidInput, never a code that is not one.
TEST(DictionaryFactorize, KeysRewrittenAfterTheFirstPassAreRefused) {
    // Each entry maps to its code. kNullMarker marks an entry that no row used.
    const std::vector<std::uint32_t> entry_codes{0, kNullMarker, 1};  // entry 1 unused
    std::vector<std::uint32_t> out(3);
    const auto write = [&](const Dictionary<std::int16_t>& d, std::uint32_t null_code) {
        write_dictionary_codes(d.column_keys(), std::span<const std::uint32_t>(entry_codes), null_code, 0,
                               std::span<std::uint32_t>(out));
    };
    const Values entries{"a", "b", "c"};
    // Keys 2 and 0 take their entries' codes 1 and 0, and the null key takes the null code 2.
    write(Dictionary<std::int16_t>(entries, {2, 0, std::nullopt}), 2);
    EXPECT_EQ(out, (std::vector<std::uint32_t>{1, 0, 2}));
    // The four key lists name, in turn, the unused entry 1, entry 3 past the end, key -1, and a
    // null when the null code is kNullMarker.
    for (const auto& keys : std::vector<std::vector<std::optional<std::int16_t>>>{
             {0, 1, 2}, {0, 3, 2}, {-1, 0, 2}, {0, 2, std::nullopt}}) {
        EXPECT_THROW(write(Dictionary<std::int16_t>(entries, keys), kNullMarker), InvalidInput);
    }
}

TEST(DictionaryFactorize, EqualsTheDecodedColumnForAnyThreadCount) {
    // Large enough for the parallel values path and the parallel key writer;
    // duplicate, unused and null entries.
    Values entries = generated_column(110'000, 11, 0.01);
    std::mt19937_64 rng(5);
    std::vector<std::optional<std::int32_t>> row_keys;
    // About one key in 20 is null. Keys come only from the first half of the entries, so the
    // second half stays unused.
    for (std::size_t r = 0; r < 150'000; ++r) {
        if (rng() % 20 == 0)
            row_keys.emplace_back(std::nullopt);
        else
            row_keys.emplace_back(static_cast<std::int32_t>(rng() % (entries.size() / 2)));
    }
    const Dictionary<std::int32_t> d(entries, row_keys);
    const Values decoded = d.decoded(entries);
    for (const bool sort : {false, true}) {
        // The decoded column's reference is the expected result for both offset layouts at each
        // thread count.
        const auto want = reference(decoded, sort);
        for (const int threads : {1, 2, 8}) {
            SCOPED_TRACE(testing::Message() << "sort " << sort << " threads " << threads);
            expect_same(in_arena(threads, [&] { return factorize_dictionary(d.column_keys(), d.entries.offsets_32(), sort); }),
                        want);
            expect_same(in_arena(threads, [&] { return factorize_dictionary(d.column_keys(), d.entries.offsets_64(), sort); }),
                        want);
        }
    }
}

}  // namespace
}  // namespace korvane::factorize
