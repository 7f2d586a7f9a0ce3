/*
 * Splits trajectories into groups of consecutive points that stay within a radius of each group's
 * first point, and optionally reduces each group to one representative: its first row plus the
 * medians of its latitudes and of its longitudes. compress_range_groups does the scan.
 * compress_trajectory_batch returns the group bounds themselves. The two representative functions
 * run the scan per range or per indexed group on the TBB pool. Each range or group writes into its
 * own slot, and the slots are then flattened in index order, so the output order does not depend
 * on scheduling.
 */
#include "preprocessing/compress_traj.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/errors.hpp"
#include "utils/flatten.hpp"
#include "utils/haversine.hpp"
#include "utils/median.hpp"

namespace korvane::preprocessing {

namespace {

// One group's result, held in its range's slot until the slots are flattened.
struct Representative {
    std::uint64_t row;
    double latitude;
    double longitude;
};

// Buffers of one worker, reused from range to range.
struct CompressScratch {
    std::vector<RowRange> groups;
    std::vector<double> median_lat, median_lng;
};

// Appends one representative per group of the trajectory (lat, lng), whose
// point k is row row_of(k).
template <class RowOf>
void append_representatives(std::span<const double> lat, std::span<const double> lng, double spatial_radius_km,
                            RowOf&& row_of, CompressScratch& scratch, std::vector<Representative>& out) {
    scratch.groups.clear();
    // Offset 0 keeps group bounds as positions in these spans, so row_of is needed to turn a
    // group's start into a row.
    compress_range_groups(lat, lng, 0, spatial_radius_km, scratch.groups);
    for (const RowRange& g : scratch.groups) {
        // The group's values are copied into scratch buffers, so each median sees only that group,
        // and the buffers keep their capacity from group to group.
        scratch.median_lat.assign(lat.begin() + g.start, lat.begin() + g.end);
        scratch.median_lng.assign(lng.begin() + g.start, lng.begin() + g.end);
        out.push_back({row_of(g.start), median_f64(scratch.median_lat), median_f64(scratch.median_lng)});
    }
}

// Concatenates the per-range lists in slot order, each column allocated once.
CompressRepresentatives flatten_representatives(std::span<const std::vector<Representative>> per_slot) {
    CompressRepresentatives out;
    // Sizes are summed first, so each column is allocated once rather than grown slot by slot.
    reserve_all(total_size(per_slot), out.rows, out.latitudes, out.longitudes);
    for (const auto& slot : per_slot) {
        for (const Representative& r : slot) {
            out.rows.push_back(r.row);
            out.latitudes.push_back(r.latitude);
            out.longitudes.push_back(r.longitude);
        }
    }
    return out;
}

void validate_ranges_within(std::span<const double> lat, std::span<const double> lng,
                            std::span<const RowRange> ranges) {
    // Checking against the shorter column makes every range fit both lat and lng, which keeps the
    // later subspans in bounds.
    validate_row_ranges(std::min(lat.size(), lng.size()), ranges);
}

}  // namespace

void compress_range_groups(std::span<const double> lat, std::span<const double> lng, std::uint64_t offset,
                           double spatial_radius_km, std::vector<RowRange>& out) {
    const std::size_t n = lat.size();
    check_invariant(lng.size() == n, "compression needs coordinate slices of equal length");
    // Empty input adds no group; any other input ends with at least one group, added after the
    // loop.
    if (n == 0) return;
    std::size_t start = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // Distance is measured to the anchor, not to the previous point. With a radius of 1 km and
        // points 0, 0.8 and 1.6 km along a line, point 2 is 1.6 km from the anchor, so the groups
        // are [0,2) and [2,3).
        if (haversine_km(lat[start], lng[start], lat[j], lng[j]) > spatial_radius_km) {
            out.push_back({offset + start, offset + j});
            start = j;
        }
    }
    // The last group is still open when the loop ends and is closed here.
    out.push_back({offset + start, offset + n});
}

std::vector<RowRange> compress_trajectory_batch(std::span<const double> lat, std::span<const double> lng,
                                                std::span<const RowRange> ranges, double spatial_radius_km) {
    validate_ranges_within(lat, lng, ranges);
    std::vector<RowRange> out;
    for (const RowRange& r : ranges) {
        const std::size_t count = r.end - r.start;
        compress_range_groups(lat.subspan(r.start, count), lng.subspan(r.start, count), r.start, spatial_radius_km,
                              out);
    }
    return out;
}

CompressRepresentatives compress_trajectory_representatives_presorted(std::span<const double> lat,
                                                                      std::span<const double> lng,
                                                                      std::span<const RowRange> ranges,
                                                                      double spatial_radius_km) {
    validate_ranges_within(lat, lng, ranges);
    // One vector per range lets workers write without locking, and its index fixes the output
    // order.
    std::vector<std::vector<Representative>> per_range(ranges.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ranges.size()), [&](const auto& r) {
        CompressScratch scratch;
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint64_t start = ranges[i].start;
            const std::size_t count = ranges[i].end - start;
            // Positions in the subspan are shifted by the range start, so a group starting at k =
            // 3 in a range starting at 100 reports row 103.
            append_representatives(lat.subspan(start, count), lng.subspan(start, count), spatial_radius_km,
                                   [start](std::uint64_t k) { return start + k; }, scratch, per_range[i]);
        }
    });
    return flatten_representatives(per_range);
}

CompressRepresentatives compress_trajectory_representatives_indexed(std::span<const double> lat,
                                                                    std::span<const double> lng,
                                                                    const IndexedGrouping& grouping, RowMask mask,
                                                                    double spatial_radius_km) {
    check_invariant(lng.size() >= lat.size(), "longitudes must cover every latitude row");
    const RowFilter filter(mask, {lat, lng});
    std::vector<std::vector<Representative>> per_group(grouping.ends.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, per_group.size()), [&](const auto& r) {
        CompressScratch scratch;
        std::vector<std::uint64_t> used_rows;
        std::vector<double> used_lat, used_lng;
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            const auto positions = group_positions(grouping.sorted_indices, grouping.ends, g);
            used_rows.clear();
            used_lat.clear();
            used_lng.clear();
            for (const std::uint64_t row : positions) {
                // Rows the filter rejects are left out before grouping. A group with no usable
                // rows passes empty spans and so yields no representative.
                if (!filter.usable(row)) continue;
                used_rows.push_back(row);
                used_lat.push_back(lat[row]);
                used_lng.push_back(lng[row]);
            }
            // Group positions index the packed buffers, and used_rows maps them back to the rows
            // of sorted_indices.
            append_representatives(used_lat, used_lng, spatial_radius_km,
                                   [&](std::uint64_t k) { return used_rows[k]; }, scratch, per_group[g]);
        }
    });
    return flatten_representatives(per_group);
}

}  // namespace korvane::preprocessing
