// segment_trajectory_presorted, segment_trajectory_indexed.
#include "preprocessing/segment/segment.hpp"

#include <optional>

#include "arrow/arrow.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "preprocessing/settings_classes.hpp"
#include "preprocessing/trajectory_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

using BucketArray = numpy::Array<std::int64_t>;

// `bucket_ids` when given (None and omission mean none), with its values.
struct Buckets {
    // Owns the imported array; `values` is a view into it, so a Buckets must stay alive while
    // `values` is read.
    std::optional<BucketArray> array;
    std::span<const std::int64_t> values;
};

// args.optional returns nullptr for the absent case, leaving an empty `array` and an empty span;
// otherwise the array is stored first and `values` is taken from the stored copy.
Buckets take_buckets(const Arguments& args, std::size_t i) {
    Buckets b;
    if (args.optional(i) == nullptr) return b;
    b.array = args.get(i, BucketArray::take);
    b.values = b.array->values();
    return b;
}

// The columns built by in.columns() carry empty buckets and has_buckets false, so only a given
// array changes them; a given but empty array still sets has_buckets.
pre::TrajectoryColumns with_buckets(pre::TrajectoryColumns columns, const Buckets& buckets) {
    if (buckets.array) {
        columns.buckets = buckets.values;
        columns.has_buckets = true;
    }
    return columns;
}

// Argument order: the three imports and ranges, the config at 4, bucket_ids at 5; the downcasts
// and range checks follow the config copy.
PyObject* segment_trajectory_presorted_body(const Arguments& args) {
    PresortedImport imported = import_presorted(args);
    const pre::SegmentSettings settings = PyClass<SegmentConfigClass>::copy_argument(args[4], "config");
    const Buckets buckets = take_buckets(args, 5);
    const PresortedTrajectories in = presorted_trajectories(std::move(imported));
    if (buckets.array) {
        // Only non-empty ranges must fit inside the buckets; with 10 buckets, (8, 12) raises
        // kShortBuckets while (12, 12) passes.
        for (const RowRange& r : in.ranges)
            if (r.start < r.end && r.end > buckets.values.size()) raise_value_error(pre::kShortBuckets);
    }
    const pre::TrajectoryColumns columns = with_buckets(in.columns(), buckets);
    // The lambda runs with the interpreter lock released and captures settings, columns and `in`
    // by reference; all are locals that outlive the call.
    auto ids = compute_without_lock([&] {
        // Zero-filled, so rows that no range writes keep id 0.
        std::vector<std::uint32_t> out(in.rows(), 0);
        pre::run_presorted<pre::SegmentScratch>(
            columns, in.ranges, std::span<std::uint32_t>(out),
            [&](const pre::Trajectory& tr, std::span<std::uint32_t> seg, pre::SegmentScratch& scratch) {
                // segment_track writes the ids of one trajectory into `seg`, using the per-worker
                // scratch.
                pre::segment_track(tr, settings, seg, scratch);
            });
        return out;
    });
    return arrow::uint32_values_to_arrow(std::move(ids)).to_python();
}

// Same steps as the presorted body, with the config at 5 and bucket_ids at 6.
PyObject* segment_trajectory_indexed_body(const Arguments& args) {
    auto arrays = import_indexed(args);
    const pre::SegmentSettings settings = PyClass<SegmentConfigClass>::copy_argument(args[5], "config");
    const Buckets buckets = take_buckets(args, 6);
    const IndexedTrajectories in = indexed_trajectories(std::move(arrays));
    const RowFilter filter = in.filter();
    if (buckets.array) {
        // Every usable row of a group is read; positions after the last end are not.
        const std::uint64_t grouped = in.ends.empty() ? 0 : in.ends.back();
        // Only the first ends.back() positions of sorted_indices belong to groups; e.g. with 5
        // buckets and sorted_indices [2, 7, 1], ends [3], row 7 raises unless the filter marks it
        // unusable.
        for (std::uint64_t p = 0; p < grouped; ++p) {
            const std::uint64_t row = in.sorted_indices[p];
            if (row >= buckets.values.size() && filter.usable(row)) raise_value_error(pre::kShortBuckets);
        }
    }
    const pre::TrajectoryColumns columns = with_buckets(in.columns(), buckets);
    auto ids = compute_without_lock([&] {
        // Rows in no group are never written and stay 0.
        std::vector<std::uint32_t> out(in.rows(), 0);
        // The 0 and Scatter::carried_id go with the docstring's rule: an unusable row takes the id
        // of the previous usable row in its group, or 0 when there is none.
        pre::run_indexed<pre::SegmentScratch>(
            columns, in.grouping(), filter, std::span<std::uint32_t>(out), std::uint32_t{0},
            pre::Scatter::carried_id,
            [&](const pre::Trajectory& tr, std::span<std::uint32_t> seg, pre::SegmentScratch& scratch) {
                pre::segment_track(tr, settings, seg, scratch);
            });
        return out;
    });
    return arrow::uint32_values_to_arrow(std::move(ids)).to_python();
}

}  // namespace

// Registers the Python function under its name, with its signature text, docstring and body.
KORVANE_FUNCTION(segment_trajectory_presorted, "segment_trajectory_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, config, bucket_ids=None)",
                 "Segment ids of every (start, end) range of presorted float64 Arrow columns without nulls,\n"
                 "by the method of a SegmentConfig (angle_change, observation_gap, speed, stop or\n"
                 "value_change, the last over the int64 NumPy `bucket_ids`). Ids start at 0 in every range\n"
                 "and never decrease. Returns a UInt32 Arrow array, one id per row; rows outside every range\n"
                 "are 0.",
                 segment_trajectory_presorted_body);

KORVANE_FUNCTION(segment_trajectory_indexed, "segment_trajectory_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, config, bucket_ids=None)",
                 "Segment ids of every group of an indexed grouping (times in epoch milliseconds), by the\n"
                 "method of a SegmentConfig. A row with a null or non-finite coordinate or time is unseen by\n"
                 "the method and takes the id of the usable row before it in its group (0 when there is\n"
                 "none). Returns a UInt32 Arrow array, one id per row; rows in no group are 0.",
                 segment_trajectory_indexed_body);

}  // namespace korvane::py
