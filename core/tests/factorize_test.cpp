/*
 * Checks the column factorization routines, which give each row a u32 code for its value's
 * category and record the first row of each category, against small worked columns and a
 * `std::map` reference. The tests follow the hashed path stage by stage. First come the float and
 * hash keys and the distinct-count estimate. Then per-chunk local tables, the partition of their
 * unique keys into hash shards, the merge that keeps each key's smallest row, and the renumbering
 * of shard codes by first row. Last comes the optional relabel into value order. Separate tests
 * cover the dense-range path for integers and the boolean path, and compare every path with the
 * reference under several `in_arena` thread counts.
 */
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "factorize/boolean.hpp"
#include "factorize/code_pairs.hpp"
#include "factorize/dense_range.hpp"
#include "factorize/estimate_distinct.hpp"
#include "factorize/fixed_column.hpp"
#include "factorize/hashed.hpp"
#include "utils/errors.hpp"
#include "in_arena.hpp"

namespace korvane::factorize {
namespace {

using Codes = CodeVector;
using Rows = std::vector<std::uint64_t>;

// Validity bits of `valid` (true = valid), stored from bit `offset` on.
struct Bitmap {
    // Backing bytes, one bit per row, least significant bit first; one extra byte beyond the bits
    // needed is allocated.
    std::vector<std::uint8_t> bytes;
    Validity view;
    // Bytes start as 0xFF (all valid), and each invalid row clears bit `offset + r`. For example,
    // with offset 3 row 10 clears bit 13, which is bit 5 of byte 1.
    Bitmap(const std::vector<bool>& valid, std::uint64_t offset = 0) : bytes((valid.size() + offset + 7) / 8 + 1, 0xFF) {
        for (std::size_t r = 0; r < valid.size(); ++r)
            if (!valid[r]) bytes[(offset + r) / 8] &= static_cast<std::uint8_t>(~(1u << ((offset + r) % 8)));
        // The view points into `bytes`, so it reads the bits stored above.
        view = {bytes.data(), offset, valid.size()};
    }
};

// Builds a column over `values`: with no bitmap it reports no nulls, and with one it takes the
// bitmap's view as validity.
template <class T>
FixedColumn<T> column_of(const std::vector<T>& values, const Bitmap* bitmap = nullptr) {
    FixedColumn<T> c{values, {}, false};
    if (bitmap) c.validity = bitmap->view, c.has_nulls = true;
    return c;
}

// The definition: first appearance (nulls one category), optionally renumbered
// by sort key with the null category last.
template <class T>
FactorizationResult reference(const FixedColumn<T>& column, bool sort) {
    using Key = typename FixedColumn<T>::Key;
    // Keyed by `std::optional` so that every null row maps to the single `nullopt` key. Codes come
    // from the count of representatives, not from the map's order.
    std::map<std::optional<Key>, std::uint32_t> code_of;
    FactorizationResult out;
    for (std::uint64_t r = 0; r < column.size(); ++r) {
        std::optional<Key> key;
        if (!column.nullable() || !column.is_null(r)) key = column.key(r);
        // A new key receives the next code and records its row as the representative; a repeated
        // key reuses its stored code.
        auto [it, inserted] = code_of.try_emplace(key, static_cast<std::uint32_t>(out.representatives.size()));
        if (inserted) out.representatives.push_back(r);
        out.codes.push_back(it->second);
    }
    if (!sort) return out;
    // Each category becomes ((is null, sort key), old code). Because `false` sorts before `true`,
    // the null category sorts after every valid one.
    std::vector<std::pair<std::pair<bool, typename FixedColumn<T>::SortKey>, std::uint32_t>> order;
    for (std::uint32_t c = 0; c < out.representatives.size(); ++c) {
        const auto row = out.representatives[c];
        const bool null = column.nullable() && column.is_null(row);
        order.push_back({{null, null ? typename FixedColumn<T>::SortKey{} : column.sort_key(row)}, c});
    }
    // Example: values {5, null, 3, 5, null} give first-appearance codes {0,1,2,0,1}. The order
    // becomes 3 (code 2), 5 (code 0), null (code 1), so `relabel` is {1,2,0}. Codes become
    // {1,2,0,1,2} and representatives {2,0,1}, which matches HashPath.WorkedColumns.
    std::sort(order.begin(), order.end());
    std::vector<std::uint32_t> relabel(order.size());
    Rows reps;
    // `relabel` maps an old code to its sorted position, and `reps` lists the representatives in
    // that same position order.
    for (std::uint32_t p = 0; p < order.size(); ++p) relabel[order[p].second] = p, reps.push_back(out.representatives[order[p].second]);
    for (auto& c : out.codes) c = relabel[c];
    out.representatives = reps;
    return out;
}

// Both zeros share one key, and so does every NaN, whatever its sign or payload. A float widened
// to double keys like the double. Along `ordered`, keys strictly increase with NaN after +inf, so
// comparing keys as unsigned integers follows value order.
TEST(FixedKeys, CanonicalFloatKey) {
    EXPECT_EQ(canonical_float_key(0.0), 0x8000000000000000ull);
    EXPECT_EQ(canonical_float_key(-0.0), 0x8000000000000000ull);
    EXPECT_EQ(canonical_float_key(std::nan("")), 0xFFF8000000000000ull);
    EXPECT_EQ(canonical_float_key(-std::nan("7")), 0xFFF8000000000000ull);
    EXPECT_EQ(canonical_float_key(-INFINITY), 0x000FFFFFFFFFFFFFull);
    EXPECT_EQ(canonical_float_key(INFINITY), 0xFFF0000000000000ull);
    EXPECT_EQ(canonical_float_key(1.0), 0xBFF0000000000000ull);
    EXPECT_EQ(canonical_float_key(static_cast<double>(1.0f)), canonical_float_key(1.0));
    const double ordered[] = {-INFINITY, -1e300, -1.0, -1e-300, 0.0, 1e-300, 1.5, 1e300, INFINITY, NAN};
    for (std::size_t i = 1; i < std::size(ordered); ++i)
        EXPECT_LT(canonical_float_key(ordered[i - 1]), canonical_float_key(ordered[i])) << i;
}

// A key's shard is `fixed_key_hash(key) % shards`. The tests pin the hash and its residues for 2,
// 3 and 4 shards, including the keys that CanonicalFloatKey expects for 0.0, NaN and 1.0.
TEST(FixedKeys, ShardOfWorkedValues) {
    const auto shards = [](std::uint64_t key) {
        return std::vector<std::uint64_t>{fixed_key_hash(key) % 2, fixed_key_hash(key) % 3, fixed_key_hash(key) % 4};
    };
    EXPECT_EQ(fixed_key_hash(0), 0u);
    EXPECT_EQ(fixed_key_hash(1), 0xA8B98AA717C4D5EBull);
    EXPECT_EQ(shards(1), (std::vector<std::uint64_t>{1, 2, 3}));
    EXPECT_EQ(shards(0xFF), (std::vector<std::uint64_t>{1, 0, 1}));
    EXPECT_EQ(fixed_key_hash(0x8000000000000000ull), 0x2000000u);
    EXPECT_EQ(shards(0x8000000000000000ull), (std::vector<std::uint64_t>{0, 2, 0}));
    EXPECT_EQ(shards(0xFFF8000000000000ull), (std::vector<std::uint64_t>{0, 0, 0}));
    EXPECT_EQ(shards(0xBFF0000000000000ull), (std::vector<std::uint64_t>{0, 1, 0}));
    // An Int8 -1 is hashed as 255, not sign-extended.
    const std::vector<std::int8_t> v{-1};
    // A column key widens the raw byte with no sign extension, so the row's hash equals the hash
    // of 0xFF.
    EXPECT_EQ(fixed_key_hash(column_of(v).key(0)), fixed_key_hash(0xFF));
}

// `for_each_sampled_row` over 5000 rows draws 4096 rows in a fixed, pinned sequence.
TEST(EstimateDistinct, SampleAndChao1) {
    std::vector<std::uint64_t> drawn;
    for_each_sampled_row(5000, [&](std::uint64_t r) { drawn.push_back(r); });
    ASSERT_EQ(drawn.size(), 4096u);
    EXPECT_EQ((std::vector<std::uint64_t>(drawn.begin(), drawn.begin() + 3)), (std::vector<std::uint64_t>{687, 4290, 4126}));
    // 10 categories seen, with 1 singleton and 1 doubleton, give 11. 10 with 3 and 2 give 12. When
    // every sampled row is a singleton and there are no doubletons, the estimate saturates at
    // `kEstimateCap`.
    EXPECT_EQ(chao1_estimate(10, 1, 1), 11u);
    EXPECT_EQ(chao1_estimate(10, 3, 2), 12u);
    EXPECT_EQ(chao1_estimate(4096, 4096, 0), kEstimateCap);
    EXPECT_EQ(chao1_estimate(1, 0, 0), 1u);

    // The test expects the count of rows (4096) for a 4096-row column of one value, and the
    // distinct count (1) once the column has 4097 rows.
    const std::vector<std::int64_t> small(4096, 3);
    EXPECT_EQ(estimate_distinct(column_of(small)), 4096u);
    const std::vector<std::int64_t> same(4097, 3);
    EXPECT_EQ(estimate_distinct(column_of(same)), 1u);
    // An all-null column counts as one category.
    const Bitmap all_null(std::vector<bool>(5000, false));
    const std::vector<double> nulls(5000, 1.0);
    EXPECT_EQ(estimate_distinct(column_of(nulls, &all_null)), 1u);
    std::vector<std::uint64_t> distinct(1'000'000);
    for (std::size_t i = 0; i < distinct.size(); ++i) distinct[i] = i * 7919;
    // Rows drawn twice leave doubletons, so the guess is large but below the cap.
    EXPECT_GT(estimate_distinct(column_of(distinct)), 500'000u);
}

// `factorize_one_chunk` writes codes local to the chunk only into `codes[begin, end)`. It returns
// the chunk's first rows as global row numbers, together with its null code.
TEST(ChunkLocal, WorkedChunks) {
    {
        std::vector<std::int32_t> v(205, 0);
        v[200] = 7, v[201] = 7, v[202] = 3, v[203] = 7, v[204] = 3;
        Codes codes(v.size());
        const auto t = factorize_one_chunk<false>(column_of(v), 200, 205, codes, 64);
        EXPECT_EQ(Codes(codes.begin() + 200, codes.end()), (Codes{0, 0, 1, 0, 1}));
        EXPECT_EQ(t.representatives, (Rows{200, 202}));
        EXPECT_FALSE(t.null_code);
    }
    {
        const std::vector<double> v{-0.0, 0.0, std::nan(""), -std::nan("3"), 1.0};
        Codes codes(v.size());
        // A capacity of 1 still holds three keys. −0.0 and 0.0 share code 0, and the two NaNs
        // share code 1.
        const auto t = factorize_one_chunk<false>(column_of(v), 0, 5, codes, 1);
        EXPECT_EQ(codes, (Codes{0, 0, 1, 1, 2}));
        EXPECT_EQ(t.representatives, (Rows{0, 2, 4}));
    }
    {
        std::vector<std::int64_t> v(14, 0);
        v[11] = 5, v[12] = 99, v[13] = 6;
        std::vector<bool> valid(14, true);
        valid[10] = valid[12] = false;
        // The bitmap starts at bit 3 and rows 10 and 12 are null. Row 10 opens the null category
        // as code 0, and row 12 joins it even though its value is 99.
        const Bitmap bits(valid, 3);
        Codes codes(v.size());
        const auto t = factorize_one_chunk<true>(column_of(v, &bits), 10, 14, codes, 64);
        EXPECT_EQ(Codes(codes.begin() + 10, codes.end()), (Codes{0, 1, 0, 2}));
        EXPECT_EQ(t.representatives, (Rows{10, 11, 13}));
        EXPECT_EQ(t.null_code, 0u);
    }
}

// The length is ceil(100,000 / 3) = 33,334, and the last chunk keeps the rest: 100,000 − 2·33,334
// = 33,332.
TEST(ChunkLocal, Layout) {
    const auto a = ChunkLayout::split(100'000, 3);
    EXPECT_EQ(a.length, 33'334u);
    EXPECT_EQ(a.count, 3u);
    EXPECT_EQ(a.end(2) - a.begin(2), 33'332u);
    // Asking for 400 chunks gives length ceil(100,100 / 400) = 251. That needs only 399 chunks,
    // and the last holds 100,100 − 398·251 = 202 rows. Zero rows give zero chunks, and zero chunks
    // requested panics.
    const auto b = ChunkLayout::split(100'100, 400);
    EXPECT_EQ(b.length, 251u);
    EXPECT_EQ(b.count, 399u);
    EXPECT_EQ(b.end(398) - b.begin(398), 202u);
    EXPECT_EQ(ChunkLayout::split(0, 4).count, 0u);
    EXPECT_THROW(ChunkLayout::split(10, 0), Panic);
}

TEST(ChunkLocal, MapCapacity) {
    // Never below the chunk's share of the estimate, at least 64 keys.
    EXPECT_EQ(chunk_map_capacity(10, 20, 8), 64u);
    EXPECT_EQ(chunk_map_capacity(520, 10, 8), 65u);
    // Evenly spread keys: a chunk of 1.25M rows meets about 71% of 10^6 keys.
    const auto spread = chunk_map_capacity(1'000'000, 1'250'000, 8);
    EXPECT_GT(spread, 700'000u);
    EXPECT_LT(spread, 720'000u);
    EXPECT_LE(chunk_map_capacity(4'000'000, 1'000, 8), 500'000u);
    // A saturated estimate: a chunk of distinct rows.
    EXPECT_EQ(chunk_map_capacity(kEstimateCap, 1'250'000, 8), 1'250'000u);
}

// Chunk 0 holds the keys 9, 1, 2 and chunk 1 holds 4, null, 8, 9, so key 9 appears in both chunks.
TEST(Shards, PartitionAndMerge) {
    // Chunk 0 = rows 0..5, chunk 1 = rows 6..9 (with a null at row 7).
    const std::vector<std::int16_t> v{9, 1, 2, 1, 2, 9, 4, 0, 8, 9};
    std::vector<bool> valid(10, true);
    valid[7] = false;
    const Bitmap bits(valid);
    const auto column = column_of(v, &bits);
    Codes codes(v.size());
    const auto chunks = ChunkLayout::of_length(10, 6);
    // The local null code in chunk 1 is 1, because its null row 7 is the chunk's second new
    // category.
    const auto tables = factorize_chunk_local<true>(column, codes, chunks, 64);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[1].representatives, (Rows{6, 7, 8, 9}));
    EXPECT_EQ(tables[1].null_code, 1u);
    for (const std::uint64_t shards : {1, 2, 3, 5}) {
        const auto buckets = partition_chunk_uniques(column, std::span<const ChunkLocalTable>(tables),
                                                           FixedKeyHash{}, shards);
        std::size_t entries = 0;
        for (const auto& b : buckets) {
            ASSERT_EQ(b.size(), shards);
            for (std::uint64_t s = 0; s < shards; ++s)
                for (const auto& e : b[s]) {
                    ++entries;
                    EXPECT_EQ(fixed_key_hash(e.key) % shards, s);
                }
        }
        EXPECT_EQ(entries, 3u + 3u);  // the null local code yields no entry
        // The merge gives each key the smallest row over all chunks. Key 9 keeps row 0 rather than
        // chunk 1's row 9, and the result is the same for every shard count.
        const auto merged = merge_all_shards(column, std::span<const ShardBuckets<std::uint16_t>>(buckets), shards);
        std::map<std::uint16_t, std::uint64_t> first;
        for (const auto& t : merged)
            for (const auto& [key, code] : t.key_codes) first[key] = t.representatives[code];
        EXPECT_EQ(first, (std::map<std::uint16_t, std::uint64_t>{{9, 0}, {1, 1}, {2, 2}, {4, 6}, {8, 8}}));
        // The offsets are prefix sums of the shard sizes: shards + 1 entries, ending at the 5
        // distinct valid keys.
        const auto offsets = shard_offsets(std::span<const ShardTable<FixedColumn<std::int16_t>>>(merged));
        EXPECT_EQ(offsets.size(), shards + 1);
        EXPECT_EQ(offsets.back(), 5u);
    }
}

// Two chunks each hold one shard of (key, row) entries. Key 5 appears at rows 40 and 12 and keeps
// 12, while key 6 keeps 41. Asking for shard 1 of a single shard panics.
TEST(Shards, MergeKeepsSmallestRowOfUnorderedBuckets) {
    const std::vector<std::uint32_t> v{0};
    std::vector<ShardBuckets<std::uint32_t>> buckets{{{{5, 40}, {6, 41}}}, {{{5, 12}}}};
    const auto t = merge_shard_buckets(column_of(v), std::span<const ShardBuckets<std::uint32_t>>(buckets), 0);
    EXPECT_EQ(t.representatives, (Rows{12, 41}));
    EXPECT_THROW(merge_shard_buckets(column_of(v), std::span<const ShardBuckets<std::uint32_t>>(buckets), 1), Panic);
}

// Each shard's local code i becomes global code `offsets[shard] + i`, so pair g carries code g.
// Shard 2's first row, 0, lands at code 3, and the empty shard adds nothing.
TEST(CodePairs, EmitSortAndFinalTable) {
    const Rows a{2, 7, 10}, b{}, c{0, 4};
    const std::vector<std::span<const std::uint64_t>> reps{a, b, c};
    const std::vector<std::uint32_t> offsets{0, 3, 3, 5};
    auto pairs = emit_shard_code_pairs(reps, offsets);
    ASSERT_EQ(pairs.size(), 5u);
    for (std::uint32_t g = 0; g < 5; ++g) EXPECT_EQ(pairs[g].code, g);
    EXPECT_EQ(pairs[3].row, 0u);

    for (const int threads : {1, 8}) {
        // 64 rows: few enough pairs to sort; 6 rows: a pass over the rows ranks them.
        for (const std::uint64_t rows : {64, 11}) {
            // The rows by code are {2,7,10,0,4}. Sorted by row, the new codes follow rows
            // 0,2,4,7,10, so `final_codes[g]` is {1,3,4,0,2}. The result must not depend on the
            // row count (64 or 11) or on the thread count.
            const auto plain = in_arena(threads, [&] { return number_by_first_appearance(pairs, 5, std::nullopt, rows); });
            EXPECT_EQ(plain.representatives, (Rows{0, 2, 4, 7, 10}));
            EXPECT_EQ(plain.final_codes, (std::vector<std::uint32_t>{1, 3, 4, 0, 2}));
            EXPECT_FALSE(plain.null_code);

            // With null row 5 as well, the null category ranks between rows 4 and 7, so it gets
            // code 3 and the later codes move up by one.
            const auto with_null = in_arena(threads, [&] { return number_by_first_appearance(pairs, 5, 5, rows); });
            EXPECT_EQ(with_null.representatives, (Rows{0, 2, 4, 5, 7, 10}));
            EXPECT_EQ(with_null.null_code, 3u);
            EXPECT_EQ(with_null.final_codes, (std::vector<std::uint32_t>{1, 4, 5, 0, 2}));
        }
    }
    // With no pairs, the null row is the only category.
    const auto only_null = number_by_first_appearance({}, 0, 9, 10);
    EXPECT_EQ(only_null.representatives, (Rows{9}));
    EXPECT_EQ(only_null.null_code, 0u);

    // A pair whose code (3) is not below the code count (1) panics.
    CodePairs bad{{0, 3}};
    EXPECT_THROW(number_by_first_appearance(bad, 1, std::nullopt, 4), Panic);
}

// 60,000 distinct shuffled rows out of 200,000 carry codes 0..59,999, plus null row 17.
TEST(CodePairs, RankingByRowsMatchesSorting) {
    std::mt19937_64 rng(3);
    std::vector<std::uint64_t> rows(200'000);
    std::iota(rows.begin(), rows.end(), 0);
    std::shuffle(rows.begin(), rows.end(), rng);
    CodePairs pairs;
    for (std::uint32_t g = 0; g < 60'000; ++g) pairs.push_back({rows[g], g});
    // 60,000 pairs among 200,000 rows are ranked by a pass over the rows; among 10^7 rows, sorted.
    const auto ranked = in_arena(8, [&] { return number_by_first_appearance(pairs, pairs.size(), 17, rows.size()); });
    const auto sorted = in_arena(8, [&] { return number_by_first_appearance(pairs, pairs.size(), 17, 10'000'000); });
    // Renumbering gives the same codes whether it ranks by a pass over the rows or by sorting, and
    // on 1 thread or 8. The representatives come out in ascending row order.
    const auto sequential = in_arena(1, [&] { return number_by_first_appearance(pairs, pairs.size(), 17, 10'000'000); });
    EXPECT_EQ(ranked.representatives, sorted.representatives);
    EXPECT_EQ(ranked.final_codes, sorted.final_codes);
    EXPECT_EQ(ranked.null_code, sorted.null_code);
    EXPECT_EQ(sequential.final_codes, sorted.final_codes);
    EXPECT_TRUE(std::is_sorted(ranked.representatives.begin(), ranked.representatives.end()));
    // Two pairs on one row cannot both be first rows.
    pairs[1].row = pairs[0].row;
    // Two pairs sharing a row cannot both be first rows, so the call panics.
    EXPECT_THROW(in_arena(8, [&] { return number_by_first_appearance(pairs, pairs.size(), std::nullopt, rows.size()); }),
                 Panic);
}

// The largest code count accepted is 0xFFFFFFFE; one more panics with the message below.
// `push_new_code` returns the current count of representatives as the new code and appends the
// row.
TEST(CodeLimit, PushNewCode) {
    EXPECT_NO_THROW(check_code_limit(0xFFFFFFFEull));
    try {
        check_code_limit(0xFFFFFFFFull);
        FAIL();
    } catch (const Panic& e) {
        EXPECT_STREQ(e.what(), "factorization codes must fit in u32 (column cardinality exceeded u32::MAX - 1)");
    }
    Rows reps;
    EXPECT_EQ(push_new_code(reps, 7), 0u);
    EXPECT_EQ(push_new_code(reps, 9), 1u);
    EXPECT_EQ(reps, (Rows{7, 9}));
}

TEST(ValueOrder, FloatsAndNulls) {
    const std::vector<double> v{2.5, std::nan(""), -0.0, 0.0, -INFINITY, 0.0, -std::nan("5"), 1.0};
    std::vector<bool> valid(v.size(), true);
    valid[3] = false;
    const Bitmap bits(valid);
    const auto r = factorize_hashed(column_of(v, &bits), true);
    // The first-appearance codes would be 2.5→0, NaN→1, ±0→2, null→3, −inf→4, 1.0→5. In value
    // order they become −inf, 0, 1.0, 2.5, NaN, null. The null-masked 0.0 at row 3 does not join
    // the zero category.
    EXPECT_EQ(r.codes, (Codes{3, 4, 1, 5, 0, 1, 4, 2}));
    EXPECT_EQ(r.representatives, (Rows{4, 2, 7, 0, 1, 3}));
}

// Int8 codes follow signed order (−128, −1, 1, 127), even though the hash key of −1 is 0xFF. Uint8
// codes follow unsigned order (1, 127, 128, 255).
TEST(ValueOrder, SignedAndUnsignedBytes) {
    const std::vector<std::int8_t> s{1, -1, 127, -128};
    EXPECT_EQ(factorize_hashed(column_of(s), true).codes, (Codes{2, 1, 3, 0}));
    const std::vector<std::uint8_t> u{1, 255, 127, 128};
    EXPECT_EQ(factorize_hashed(column_of(u), true).codes, (Codes{0, 3, 1, 2}));
    // `relabel_codes` replaces each code c with `map[c]`. On the second call code 2 has no entry
    // in a one-entry map, so it panics.
    Codes codes{0, 1, 2};
    relabel_codes(codes, Codes{2, 0, 1});
    EXPECT_EQ(codes, (Codes{2, 0, 1}));
    EXPECT_THROW(relabel_codes(codes, Codes{0}), Panic);
}

// The value order takes the null category from the coding pass: a bitmap
// rewritten since (the representative of the null category now valid, another
// one now null) changes nothing.
TEST(ValueOrder, TheNullCategoryIsTheOneTheCodingPassFound) {
    const std::vector<std::int32_t> v{7, 0, 3};
    const Bitmap now({false, true, true});  // row 0 reads null, row 1 valid
    FactorizationResult r{Codes{0, 1, 2}, Rows{0, 1, 2}};
    // Code 1 is passed as the null category, so row 0 is ranked by its value 7 even though the
    // bitmap now reads it as null. The order is 3 (code 2), 7 (code 0), null (code 1).
    sort_uniques_and_remap(r, column_of(v, &now), std::optional<std::uint32_t>(1));
    EXPECT_EQ(r.codes, (Codes{1, 2, 0}));
    EXPECT_EQ(r.representatives, (Rows{2, 0, 1}));
}

// A column whose keys read differently from the `changes_after`-th read on
// (memory rewritten while the call runs).
struct ChangingColumn : FixedColumn<std::int64_t> {
    // The read count at which keys start to read differently; `UINT64_MAX` keeps them unchanged.
    std::uint64_t changes_after = UINT64_MAX;
    // Atomic, because reads can come from several pool threads at once.
    mutable std::atomic<std::uint64_t> reads{0};
    // Adds 1000 to the key from the `changes_after`-th read on, which counts every read across the
    // whole call.
    Key key(std::uint64_t row) const {
        return FixedColumn::key(row) + (reads.fetch_add(1) < changes_after ? 0 : 1000);
    }
};

// Keys rewritten between the partition into shards and the final remap find no
// entry in their shard: InvalidInput. The coding pass reads each of the 8 rows
// once, the partition and the remap each read the 4 representatives once.
TEST(HashPath, KeysRewrittenBeforeTheRemapAreInvalidInput) {
    const std::vector<std::int64_t> v{1, 2, 1, 2, 3, 3, 4, 4};
    // Reads 0–7 are the coding pass, 8–11 the partition and 12–15 the remap. `run(8)` changes the
    // keys for both the partition and the remap, so they still match each other. `run(12)` changes
    // them only for the remap.
    const auto run = [&](std::uint64_t changes_after) {
        ChangingColumn column;
        column.values = v;
        column.changes_after = changes_after;
        return in_arena(2, [&] { return factorize_hashed_parallel<false>(column, false, 2, 4); });
    };
    EXPECT_EQ(run(UINT64_MAX).codes, (Codes{0, 1, 0, 1, 2, 2, 3, 3}));
    EXPECT_EQ(run(8).codes, (Codes{0, 1, 0, 1, 2, 2, 3, 3}));  // the partition and the remap agree
    EXPECT_THROW(run(12), InvalidInput);
}

// Null rows 1 and 4 form one category, code 1, after the 5 at row 0. With sorting, 3, 5 and null
// become codes 0, 1 and 2.
TEST(HashPath, WorkedColumns) {
    const std::vector<std::int16_t> v{5, 0, 3, 5, 0};
    const Bitmap bits({true, false, true, true, false});
    auto r = factorize_hashed(column_of(v, &bits), false);
    EXPECT_EQ(r.codes, (Codes{0, 1, 2, 0, 1}));
    EXPECT_EQ(r.representatives, (Rows{0, 1, 2}));
    r = factorize_hashed(column_of(v, &bits), true);
    EXPECT_EQ(r.codes, (Codes{1, 2, 0, 1, 2}));
    EXPECT_EQ(r.representatives, (Rows{2, 0, 1}));
    const std::vector<std::int64_t> empty;
    EXPECT_TRUE(factorize_hashed(column_of(empty), true).codes.empty());
}

// Every path, thread count and null mode against the definition.
template <class T>
std::vector<T> random_values(std::size_t n, std::uint64_t cardinality, std::mt19937_64& rng) {
    std::vector<T> v(n);
    // Draws a category number k in [0, cardinality − 1] uniformly.
    std::uniform_int_distribution<std::uint64_t> pick(0, cardinality - 1);
    for (auto& x : v) {
        const std::uint64_t k = pick(rng);
        if constexpr (std::is_floating_point_v<T>) {
            // The six lowest k give signed zeros, signed NaNs and infinities, so collapsing them
            // into categories is exercised. Other k map to spaced finite values.
            const T specials[] = {T(0.0), T(-0.0), T(NAN), -T(NAN), T(INFINITY), -T(INFINITY)};
            x = k < 6 ? specials[k] : static_cast<T>(static_cast<double>(k) * 0.37 - 50.0);
        } else {
            // Integer k are scrambled and then narrowed by the cast, so narrow types may merge
            // some categories. The reference sees the same values, so it stays correct.
            x = static_cast<T>(k * 0x9E3779B97F4A7C15ull >> 17);
        }
    }
    return v;
}

template <class T>
void check_all_paths(std::size_t n, std::uint64_t cardinality, bool with_nulls, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    const auto values = random_values<T>(n, cardinality, rng);
    std::vector<bool> valid(n, true);
    if (with_nulls)
        for (std::size_t r = 0; r < n; ++r) valid[r] = rng() % 7 != 0;
    // Roughly one row in seven is null, and the bitmap starts at bit `seed % 8` so that unaligned
    // validity is exercised.
    const Bitmap bits(valid, seed % 8);
    const auto column = column_of(values, with_nulls ? &bits : nullptr);
    for (const bool sort : {false, true}) {
        const auto expected = reference(column, sort);
        for (const int threads : {1, 2, 3, 7, 8}) {
            const auto got = in_arena(threads, [&] { return factorize_hashed(column, sort); });
            ASSERT_EQ(got.codes, expected.codes) << n << " rows, " << threads << " threads, sort " << sort;
            ASSERT_EQ(got.representatives, expected.representatives);
            if constexpr (std::is_integral_v<T>) {
                const auto dense = in_arena(threads, [&] {
                    return factorize_dense_range(std::span<const T>(values), column.validity, sort);
                });
                // The dense path may decline by returning no value, and is compared only when it
                // returns one.
                if (dense) {
                    ASSERT_EQ(dense->codes, expected.codes) << "dense, " << threads << " threads";
                    ASSERT_EQ(dense->representatives, expected.representatives);
                }
            }
        }
    }
}

TEST(HashPath, AllPathsAgreeWithTheDefinition) {
    check_all_paths<std::int64_t>(100'000, 50'000, true, 1);
    check_all_paths<std::int64_t>(99'999, 30'000, false, 2);
    check_all_paths<std::uint64_t>(120'001, 25'000, false, 3);
    check_all_paths<double>(100'000, 1'000, true, 4);
    check_all_paths<float>(110'000, 40'000, false, 5);
    check_all_paths<std::int32_t>(100'000, 100, true, 6);
    check_all_paths<std::uint32_t>(130'000, 90'000, true, 7);
    check_all_paths<std::int8_t>(100'000, 256, true, 8);
    check_all_paths<std::uint16_t>(100'000, 65'536, false, 9);
}

TEST(HashPath, NewKeysOnlyInTheLastChunkAndLateNulls) {
    // The first n − 500 rows cycle through 1000 keys. The last 500 rows are new negative keys that
    // appear only at the end, and the single null is near the end too, so a late chunk opens new
    // categories.
    const std::size_t n = 200'000;
    std::vector<std::int64_t> v(n);
    for (std::size_t r = 0; r < n; ++r) v[r] = static_cast<std::int64_t>(r % 1000) * 1'000'003;
    for (std::size_t r = n - 500; r < n; ++r) v[r] = -static_cast<std::int64_t>(r);
    std::vector<bool> valid(n, true);
    valid[n - 3] = false;
    const Bitmap bits(valid);
    const auto column = column_of(v, &bits);
    for (const bool sort : {false, true}) {
        const auto expected = reference(column, sort);
        for (const int threads : {2, 3, 7, 8}) {
            const auto got = in_arena(threads, [&] { return factorize_hashed(column, sort); });
            ASSERT_EQ(got.codes, expected.codes);
            ASSERT_EQ(got.representatives, expected.representatives);
        }
    }
}

// `valid_min_max` takes the minimum and maximum over valid rows only, comparing with the element
// type's signedness. An empty validity view counts every row as valid, and the result is empty
// when no row is valid.
TEST(DenseRange, ValueRange) {
    const std::vector<std::int32_t> a{7, 5, 7, 9};
    auto r = valid_min_max(std::span<const std::int32_t>(a), {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->min, 5);
    EXPECT_EQ(r->max, 9);
    const std::vector<std::int32_t> b{-100, 3, 100, 3};
    const Bitmap bits({false, true, false, true}, 3);
    // The bitmap starts at bit 3 and keeps only rows 1 and 3, both 3, so −100 and 100 are ignored.
    r = valid_min_max(std::span<const std::int32_t>(b), bits.view, false);
    EXPECT_EQ(r->min, 3);
    EXPECT_EQ(r->max, 3);
    const Bitmap none({false, false});
    EXPECT_FALSE(valid_min_max(std::span<const std::int32_t>(b).first(2), none.view, false));
    const std::vector<std::uint8_t> u{200, 3};
    EXPECT_EQ(valid_min_max(std::span<const std::uint8_t>(u), {}, false)->min, 3);
    const std::vector<std::uint64_t> big{0, UINT64_MAX};
    EXPECT_EQ(valid_min_max(std::span<const std::uint64_t>(big), {}, false)->max, UINT64_MAX);
    const std::vector<std::int64_t> s{0, -1};
    EXPECT_EQ(valid_min_max(std::span<const std::int64_t>(s), {}, false)->min, -1);

    // Parallel and sequential agree, also when the only valid row is last.
    std::vector<std::int64_t> many(300'001);
    // 7919·i mod 100,003 runs through every residue for i < 100,003, so the values span exactly
    // −50,000 to 100,002 − 50,000 = 50,002.
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<std::int64_t>((i * 7919) % 100'003) - 50'000;
    std::vector<bool> valid(many.size(), false);
    valid.back() = true;
    const Bitmap last(valid, 5);
    for (const int threads : {1, 2, 8}) {
        const auto p = in_arena(threads, [&] { return valid_min_max(std::span<const std::int64_t>(many), {}, true); });
        EXPECT_EQ(p->min, -50'000);
        EXPECT_EQ(p->max, 50'002);
        const auto q = in_arena(threads, [&] { return valid_min_max(std::span<const std::int64_t>(many), last.view, true); });
        EXPECT_EQ(q->min, many.back());
        EXPECT_EQ(q->max, many.back());
    }
}

// The last two results equal rows / (8 · second argument): 1,000,000 / 32 and 10^7 / 128. The
// first comes out at 8,192 where that quotient would be 6,250.
TEST(DenseRange, ChunkLength) {
    EXPECT_EQ(dense_chunk_length(100'000, 2), 8192u);
    EXPECT_EQ(dense_chunk_length(1'000'000, 4), 31'250u);
    EXPECT_EQ(dense_chunk_length(10'000'000, 16), 78'125u);
}

// Cell `value − min` holds the bitwise NOT of the value's first row, and zero marks an unused
// cell. Values 7, 5, 7, 9 with min 5 fill slot 2 with ~0, slot 0 with ~1 and slot 4 with ~3.
TEST(DenseRange, FirstOccurrenceTable) {
    const std::vector<std::int32_t> v{7, 5, 7, 9};
    FirstOccurrenceTable<std::int32_t> table{5, ZeroedCells(5)};
    mark_first_occurrence(std::span<const std::int32_t>(v), {}, false, table);
    EXPECT_EQ(Codes(table.cells.span().begin(), table.cells.span().end()),
              (Codes{0xFFFFFFFE, 0, 0xFFFFFFFF, 0, 0xFFFFFFFC}));
    // Used slots come back in slot order, each with its decoded first row.
    const auto used = collect_used_slots(table.cells.span(), false);
    ASSERT_EQ(used.size(), 3u);
    EXPECT_EQ(used[0].first_row, 1u);
    EXPECT_EQ(used[2].slot, 4u);

    const std::vector<std::int32_t> w{-1, 3, 1000, 3};
    const Bitmap bits({false, true, false, true});
    FirstOccurrenceTable<std::int32_t> t2{3, ZeroedCells(1)};
    mark_first_occurrence(std::span<const std::int32_t>(w), bits.view, false, t2);
    // Only rows 1 and 3 (value 3) are valid, so cell 0 holds ~1. The first null row, 0, is stored
    // in `null_cell` as ~0.
    EXPECT_EQ(t2.cells.span()[0], 0xFFFFFFFEu);
    EXPECT_EQ(t2.null_cell, 0xFFFFFFFFu);

    // A value outside the table's range (rewritten since the range was taken)
    // is invalid input.
    FirstOccurrenceTable<std::int32_t> small{5, ZeroedCells(2)};
    // Value 7 needs slot 2 of a two-cell table, so the call throws InvalidInput.
    EXPECT_THROW(mark_first_occurrence(std::span<const std::int32_t>(v), {}, false, small), InvalidInput);

    const std::vector<std::int64_t> extremes{INT64_MIN, INT64_MIN + 2};
    FirstOccurrenceTable<std::int64_t> t3{INT64_MIN, ZeroedCells(3)};
    mark_first_occurrence(std::span<const std::int64_t>(extremes), {}, false, t3);
    // INT64_MIN + 2 lands in slot 2 with no signed overflow.
    EXPECT_EQ(t3.cells.span()[2], 0xFFFFFFFEu);
}

TEST(DenseRange, ParallelCollectionMatchesSequential) {
    ZeroedCells cells(300'000);
    // Every seventh cell holds ~(3i), and the rest stay zero (unused).
    for (std::uint64_t i = 0; i < cells.size(); i += 7) cells.span()[i] = ~static_cast<std::uint32_t>(i * 3);
    const auto seq = collect_used_slots(cells.span(), false);
    const auto par = in_arena(8, [&] { return collect_used_slots(cells.span(), true); });
    ASSERT_EQ(seq.size(), par.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
        EXPECT_EQ(seq[i].slot, par[i].slot);
        EXPECT_EQ(seq[i].first_row, par[i].first_row);
    }
}

// Row 0 is null and first, so the null category gets code 0. With sorting, 3, 5 and null become
// codes 0, 1 and 2.
TEST(DenseRange, WorkedColumnsAndDeclines) {
    const std::vector<std::int32_t> v{0, 5, 3, 5};
    const Bitmap bits({false, true, true, true});
    auto r = factorize_dense_range(std::span<const std::int32_t>(v), bits.view, false);
    EXPECT_EQ(r->codes, (Codes{0, 1, 2, 1}));
    EXPECT_EQ(r->representatives, (Rows{0, 1, 2}));
    r = factorize_dense_range(std::span<const std::int32_t>(v), bits.view, true);
    EXPECT_EQ(r->codes, (Codes{2, 1, 0, 1}));
    EXPECT_EQ(r->representatives, (Rows{2, 1, 0}));

    const Bitmap none({false, false, false, false});
    for (const bool sort : {false, true}) {
        r = factorize_dense_range(std::span<const std::int32_t>(v), none.view, sort);
        // When every row is null, the whole column is one category, whose representative is row 0.
        EXPECT_EQ(r->codes, (Codes{0, 0, 0, 0}));
        EXPECT_EQ(r->representatives, (Rows{0}));
    }
    EXPECT_TRUE(factorize_dense_range(std::span<const std::int32_t>(), {}, true)->codes.empty());

    // The span bound is exclusive: 4 rows admit a span of 15, not 16.
    const std::vector<std::int64_t> fits{0, 15, 3, 3}, wide{0, 16, 3, 3};
    // Beyond the two examples shown, a column spanning all of int64 is declined. Values near the
    // top of uint64 are accepted because their span is small.
    EXPECT_TRUE(factorize_dense_range(std::span<const std::int64_t>(fits), {}, false));
    EXPECT_FALSE(factorize_dense_range(std::span<const std::int64_t>(wide), {}, false));
    const std::vector<std::int64_t> full{INT64_MIN, INT64_MAX};
    EXPECT_FALSE(factorize_dense_range(std::span<const std::int64_t>(full), {}, false));
    const std::vector<std::uint64_t> top{UINT64_MAX, UINT64_MAX - 2};
    r = factorize_dense_range(std::span<const std::uint64_t>(top), {}, true);
    EXPECT_EQ(r->codes, (Codes{1, 0}));
    // 8- and 16-bit columns have no span bound.
    const std::vector<std::int8_t> bytes{127, -128};
    r = factorize_dense_range(std::span<const std::int8_t>(bytes), {}, true);
    EXPECT_EQ(r->codes, (Codes{1, 0}));
    EXPECT_EQ(r->representatives, (Rows{1, 0}));
    const std::vector<std::int16_t> shorts{-32768, 32767, 0};
    EXPECT_TRUE(factorize_dense_range(std::span<const std::int16_t>(shorts), {}, false));
}

// `factorize_booleans` reads the value bits and the validity bits. Rows: true→0, null→1, false→2.
// Sorted, false, true and null become codes 0, 1 and 2.
TEST(Booleans, WorkedColumns) {
    const Bitmap values({true, false, false, true});
    const Bitmap validity({true, false, true, true});
    auto r = factorize_booleans(values.view, validity.view, true, false);
    EXPECT_EQ(r.codes, (Codes{0, 1, 2, 0}));
    EXPECT_EQ(r.representatives, (Rows{0, 1, 2}));
    r = factorize_booleans(values.view, validity.view, true, true);
    EXPECT_EQ(r.codes, (Codes{1, 2, 0, 1}));
    EXPECT_EQ(r.representatives, (Rows{2, 0, 1}));
    const Bitmap falses({false, false});
    for (const bool sort : {false, true}) {
        r = factorize_booleans(falses.view, {}, false, sort);
        EXPECT_EQ(r.codes, (Codes{0, 0}));
        EXPECT_EQ(r.representatives, (Rows{0}));
    }
    // An empty column gives empty codes rather than declining.
    EXPECT_TRUE(factorize_booleans({}, {}, false, true).codes.empty());
}

}  // namespace
}  // namespace korvane::factorize
