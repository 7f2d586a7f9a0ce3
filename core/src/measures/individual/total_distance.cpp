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
    // The used rows gathered in listed order give the same steps; a large
    // group with every row used reads each block of rows (and the row after
    // it) where its steps are taken.
    std::vector<double> out(ends.size());
    auto total = [&](std::size_t g, const std::array<std::span<const double>, 2>& used) {
        out[g] = user_total_distance_presorted(used[0], used[1], 0, used[0].size());
    };
    auto total_listed = [&](std::size_t g, const ListedRows<2>& rows) {
        out[g] = sum_values_in_row_order(rows.size() - 1, 0.0, [&](std::size_t begin, std::size_t stop, std::span<double> steps) {
            // The steps of fill_consecutive_distances_km, each row read as its
            // step is taken.
            PointWithCosine previous{};
            rows.for_each_row(begin, stop + 1, [&](std::size_t i, const std::array<double, 2>& row) {
                const PointWithCosine current = point_with_cosine(row[0], row[1]);
                if (i > 0) steps[i - 1] = haversine_km(previous, current);
                previous = current;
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
        return user_total_distance_presorted(lat, lng, group_begin(ends, g), ends[g]);
    });
}

}  // namespace korvane
