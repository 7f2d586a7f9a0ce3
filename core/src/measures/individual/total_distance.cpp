#include "measures/individual/total_distance.hpp"

#include <array>
#include <vector>

#include "grouping/grouping.hpp"
#include "measures/individual/ordered_block_sum.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/usable_groups.hpp"
#include "utils/haversine.hpp"

namespace korvane {

double user_total_distance_presorted(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                                     std::uint64_t end) {
    if (end <= start + 1) return 0.0;
    // The steps of a large group are taken in blocks on the pool while they are
    // summed in row order; each block takes every latitude's cosine once.
    return sum_values_in_row_order(end - start - 1, 0.0, [&](std::size_t begin, std::size_t stop, std::span<double> out) {
        fill_consecutive_distances_km(lat, lng, start + begin, start + stop + 1, out);
    });
}

std::vector<double> total_distance_indexed(std::span<const double> lat, std::span<const double> lng,
                                           std::span<const std::uint64_t> indices,
                                           std::span<const std::uint64_t> ends, RowMask mask) {
    // The used rows gathered in listed order give the same steps.
    std::vector<double> out(ends.size());
    auto total = [&](std::size_t g, const std::array<std::span<const double>, 2>& used) {
        out[g] = user_total_distance_presorted(used[0], used[1], 0, used[0].size());
    };
    // A large group reads its listed rows as its steps are taken, with a slot
    // per listed row after the first: the step into that row from the last
    // usable row before it, or +0.0 when the row is dropped or no usable row
    // precedes it. The running sum starts at +0.0 and never becomes -0.0, so
    // adding +0.0 leaves its bits alone: the total is that of the usable
    // rows' steps, as over the gathered rows.
    auto total_listed = [&](std::size_t g, const ListedRows<2>& rows) {
        const std::size_t look_back = row_blocking().block_rows;
        out[g] = sum_values_in_row_order(rows.size() - 1, 0.0, [&](std::size_t begin, std::size_t stop, std::span<double> steps) {
            // The last usable row up to `begin`. A block that starts in a long
            // run of dropped rows hands the group to the gather rather than
            // read back across earlier blocks.
            PointWithCosine previous{};
            bool any_previous = false;
            for (std::size_t q = begin + 1; q-- > 0 && !any_previous;) {
                if (begin - q > look_back) throw ListedRows<2>::Dropped{};
                rows.for_each_row(q, q + 1, [&](std::size_t, const std::array<double, 2>& row, bool usable) {
                    if (usable) previous = point_with_cosine(row[0], row[1]);
                    any_previous = usable;
                });
            }
            // Every row's step is computed and a dropped row's then set aside,
            // so that the loop does not branch on what it has just read.
            rows.for_each_row(begin + 1, stop + 1, [&](std::size_t i, const std::array<double, 2>& row, bool usable) {
                const PointWithCosine current = point_with_cosine(row[0], row[1]);
                const double step = haversine_km(previous, current);
                steps[i] = usable && any_previous ? step : 0.0;
                if (usable) previous = current;
                any_previous = any_previous || usable;
            });
        });
    };
    for_each_usable_group<2>({lat, lng}, mask, indices, ends, total, total_listed);
    return out;
}

std::vector<double> compute_total_distance_presorted(std::span<const double> lat, std::span<const double> lng,
                                                     std::span<const std::uint64_t> ends) {
    validate_coordinates_and_ends(lat.size(), lng.size(), ends);
    return map_groups<double>(ends, [&](std::size_t g) {
        const RowRange rows = group_range(ends, g, lat.size());
        return user_total_distance_presorted(lat, lng, rows.start, rows.end);
    });
}

}  // namespace korvane
