// The per-row work of large groups runs in blocks on the pool; the bytes of every
// result must not depend on the block threshold, the block size or the threads.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <type_traits>
#include <numeric>
#include <random>
#include <stdexcept>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "measures/individual/home_location.hpp"
#include "measures/individual/individual_mobility_network.hpp"
#include "measures/individual/jump_lengths.hpp"
#include "measures/individual/k_radius_of_gyration.hpp"
#include "measures/individual/location_frequency.hpp"
#include "measures/individual/max_distance_from_point.hpp"
#include "measures/individual/maximum_distance.hpp"
#include "measures/individual/number_of_visits.hpp"
#include "measures/individual/ordered_block_sum.hpp"
#include "measures/individual/radius_of_gyration.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/recency_rank.hpp"
#include "measures/individual/spatial_counts.hpp"
#include "measures/individual/total_distance.hpp"
#include "measures/individual/uncorrelated_entropy.hpp"
#include "measures/individual/waiting_times.hpp"

namespace korvane {
namespace {

struct Table {
    std::vector<double> lat, lng, seconds, hours;
    std::vector<std::uint64_t> ends;     // presorted groups
    std::vector<std::uint64_t> indices;  // the same groups over shuffled rows
    std::vector<std::uint8_t> mask;      // a few rows unusable
};

// Group sizes: one huge user, Zipf-like users, tiny users.
Table make_table(const std::vector<std::uint64_t>& sizes, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    std::uniform_real_distribution<double> hour(0.0, 24.0);
    Table t;
    std::uint64_t n = 0;
    for (const auto s : sizes) t.ends.push_back(n += s);
    double second = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        // Most rows (odd seeds) or half of them at one of a few places, the
        // others anywhere: the counting measures meet few or many keys.
        const bool at_place = rng() % 64 < (seed % 2 == 1 ? 63u : 32u);
        const double place = static_cast<double>(rng() % 13);
        t.lat.push_back(at_place ? 45.0 + place * 0.01 : 45.0 + jitter(rng));
        t.lng.push_back(at_place ? 9.0 - place * 0.02 : 9.0 + jitter(rng));
        t.seconds.push_back(second += static_cast<double>(rng() % 5000) * 0.25);
        t.hours.push_back(hour(rng));
        t.mask.push_back(rng() % 17 != 0);
    }
    // Indexed form: the rows of the table permuted, group g listing the new
    // positions of its rows in order.
    std::vector<std::uint64_t> where(n);
    std::iota(where.begin(), where.end(), 0);
    std::shuffle(where.begin(), where.end(), rng);
    const auto append_shuffled = [&](auto& column) {  // second half: shuffled columns
        std::vector<std::remove_reference_t<decltype(column[0])>> shuffled(n);
        for (std::uint64_t i = 0; i < n; ++i) shuffled[where[i]] = column[i];
        column.insert(column.end(), shuffled.begin(), shuffled.end());
    };
    for (auto* column : {&t.lat, &t.lng, &t.seconds, &t.hours}) append_shuffled(*column);
    append_shuffled(t.mask);
    t.indices = where;
    return t;
}

std::vector<std::uint64_t> bits(std::span<const double> v) {
    std::vector<std::uint64_t> out;
    for (const double x : v) out.push_back(std::bit_cast<std::uint64_t>(x));
    return out;
}

std::vector<std::uint64_t> bits(std::span<const std::uint64_t> v) { return {v.begin(), v.end()}; }

// Location lists as bytes: each list's coordinates, then its length.
template <class Lists>
std::vector<std::uint64_t> list_bits(const Lists& lists) {
    std::vector<std::uint64_t> out;
    for (const auto& list : lists) {
        for (const auto& location : list) {
            out.push_back(std::bit_cast<std::uint64_t>(location.lat));
            out.push_back(std::bit_cast<std::uint64_t>(location.lng));
            if constexpr (requires { location.count; }) out.push_back(location.count);
        }
        out.push_back(list.size());
    }
    return out;
}

std::vector<std::uint64_t> edge_bits(const std::vector<std::vector<MobilityEdge>>& lists) {
    std::vector<std::uint64_t> out;
    for (const auto& list : lists) {
        for (const MobilityEdge& e : list) {
            for (const double x : {e.from_lat, e.from_lng, e.to_lat, e.to_lng}) out.push_back(std::bit_cast<std::uint64_t>(x));
            out.push_back(e.count);
        }
        out.push_back(list.size());
    }
    return out;
}

// Every result of the blocked measures, as bytes.
std::vector<std::vector<std::uint64_t>> measure_all(const Table& t) {
    const std::size_t n = t.ends.empty() ? 0 : t.ends.back();
    const std::span<const double> lat(t.lat.data(), n), lng(t.lng.data(), n);
    const std::span<const double> lat_s(t.lat.data() + n, n), lng_s(t.lng.data() + n, n);
    const std::span<const std::uint8_t> mask_s(t.mask.data() + n, n);
    std::vector<std::vector<std::uint64_t>> out;
    // k-radius: visit times as they come (ascending within a group) and whole
    // hours out of order with many ties, so the earliest visit of a location
    // needs the time order and then the row.
    std::vector<double> coarse_hours(t.hours.size());
    std::transform(t.hours.begin(), t.hours.end(), coarse_hours.begin(), [](double h) { return std::floor(h); });
    for (const std::span<const double> times : {std::span<const double>(t.seconds), std::span<const double>(coarse_hours)}) {
        for (const std::uint64_t k : {1u, 3u, 1000u}) {
            out.push_back(bits(compute_k_radius_of_gyration_presorted(lat, lng, times.first(n), t.ends, k)));
            out.push_back(bits(k_radius_of_gyration_indexed(lat_s, lng_s, times.subspan(n, n), t.indices, t.ends, mask_s, k)));
        }
    }
    out.push_back(bits(compute_radius_of_gyration_presorted(lat, lng, t.ends).values));
    out.push_back(bits(compute_radius_of_gyration_indexed(lat_s, lng_s, t.indices, t.ends, mask_s).values));
    out.push_back(bits(compute_radius_of_gyration_indexed(lat_s, lng_s, t.indices, t.ends, std::nullopt).values));
    out.push_back(bits(compute_jump_lengths_presorted(lat, lng, t.ends).values));
    out.push_back(bits(compute_jump_lengths_indexed(lat_s, lng_s, t.indices, t.ends, mask_s).values));
    out.push_back(bits(compute_jump_lengths_indexed(lat_s, lng_s, t.indices, t.ends, std::nullopt).values));
    out.push_back(bits(compute_total_distance_presorted(lat, lng, t.ends)));
    out.push_back(bits(total_distance_indexed(lat_s, lng_s, t.indices, t.ends, mask_s)));
    out.push_back(bits(total_distance_indexed(lat_s, lng_s, t.indices, t.ends, std::nullopt)));

    const std::span<const double> seconds(t.seconds.data(), n), seconds_s(t.seconds.data() + n, n);
    const std::span<const double> hours(t.hours.data(), n), hours_s(t.hours.data() + n, n);
    // The times are whole quarter seconds, so as milliseconds they convert
    // back to the same doubles.
    std::vector<std::int64_t> millis(n), millis_s(n);
    for (std::size_t i = 0; i < n; ++i) {
        millis[i] = static_cast<std::int64_t>(seconds[i] * 1000.0);
        millis_s[i] = static_cast<std::int64_t>(seconds_s[i] * 1000.0);
    }
    out.push_back(bits(waiting_times_presorted(seconds, t.ends).values));
    out.push_back(bits(waiting_times_presorted(std::span<const std::int64_t>(millis), t.ends).values));
    out.push_back(bits(waiting_times_indexed(millis_s, t.indices, t.ends, mask_s).values));
    out.push_back(bits(waiting_times_indexed(millis_s, t.indices, t.ends, std::nullopt).values));
    out.push_back(bits(compute_maximum_distance_presorted(lat, lng, t.ends)));
    out.push_back(bits(maximum_distance_indexed(lat_s, lng_s, t.indices, t.ends, mask_s)));
    out.push_back(bits(maximum_distance_indexed(lat_s, lng_s, t.indices, t.ends, std::nullopt)));
    const std::vector<double> point_lat(t.ends.size(), 45.2), point_lng(t.ends.size(), 8.9);
    const GroupPoints points{point_lat, point_lng};
    out.push_back(bits(max_distance_from_point_presorted(points, lat, lng, t.ends, std::span(t.mask.data(), n))));
    out.push_back(bits(max_distance_from_point_indexed(points, lat_s, lng_s, t.indices, t.ends, mask_s)));
    const std::vector<bool> valid_bits(t.mask.begin() + static_cast<std::ptrdiff_t>(n), t.mask.end());
    const std::unique_ptr<bool[]> valid(new bool[n]);
    for (std::size_t i = 0; i < n; ++i) valid[i] = valid_bits[i];
    out.push_back(bits(number_of_visits_indexed(t.indices, t.ends, std::span<const bool>(valid.get(), n))));
    out.push_back(bits(compute_number_of_locations_presorted(lat, lng, t.ends)));
    out.push_back(bits(number_of_locations_indexed(lat_s, lng_s, t.indices, t.ends, mask_s)));
    for (const bool normalize : {false, true}) {
        out.push_back(bits(uncorrelated_entropy_indexed(lat_s, lng_s, t.indices, t.ends, mask_s, normalize)));
    }
    out.push_back(list_bits(compute_location_counts_presorted({lat, lng}, t.ends)));
    out.push_back(list_bits(compute_location_counts_indexed({lat_s, lng_s}, t.indices, t.ends)));
    out.push_back(list_bits(recency_locations_presorted(lat, lng, std::span(t.mask.data(), n), t.ends)));
    out.push_back(list_bits(recency_locations_indexed(lat_s, lng_s, mask_s, t.indices, t.ends)));
    for (const NightWindow night : {NightWindow{22.0, 7.0}, NightWindow{25.0, -1.0}}) {  // the second has no night
        const HomeLocations home = compute_home_location_presorted(lat, lng, hours, t.ends, night);
        out.push_back(bits(home.lat));
        out.push_back(bits(home.lng));
        const HomeLocations home_s = home_location_indexed(lat_s, lng_s, hours_s, mask_s, t.indices, t.ends, night);
        out.push_back(bits(home_s.lat));
        out.push_back(bits(home_s.lng));
    }
    for (const bool self_loops : {false, true}) {
        out.push_back(edge_bits(mobility_edges_presorted({lat, lng, std::span(t.mask.data(), n), self_loops}, t.ends)));
        out.push_back(edge_bits(mobility_edges_indexed({lat_s, lng_s, mask_s, self_loops}, t.indices, t.ends)));
    }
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
        set_row_blocking({~std::size_t{0}, 1, ~std::size_t{0}});  // never split or stage: one task per group
        const auto expected = tbb::task_arena(1).execute([&] { return measure_all(t); });
        for (const std::size_t block : {1u, 7u, 1000u}) {
            for (const int threads : {1, 3, 8}) {
                set_row_blocking({2, block, 2});
                const auto got = tbb::task_arena(threads).execute([&] { return measure_all(t); });
                EXPECT_EQ(got, expected) << "shape " << s << ", block " << block << ", threads " << threads;
            }
        }
    }
    set_row_blocking(saved);
}

// The total distance of a large indexed group reads its listed rows as its
// steps are taken, a dropped row giving a zero step: the bytes of the total
// over the kept rows, for drops first, last, alternating, in runs shorter and
// longer than a block (the latter handed to the gather), and all but one or
// all rows dropped, by mask or by a NaN coordinate.
TEST(LargeGroupBlocks, TotalDistanceOverListedRowsTakesDroppedRowsWhereTheyFall) {
    const std::size_t n = 400;
    const Table t = make_table({n}, 5);
    const std::span<const double> lat(t.lat.data() + n, n), lng(t.lng.data() + n, n);
    const std::vector<std::uint64_t> ends{n};
    using Drops = std::vector<std::size_t>;  // listed positions dropped
    std::vector<std::pair<const char*, Drops>> cases = {{"none", {}}, {"first", {0}}, {"last", {n - 1}}};
    Drops alternate, short_run, long_run, all_but_one, all;
    for (std::size_t p = 0; p < n; ++p) {
        if (p % 2 == 1) alternate.push_back(p);
        if (p >= 100 && p < 105) short_run.push_back(p);
        if (p < 3 || (p >= 150 && p < 290)) long_run.push_back(p);
        if (p != 201) all_but_one.push_back(p);
        all.push_back(p);
    }
    cases.insert(cases.end(), {{"alternate", alternate},
                               {"short run", short_run},
                               {"long run", long_run},
                               {"all but one", all_but_one},
                               {"all", all}});
    const RowBlocking saved = row_blocking();
    for (const auto& [name, drops] : cases) {
        for (const bool by_nan : {false, true}) {
            std::vector<double> lat_d(lat.begin(), lat.end());
            std::vector<std::uint8_t> mask(n, 1);
            for (const std::size_t p : drops) {
                if (by_nan) {
                    lat_d[t.indices[p]] = std::nan("");
                } else {
                    mask[t.indices[p]] = 0;
                }
            }
            std::vector<double> kept_lat, kept_lng;
            std::vector<std::size_t> dropped(n, 0);
            for (const std::size_t p : drops) dropped[p] = 1;
            for (std::size_t p = 0; p < n; ++p) {
                if (dropped[p]) continue;
                kept_lat.push_back(lat[t.indices[p]]);
                kept_lng.push_back(lng[t.indices[p]]);
            }
            const double want = user_total_distance_presorted(kept_lat, kept_lng, 0, kept_lat.size());
            const RowMask row_mask = by_nan ? RowMask() : RowMask(std::span<const std::uint8_t>(mask));
            for (const std::size_t block : {7u, 64u, 1000u}) {
                for (const int threads : {1, 3, 8}) {
                    set_row_blocking({2, block, 2});
                    const std::vector<double> got = tbb::task_arena(threads).execute(
                        [&] { return total_distance_indexed(lat_d, lng, t.indices, ends, row_mask); });
                    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[0]), std::bit_cast<std::uint64_t>(want))
                        << name << (by_nan ? " by NaN" : " by mask") << ", block " << block << ", threads "
                        << threads;
                }
            }
        }
    }
    set_row_blocking(saved);
}

// The row-order sum through the ring of slots: the bytes of a plain loop for
// any block size and thread count (block 1 wraps the ring thousands of times),
// and a block whose values throw ends the sum with that exception instead of
// leaving the other threads waiting for it.
TEST(LargeGroupBlocks, RowOrderSumMatchesPlainLoopAndPassesOnFailures) {
    const std::size_t n = 20000;
    std::vector<double> values(n);
    std::mt19937_64 gen(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (auto& v : values) v = unit(gen) * std::ldexp(1.0, static_cast<int>(gen() % 40) - 20);
    double plain = 0.25;
    for (const double v : values) plain += v;
    const auto fill = [&](std::size_t begin, std::size_t end, std::span<double> out) {
        std::copy(values.begin() + static_cast<std::ptrdiff_t>(begin), values.begin() + static_cast<std::ptrdiff_t>(end),
                  out.begin());
    };
    const RowBlocking saved = row_blocking();
    for (const std::size_t block : {1u, 7u, 1000u, 30000u}) {
        for (const int threads : {1, 3, 8}) {
            set_row_blocking({2, block, 2});
            const double got = tbb::task_arena(threads).execute([&] { return sum_values_in_row_order(n, 0.25, fill); });
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(plain))
                << "block " << block << ", threads " << threads;
            const auto failing = [&](std::size_t begin, std::size_t end, std::span<double> out) {
                if (begin <= 12345 && 12345 < end) throw std::runtime_error("row 12345");
                fill(begin, end, out);
            };
            EXPECT_THROW(tbb::task_arena(threads).execute([&] { return sum_values_in_row_order(n, 0.0, failing); }),
                         std::runtime_error)
                << "block " << block << ", threads " << threads;
        }
    }
    set_row_blocking(saved);
}

// Every group lands in exactly one piece, pieces come in group order, and no
// piece holds much more than its share of the rows unless one group does.
TEST(LargeGroupBlocks, GroupPiecesCoverEveryGroupOnceBalancedByRows) {
    auto ends_of = [](const std::vector<std::uint64_t>& sizes) {
        std::vector<std::uint64_t> ends;
        std::uint64_t end = 0;
        for (const auto size : sizes) ends.push_back(end += size);
        return ends;
    };
    std::vector<std::uint64_t> zipf(5000);
    for (std::size_t k = 0; k < zipf.size(); ++k) zipf[k] = 3'000'000 / ((k + 1) * (k + 1)) + (k % 3 == 0 ? 0 : 1);
    const std::vector<std::vector<std::uint64_t>> tables = {
        {}, {0}, {7}, {0, 0, 0}, {5, 0, 0}, {0, 0, 9}, zipf, std::vector<std::uint64_t>(100'000, 10),
        ends_of({1000000, 3, 0, 4, 1}), {9, 4, 12, 3, 3},  // ends out of order
    };
    for (std::size_t t = 0; t < tables.size(); ++t) {
        const bool sizes = t == 6 || t == 7;
        const std::vector<std::uint64_t> ends = sizes ? ends_of(tables[t]) : tables[t];
        std::vector<std::atomic<int>> seen(ends.size());
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> pieces;
        for_each_group_piece(std::span<const std::uint64_t>(ends), [&](std::size_t first, std::size_t last) {
            for (std::size_t g = first; g < last; ++g) seen[g]++;
            std::lock_guard lock(mutex);
            pieces.emplace_back(first, last);
        });
        for (std::size_t g = 0; g < ends.size(); ++g) EXPECT_EQ(seen[g].load(), 1) << "table " << t << " group " << g;
        std::sort(pieces.begin(), pieces.end());
        for (std::size_t k = 0; k + 1 < pieces.size(); ++k) EXPECT_EQ(pieces[k].second, pieces[k + 1].first);
        if (t == 6 || t == 7) {
            const std::uint64_t share = ends.back() / std::min<std::size_t>(ends.size(), 1024) + 1;
            for (const auto& [first, last] : pieces) {
                const std::uint64_t rows = ends[last - 1] - (first == 0 ? 0 : ends[first - 1]);
                EXPECT_LE(rows, share + tables[t][first]) << "table " << t;
            }
        }
    }
}

}  // namespace
}  // namespace korvane
