// The per-row work of large groups runs in blocks on the pool; the bytes of every
// result must not depend on the block threshold, the block size or the threads.
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "measures/individual/jump_lengths.hpp"
#include "measures/individual/radius_of_gyration.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/total_distance.hpp"

namespace korvane {
namespace {

struct Table {
    std::vector<double> lat, lng;
    std::vector<std::uint64_t> ends;     // presorted groups
    std::vector<std::uint64_t> indices;  // the same groups over shuffled rows
    std::vector<std::uint8_t> mask;      // a few rows unusable
};

// Group sizes: one huge user, Zipf-like users, tiny users.
Table make_table(const std::vector<std::uint64_t>& sizes, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    Table t;
    std::uint64_t n = 0;
    for (const auto s : sizes) t.ends.push_back(n += s);
    for (std::uint64_t i = 0; i < n; ++i) {
        t.lat.push_back(45.0 + jitter(rng));
        t.lng.push_back(9.0 + jitter(rng));
        t.mask.push_back(rng() % 17 != 0);
    }
    // Indexed form: the rows of the table permuted, group g listing the new
    // positions of its rows in order.
    std::vector<std::uint64_t> where(n);
    std::iota(where.begin(), where.end(), 0);
    std::shuffle(where.begin(), where.end(), rng);
    std::vector<double> lat(n), lng(n);
    std::vector<std::uint8_t> mask(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        lat[where[i]] = t.lat[i];
        lng[where[i]] = t.lng[i];
        mask[where[i]] = t.mask[i];
    }
    t.indices = where;
    t.lat.insert(t.lat.end(), lat.begin(), lat.end());  // second half: shuffled columns
    t.lng.insert(t.lng.end(), lng.begin(), lng.end());
    t.mask.insert(t.mask.end(), mask.begin(), mask.end());
    return t;
}

std::vector<std::uint64_t> bits(std::span<const double> v) {
    std::vector<std::uint64_t> out;
    for (const double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

// Every result of the blocked measures, as bytes.
std::vector<std::vector<std::uint64_t>> measure_all(const Table& t) {
    const std::size_t n = t.ends.empty() ? 0 : t.ends.back();
    const std::span<const double> lat(t.lat.data(), n), lng(t.lng.data(), n);
    const std::span<const double> lat_s(t.lat.data() + n, n), lng_s(t.lng.data() + n, n);
    const std::span<const std::uint8_t> mask_s(t.mask.data() + n, n);
    std::vector<std::vector<std::uint64_t>> out;
    out.push_back(bits(compute_radius_of_gyration_presorted(lat, lng, t.ends).values));
    out.push_back(bits(compute_radius_of_gyration_indexed(lat_s, lng_s, t.indices, t.ends, mask_s).values));
    out.push_back(bits(compute_radius_of_gyration_indexed(lat_s, lng_s, t.indices, t.ends, std::nullopt).values));
    out.push_back(bits(compute_jump_lengths_presorted(lat, lng, t.ends).values));
    out.push_back(bits(compute_jump_lengths_indexed(lat_s, lng_s, t.indices, t.ends, mask_s).values));
    out.push_back(bits(compute_total_distance_presorted(lat, lng, t.ends)));
    out.push_back(bits(total_distance_indexed(lat_s, lng_s, t.indices, t.ends, mask_s)));
    return out;
}

TEST(LargeGroupBlocks, SameBytesForAnyThresholdBlockSizeAndThreads) {
    std::vector<std::uint64_t> zipf;
    for (std::uint64_t k = 1; k <= 40; ++k) zipf.push_back(3000 / k);
    const std::vector<std::vector<std::uint64_t>> shapes = {
        {20000}, zipf, std::vector<std::uint64_t>(300, 3), {1, 0, 9000, 2, 0}};
    const RowBlocking saved = row_blocking();
    for (std::size_t s = 0; s < shapes.size(); ++s) {
        const Table t = make_table(shapes[s], s + 1);
        set_row_blocking({~std::size_t{0}, 1});  // never split: one task per group
        const auto expected = tbb::task_arena(1).execute([&] { return measure_all(t); });
        for (const std::size_t block : {1u, 7u, 1000u}) {
            for (const int threads : {1, 3, 8}) {
                set_row_blocking({2, block});
                const auto got = tbb::task_arena(threads).execute([&] { return measure_all(t); });
                EXPECT_EQ(got, expected) << "shape " << s << ", block " << block << ", threads " << threads;
            }
        }
    }
    set_row_blocking(saved);
}

}  // namespace
}  // namespace korvane
