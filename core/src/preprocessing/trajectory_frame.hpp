// The frame shared by the configured trajectory families (filter, outliers,
// segmentation): one time-ordered trajectory per presorted range or indexed
// group, a per-trajectory kernel run on each in parallel, and its per-point
// output written back into a result column with one entry per input row.
//
// Kernels are callables `kernel(trajectory, out, scratch)` that write exactly
// one value per point into `out` (pre-set by the frame) and may keep work space
// in `scratch`, a per-worker object reused from trajectory to trajectory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "utils/errors.hpp"

namespace korvane::preprocessing {

// The refusal of bucket ids that miss a usable row of a segmented trajectory.
inline constexpr const char* kShortBuckets = "bucket_ids must have an entry for every segmented row";

// One trajectory: equally long columns in time order (degrees, degrees,
// seconds) and, for segmentation by value, the bucket of each point.
struct Trajectory {
    std::span<const double> lat, lng, t;
    std::span<const std::int64_t> buckets;  // empty unless given
    std::size_t size() const { return t.size(); }
};

// The presorted columns of a call; `buckets` is empty unless given.
struct TrajectoryColumns {
    std::span<const double> lat, lng, t;
    std::span<const std::int64_t> buckets;
    bool has_buckets = false;
};

// Presorted ranges a call may run in parallel: every range within the
// shortest column ("range start must be less than or equal to range end",
// "range end must be within coordinate array bounds"), and no row in two
// ranges ("ranges must not overlap"; an empty range overlaps nothing).
void validate_trajectory_ranges(std::uint64_t shortest_column, std::span<const RowRange> ranges);

// An indexed grouping whose groups a call may run in parallel: no row position
// listed in two groups ("index must not appear in more than one group").
// Positions after the last end belong to no group and are not counted.
void validate_disjoint_groups(std::uint64_t n, const IndexedGrouping& grouping);

// Runs body(i) for i in [0, count) on the pool, one item at a time, each
// worker with its own Scratch reused across items.
template <class Scratch, class Body>
void parallel_items(std::size_t count, Body&& body) {
    tbb::enumerable_thread_specific<Scratch> scratches;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, 1), [&](const auto& r) {
        Scratch& scratch = scratches.local();
        for (std::size_t i = r.begin(); i != r.end(); ++i) body(i, scratch);
    });
}

// The presorted driver: out has one entry per row, pre-set by the caller; each
// validated range's kernel output replaces its rows. Slices, no copies.
template <class Scratch, class Out, class Kernel>
void run_presorted(const TrajectoryColumns& columns, std::span<const RowRange> ranges, std::span<Out> out,
                   Kernel&& kernel) {
    parallel_items<Scratch>(ranges.size(), [&](std::size_t i, Scratch& scratch) {
        const std::uint64_t start = ranges[i].start, count = ranges[i].end - ranges[i].start;
        if (count == 0) return;
        Trajectory trajectory{columns.lat.subspan(start, count), columns.lng.subspan(start, count),
                              columns.t.subspan(start, count), {}};
        if (columns.has_buckets) trajectory.buckets = columns.buckets.subspan(start, count);
        kernel(trajectory, out.subspan(start, count), scratch);
    });
}

// A group's usable rows gathered in listed order, with the kernel's output;
// one per worker, its capacity kept from group to group.
template <class Out, class KernelScratch>
struct GroupScratch {
    std::vector<std::uint64_t> rows;
    std::vector<double> lat, lng, t;
    std::vector<std::int64_t> buckets;
    std::vector<Out> out;
    KernelScratch kernel;
};

// How an indexed family writes back the rows of a group.
enum class Scatter {
    keep_mask,    // an unusable row is false, a usable one its point's flag
    carried_id,   // every row takes the id of the last usable row up to it (0 before any)
};

// The indexed driver: out has one entry per row, pre-set by the caller.
// A group's trajectory is its rows that `filter` keeps, in listed order.
template <class KernelScratch, class Out, class Kernel>
void run_indexed(const TrajectoryColumns& columns, const IndexedGrouping& grouping, const RowFilter& filter,
                 std::span<Out> out, Out preset, Scatter scatter, Kernel&& kernel) {
    using Scratch = GroupScratch<Out, KernelScratch>;
    parallel_items<Scratch>(grouping.ends.size(), [&](std::size_t g, Scratch& s) {
        const auto positions = group_positions(grouping.sorted_indices, grouping.ends, g);
        if (positions.empty()) return;
        s.rows.clear();
        s.lat.clear();
        s.lng.clear();
        s.t.clear();
        s.buckets.clear();
        // The rows are scattered over the columns: the reads (and below, the
        // writes) a few positions ahead are prefetched.
        constexpr std::size_t kAhead = 16;
        for (std::size_t p = 0; p < positions.size(); ++p) {
            if (p + kAhead < positions.size()) {
                const std::uint64_t ahead = positions[p + kAhead];
                filter.prefetch(ahead);
                __builtin_prefetch(&columns.lat[ahead]);
                __builtin_prefetch(&columns.lng[ahead]);
                __builtin_prefetch(&columns.t[ahead]);
                if (columns.has_buckets && ahead < columns.buckets.size()) __builtin_prefetch(&columns.buckets[ahead]);
            }
            const std::uint64_t row = positions[p];
            if (!filter.usable(row)) {
                if (scatter == Scatter::keep_mask) out[row] = Out{};
                continue;
            }
            s.rows.push_back(row);
            s.lat.push_back(columns.lat[row]);
            s.lng.push_back(columns.lng[row]);
            s.t.push_back(columns.t[row]);
            if (columns.has_buckets) {
                // The caller checked the buckets against the rows usable then;
                // a coordinate rewritten since (an Arrow array over memory the
                // caller still writes) may make another row usable.
                if (row >= columns.buckets.size()) throw InvalidInput(kShortBuckets);
                s.buckets.push_back(columns.buckets[row]);
            }
        }
        s.out.assign(s.rows.size(), preset);
        if (!s.rows.empty()) kernel(Trajectory{s.lat, s.lng, s.t, s.buckets}, std::span<Out>(s.out), s.kernel);
        if (scatter == Scatter::keep_mask) {
            for (std::size_t k = 0; k < s.rows.size(); ++k) {
                if (k + kAhead < s.rows.size()) __builtin_prefetch(&out[s.rows[k + kAhead]], 1);
                out[s.rows[k]] = s.out[k];
            }
            return;
        }
        Out carried = preset;
        std::size_t next = 0;
        for (std::size_t p = 0; p < positions.size(); ++p) {
            if (p + kAhead < positions.size()) __builtin_prefetch(&out[positions[p + kAhead]], 1);
            const std::uint64_t row = positions[p];
            if (next < s.rows.size() && s.rows[next] == row) carried = s.out[next++];
            out[row] = carried;
        }
    });
}

// The keep mask of a keep-mask family over presorted ranges: one flag per row,
// true outside every range.
template <class Scratch, class Kernel>
std::vector<std::uint8_t> keep_mask_presorted(const TrajectoryColumns& columns, std::uint64_t rows,
                                              std::span<const RowRange> ranges, Kernel&& kernel) {
    std::vector<std::uint8_t> keep(rows, 1);
    run_presorted<Scratch>(columns, ranges, std::span<std::uint8_t>(keep), kernel);
    return keep;
}

// The keep mask of a keep-mask family over an indexed grouping: unusable rows of
// a group are false, rows in no group true.
template <class Scratch, class Kernel>
std::vector<std::uint8_t> keep_mask_indexed(const TrajectoryColumns& columns, std::uint64_t rows,
                                            const IndexedGrouping& grouping, const RowFilter& filter,
                                            Kernel&& kernel) {
    std::vector<std::uint8_t> keep(rows, 1);
    run_indexed<Scratch>(columns, grouping, filter, std::span<std::uint8_t>(keep), std::uint8_t{1},
                         Scatter::keep_mask, kernel);
    return keep;
}

}  // namespace korvane::preprocessing
