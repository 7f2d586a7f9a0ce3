// activity_counts, activity_transition_counts, daily_activity_percentages.
//
// Each computes one table for the whole input on the calling thread, with the
// interpreter lock released.
#include "measures/individual/activity.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* activity_counts_body(const Arguments& args) {
    // One array of activity codes, then the activity count at position 1.
    auto arrays = measures::import_arrays<1>(args);
    const std::uint64_t n_activities = args.get(1, to_u64);
    const auto codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "codes");
    std::vector<std::uint64_t> counts;
    {
        // The lock is released only inside this block. The result is moved out, and the Arrow
        // conversion after the block runs once the block has closed.
        ReleasedLock released;
        counts = activity_counts(codes.values, n_activities);
    }
    // Returned to Python as one flat uint64 Arrow array.
    return arrow::uint64_values_to_arrow(std::move(counts)).to_python();
}

PyObject* activity_transition_counts_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    const std::uint64_t n_activities = args.get(3, to_u64);
    // Copied: the grouping is validated before the lock is released and must not
    // change under the counting.
    const auto indices = arrow::index_array_to_vec(arrays[1]);
    // Indices and ends are converted before the codes are downcast, so the grouping arrays are
    // checked ahead of the code column.
    const auto ends = arrow::index_array_to_vec(arrays[2]);
    const auto codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "codes");
    std::vector<std::uint64_t> matrix;
    {
        ReleasedLock released;
        // The flat matrix is row-major by (from, to). With 3 activities it holds 9 counts, and a
        // move from activity 1 to activity 2 lands at 1 * 3 + 2 = 5.
        matrix = activity_transition_matrix(codes.values, indices, ends, n_activities);
    }
    return arrow::uint64_values_to_arrow(std::move(matrix)).to_python();
}

PyObject* daily_activity_percentages_body(const Arguments& args) {
    // Four arrays, then the activity count at position 4 and the bin size in minutes at position
    // 5.
    auto arrays = measures::import_arrays<4>(args);
    const std::uint64_t n_activities = args.get(4, to_u64);
    const std::uint64_t bin_size_minutes = args.get(5, to_u64);
    const auto codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "codes");
    const auto start_minutes = arrow::downcast_non_null_array_i64(std::move(arrays[1]), "start_minutes");
    const auto end_minutes = arrow::downcast_non_null_array_i64(std::move(arrays[2]), "end_minutes");
    const auto valid_rows = arrow::downcast_non_null_array_bool(std::move(arrays[3]), "valid_rows");
    // The boolean column is unpacked into one byte per row while the lock is still held, since the
    // kernel takes a byte vector.
    const std::vector<std::uint8_t> valid = arrow::bool_values_to_bytes(valid_rows);
    std::vector<double> shares;
    {
        ReleasedLock released;
        // The shares have n_activities rows of 1440 / bin_size_minutes bins each, activity-major.
        // For example, 3 activities with 60-minute bins give 3 x 24 = 72 values.
        shares = daily_activity_percentage_matrix({codes.values, start_minutes.values, end_minutes.values, valid},
                                                  n_activities, bin_size_minutes);
    }
    return arrow::float64_values_to_arrow(std::move(shares)).to_python();
}

}  // namespace

KORVANE_FUNCTION(activity_counts, "activity_counts", "(codes, n_activities)",
                 "Number of rows carrying each activity code 0 .. n_activities-1.", activity_counts_body);

KORVANE_FUNCTION(activity_transition_counts, "activity_transition_counts", "(codes, indices, ends, n_activities)",
                 "Counts of moves from one activity to the next between consecutive rows of every user of an "
                 "indexed grouping, summed over users: an n_activities x n_activities matrix, row-major by "
                 "(from, to).",
                 activity_transition_counts_body);

KORVANE_FUNCTION(daily_activity_percentages, "daily_activity_percentages",
                 "(codes, start_minutes, end_minutes, valid_rows, n_activities, bin_size_minutes)",
                 "Percentage of each activity among the valid rows whose minute-of-day interval covers each bin of "
                 "bin_size_minutes: an n_activities x (1440 / bin_size_minutes) matrix, row-major by activity; "
                 "NaN for bins no valid row covers.",
                 daily_activity_percentages_body);

}  // namespace korvane::py
