#include "measures/individual/waiting_times.hpp"

#include <algorithm>
#include <cmath>
#include <ranges>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

namespace korvane {

namespace {

// True when every timestamp listed anywhere in `indices` is finite.
bool all_listed_finite(std::span<const double> seconds, std::span<const std::uint64_t> indices) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, indices.size(), 1 << 14), true,
        [&](const auto& r, bool ok) {
            if (!ok) return false;
            for (std::size_t p = r.begin(); p != r.end(); ++p) {
                if (!std::isfinite(seconds[indices[p]])) return false;
            }
            return true;
        },
        [](bool a, bool b) { return a && b; });
}

// The gaps between consecutive rows of `rows` into out (rows.size() - 1
// values); a large group's gaps are taken in blocks on the pool.
template <class Rows>
void fill_gaps(std::span<const double> seconds, const Rows& rows, std::span<double> out) {
    for_each_row_block(out.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) out[j] = seconds[rows[j + 1]] - seconds[rows[j]];
    });
}

}  // namespace

PerUserValues waiting_times_presorted(std::span<const double> seconds, std::span<const std::uint64_t> ends) {
    PerUserValues out = consecutive_pair_layout(ends);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size()), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            const std::uint64_t s = group_begin(ends, g);
            const auto slice = out.slice(g);
            fill_gaps(seconds, std::views::iota(s, s + slice.size() + 1), slice);
        }
    });
    return out;
}

std::vector<double> user_waiting_times_indexed(std::span<const double> seconds,
                                               std::span<const std::uint64_t> positions, const RowFilter& filter) {
    if (is_large_group(positions.size())) {
        const std::vector<std::uint64_t> rows = usable_rows(positions, filter);
        std::vector<double> gaps(rows.size() < 2 ? 0 : rows.size() - 1);
        fill_gaps(seconds, rows, gaps);
        return gaps;
    }
    std::vector<double> out;
    bool have_previous = false;
    double previous = 0.0;
    for (const std::uint64_t row : positions) {
        if (!filter.usable(row)) continue;
        if (have_previous) out.push_back(seconds[row] - previous);
        previous = seconds[row];
        have_previous = true;
    }
    return out;
}

PerUserValues waiting_times_indexed(std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask) {
    if (!mask && all_listed_finite(seconds, indices)) {
        PerUserValues out = consecutive_pair_layout(ends);
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size()), [&](const auto& r) {
            for (std::size_t g = r.begin(); g != r.end(); ++g) {
                fill_gaps(seconds, group_positions(indices, ends, g), out.slice(g));
            }
        });
        return out;
    }
    const RowFilter filter(mask, {seconds});
    return flatten_per_user_lists(map_groups<std::vector<double>>(ends.size(), [&](std::size_t g) {
        return user_waiting_times_indexed(seconds, group_positions(indices, ends, g), filter);
    }));
}

}  // namespace korvane
