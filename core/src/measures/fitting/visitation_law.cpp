#include "measures/fitting/visitation_law.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "measures/fitting/log_bin_centre.hpp"
#include "utils/errors.hpp"
#include "utils/flatten.hpp"
#include "utils/overflow_scale.hpp"
#include "utils/random.hpp"
#include "utils/total_order.hpp"

namespace korvane {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Rows per block of the sharding passes; below two blocks the groups are built
// on the calling thread.
constexpr std::uint64_t kRowsPerBlock = 1 << 16;
constexpr unsigned kShardBits = 7;

// (location, band centre, frequency), compared bit for bit.
struct GroupKey {
    std::uint64_t r_bin_bits;
    std::uint64_t f_bits;
    std::uint32_t location;
    friend bool operator==(const GroupKey&, const GroupKey&) = default;
};

std::uint64_t group_hash(const GroupKey& key) {
    return splitmix64_finalize(key.r_bin_bits ^ splitmix64_finalize(key.f_bits ^ splitmix64_finalize(key.location)));
}

// The shard of a group in the sharding passes.
std::uint64_t shard_of(const GroupKey& key) { return group_hash(key) >> (64 - kShardBits); }

// Each pass over r_km and f reads them anew: a caller that rewrites them while
// the call runs gets this instead of rows placed for other values.
constexpr const char* kColumns = "r_km and f";

struct GroupKeyHash {
    std::size_t operator()(const GroupKey& key) const noexcept { return group_hash(key); }
};

struct Grouping {
    const VisitationLawColumns& columns;
    double width;
    double half;

    double band_centre(double r) const { return width * std::floor(r / width) + half; }
    // The group of a kept row, none for a row that takes no part. The values
    // are read once, so the key is made of what passed the test.
    std::optional<GroupKey> key(std::uint64_t row) const {
        const double r = columns.r_km[row], f = columns.f[row];
        if (!(std::isfinite(r) && r > 0.0 && std::isfinite(f) && f > 0.0)) return std::nullopt;
        return GroupKey{std::bit_cast<std::uint64_t>(band_centre(r)), std::bit_cast<std::uint64_t>(f),
                        columns.location_codes[row]};
    }
};

// The points of the groups whose rows `for_each_row` visits with their keys
// (every row of a group among them).
template <class ForEachRow>
std::vector<VisitationLawPoint> group_points(const Grouping& grouping, const ForEachRow& for_each_row) {
    boost::unordered_flat_map<GroupKey, std::uint32_t, GroupKeyHash> groups;
    std::vector<GroupKey> keys;
    std::vector<std::uint64_t> users;  // distinct users per group
    boost::unordered_flat_set<std::uint64_t> group_users;  // group index << 32 | user code
    for_each_row([&](std::uint64_t row, const GroupKey& key) {
        const auto [it, inserted] = groups.try_emplace(key, static_cast<std::uint32_t>(keys.size()));
        if (inserted) {
            check_invariant(keys.size() < (std::uint64_t{1} << 32), "too many visitation groups in one shard");
            keys.push_back(key);
            users.push_back(0);
        }
        const std::uint64_t group = it->second;
        if (group_users.insert(group << 32 | grouping.columns.user_codes[row]).second) ++users[group];
    });
    std::vector<VisitationLawPoint> points;
    for (std::size_t g = 0; g < keys.size(); ++g) {
        const double r_bin = std::bit_cast<double>(keys[g].r_bin_bits), f = std::bit_cast<double>(keys[g].f_bits);
        const double area = (r_bin * kTwoPi) * grouping.width;
        const double x = r_bin * f;
        const double rho = static_cast<double>(users[g]) / area;
        if (area > 0.0 && x > 0.0 && rho > 0.0) points.push_back({x, rho});
    }
    return points;
}

// The kept rows split by the hash of their group into shards, each shard's
// rows in row order; shard s holds rows[starts[s] .. starts[s + 1]).
struct ShardedRows {
    std::vector<std::uint64_t> rows;
    std::vector<std::uint64_t> starts;
};

ShardedRows shard_rows(const Grouping& grouping, std::uint64_t n) {
    constexpr std::uint64_t shards = std::uint64_t{1} << kShardBits;
    const std::uint64_t blocks = (n + kRowsPerBlock - 1) / kRowsPerBlock;
    const auto for_each_block = [&](const auto& body) {
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, blocks, 1), [&](const auto& range) {
            for (std::uint64_t b = range.begin(); b != range.end(); ++b) {
                body(b, b * kRowsPerBlock, std::min(n, (b + 1) * kRowsPerBlock));
            }
        });
    };
    // Block b's rows of shard s go to offsets[b * shards + s] onwards.
    std::vector<std::uint64_t> offsets(blocks * shards, 0);
    for_each_block([&](std::uint64_t b, std::uint64_t begin, std::uint64_t end) {
        std::uint64_t* counts = offsets.data() + b * shards;
        for (std::uint64_t row = begin; row < end; ++row) {
            if (const auto key = grouping.key(row)) ++counts[shard_of(*key)];
        }
    });
    ShardedRows out;
    out.starts.resize(shards + 1);
    // Where each block's rows of each shard end: the second pass reads the
    // columns again, and a caller that rewrites them meanwhile must not make
    // it write past its place.
    std::vector<std::uint64_t> limits(blocks * shards);
    std::uint64_t total = 0;
    for (std::uint64_t s = 0; s < shards; ++s) {
        out.starts[s] = total;
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const std::uint64_t count = offsets[b * shards + s];
            offsets[b * shards + s] = total;
            total += count;
            limits[b * shards + s] = total;
        }
    }
    out.starts[shards] = total;
    out.rows.resize(total);
    for_each_block([&](std::uint64_t b, std::uint64_t begin, std::uint64_t end) {
        std::uint64_t* next = offsets.data() + b * shards;
        const std::uint64_t* limit = limits.data() + b * shards;
        for (std::uint64_t row = begin; row < end; ++row) {
            const auto key = grouping.key(row);
            if (!key) continue;
            const std::uint64_t s = shard_of(*key);
            if (next[s] == limit[s]) input_changed(kColumns);
            out.rows[next[s]++] = row;
        }
        if (!std::equal(next, next + shards, limit)) input_changed(kColumns);
    });
    return out;
}

// The bins' lower edges: the smallest x, n - 1 powers of ten evenly spaced in
// log10, and the largest x as the upper edge of the last bin. Pinning the end
// edges keeps the extreme points, which rounding of log10 and pow could put
// just outside.
struct LogEdges {
    double xmin, xmax, lmin, span;
    std::uint64_t n;
    double operator()(std::uint64_t k) const {
        if (k == 0) return xmin;
        if (k == n) return xmax;
        return std::pow(10.0, lmin + (span * static_cast<double>(k)) / static_cast<double>(n));
    }
};

double mean_rho(std::span<const VisitationLawPoint> points) {
    double sum = -0.0;
    for (const VisitationLawPoint& p : points) sum += p.rho;
    const double n = static_cast<double>(points.size());
    const auto finite = [](const VisitationLawPoint& p) { return std::isfinite(p.rho); };
    if (!std::isinf(sum) || !std::all_of(points.begin(), points.end(), finite)) return sum / n;
    // Finite densities whose sum overflows (areas near the smallest doubles):
    // their mean is summed over the densities scaled by a power of two (exact)
    // that keeps the sum finite, then scaled back.
    const double scale = overflow_free_scale(points.size());
    double scaled = -0.0;
    for (const VisitationLawPoint& p : points) scaled += p.rho * scale;
    return scaled / n / scale;
}

}  // namespace

std::vector<VisitationLawPoint> visitation_law_points(const VisitationLawColumns& columns, double bin_width_km) {
    const Grouping grouping{columns, bin_width_km, bin_width_km * 0.5};
    const std::uint64_t n = columns.user_codes.size();
    std::vector<VisitationLawPoint> points;
    if (n < 2 * kRowsPerBlock) {
        points = group_points(grouping, [&](const auto& visit) {
            for (std::uint64_t row = 0; row < n; ++row) {
                if (const auto key = grouping.key(row)) visit(row, *key);
            }
        });
    } else {
        const ShardedRows sharded = shard_rows(grouping, n);
        const std::size_t shards = sharded.starts.size() - 1;
        std::vector<std::vector<VisitationLawPoint>> parts(shards);
        tbb::parallel_for(std::size_t{0}, shards, [&](std::size_t s) {
            parts[s] = group_points(grouping, [&](const auto& visit) {
                for (std::uint64_t i = sharded.starts[s]; i < sharded.starts[s + 1]; ++i) {
                    const std::uint64_t row = sharded.rows[i];
                    const auto key = grouping.key(row);
                    // The row was kept in this shard for its key when sharded.
                    if (!key || shard_of(*key) != s) input_changed(kColumns);
                    visit(row, *key);
                }
            });
        });
        points.reserve(total_size(parts));
        for (const auto& part : parts) points.insert(points.end(), part.begin(), part.end());
    }
    // Equal (x, rho) points are indistinguishable, so the order is total.
    tbb::parallel_sort(points.begin(), points.end(), [](const VisitationLawPoint& a, const VisitationLawPoint& b) {
        const auto ka = total_order_key(a.x), kb = total_order_key(b.x);
        return ka != kb ? ka < kb : total_order_less(a.rho, b.rho);
    });
    return points;
}

VisitationLawBins bin_visitation_law_points(std::span<const VisitationLawPoint> points, std::uint64_t n_bins) {
    VisitationLawBins out;
    if (points.empty()) return out;
    const double xmin = points.front().x, xmax = points.back().x;
    if (xmin == xmax) {
        out.centres.push_back(xmin);
        out.means.push_back(mean_rho(points));
        return out;
    }
    const double lmin = std::log10(xmin);
    const LogEdges edge{xmin, xmax, lmin, std::log10(xmax) - lmin, n_bins};
    const std::uint64_t last = n_bins - 1;
    std::size_t i = 0;
    std::uint64_t first_candidate = 0;  // every bin below it lies below the current point
    while (i < points.size()) {
        // The largest k <= last with edge(k) <= x; edge(first_candidate) <= x holds.
        const double x = points[i].x;
        std::uint64_t lo = first_candidate, hi = last;
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo + 1) / 2;
            if (edge(mid) <= x) {
                lo = mid;
            } else {
                hi = mid - 1;
            }
        }
        const double lower = edge(lo), upper = edge(lo + 1);
        std::size_t j = i + 1;
        if (lo == last) {
            j = points.size();  // every remaining x is at most xmax, the last edge
        } else {
            while (j < points.size() && points[j].x < upper) ++j;
        }
        out.centres.push_back(log_bin_centre(lower, upper));
        out.means.push_back(mean_rho(points.subspan(i, j - i)));
        i = j;
        first_candidate = lo + 1;
    }
    return out;
}

VisitationLawBins bin_visitation_law(const VisitationLawColumns& columns, std::uint64_t n_bins,
                                     double distance_bin_width_km) {
    if (!(distance_bin_width_km > 0.0)) throw InvalidInput("distance_bin_width_km must be positive");
    if (n_bins == 0) throw InvalidInput("n_bins must be positive");
    const std::size_t n = columns.user_codes.size();
    if (columns.location_codes.size() != n || columns.r_km.size() != n || columns.f.size() != n)
        throw InvalidInput("all visitation-law columns must have the same length");
    const std::vector<VisitationLawPoint> points = visitation_law_points(columns, distance_bin_width_km);
    return bin_visitation_law_points(points, n_bins);
}

}  // namespace korvane
