// time_ordered_user_indices, indexed_user_indices and single_user_indices: the
// IndexedGrouping that every _indexed function takes.
#include "grouping/time_ordering.hpp"

#include <numeric>
#include <optional>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/timestamp_column.hpp"

namespace korvane::py {

namespace {

// The IndexedGrouping of grouped rows: the rows and the end of each group.
PyObject* indexed_grouping_result(GroupedRows&& grouped) {
    // Only the end of each range is kept, matching the cumulative ends the docstrings describe:
    // group ranges [0,3) and [3,5) give ends [3,5].
    std::vector<std::uint64_t> ends;
    ends.reserve(grouped.group_ranges.size());
    for (const RowRange& r : grouped.group_ranges) ends.push_back(r.end);
    // Both vectors are moved into Arrow uint64 arrays, so grouped is left empty; the result is the
    // Python tuple (indices, ends).
    return arrow::arrow_pair_to_tuple(arrow::uint64_values_to_arrow(std::move(grouped.sorted_indices)),
                              arrow::uint64_values_to_arrow(std::move(ends)));
}

// Converts argument i to a UInt32 Arrow array that must have no nulls, with conversion errors
// naming the argument uids.
arrow::UInt32Array uid_codes_argument(const Arguments& args, std::size_t i) {
    return args.get(i, [](PyObject* obj) {
        return arrow::downcast_non_null_array_u32(arrow::extract_arrow_array(obj, "uids"), "uids");
    });
}

PyObject* time_ordered_user_indices_body(const Arguments& args) {
    std::optional<std::uint64_t> num_groups;
    // An omitted num_groups leaves the optional empty; it is needed only when uids is not None.
    if (args.optional(2) != nullptr) num_groups = args.get(2, to_u64);
    const TimestampColumn timestamps = args.get(1, [](PyObject* obj) {
        return extract_timestamp_column(arrow::extract_arrow_array(obj, "timestamps"));
    });
    // stamps views the column's values, either the Arrow buffer itself or the owned copy, so
    // timestamps must stay alive while stamps is used.
    const auto stamps = timestamps.values();

    // With uids None every row forms one group ordered by time, and num_groups is ignored.
    if (args[0] == Py_None) {
        GroupedRows single;
        single.sorted_indices = compute_without_lock([&] { return order_rows_by_time(stamps); });
        // An empty column gets no range, so zero rows give empty indices and empty ends rather
        // than ends [0].
        if (!stamps.empty()) single.group_ranges.push_back({0, stamps.size()});
        return indexed_grouping_result(std::move(single));
    }
    const arrow::UInt32Array uids = uid_codes_argument(args, 0);
    // This check comes after uids is converted, so a malformed uids array is reported before a
    // missing num_groups.
    if (!num_groups) raise_value_error("num_groups is required when uids are provided");
    auto grouped = compute_without_lock(
        [&] { return order_rows_by_group_and_time(uids.values, stamps, *num_groups); });
    return indexed_grouping_result(std::move(grouped));
}

PyObject* indexed_user_indices_body(const Arguments& args) {
    // num_groups is converted before uids, so a bad num_groups is the error that is raised first.
    const std::uint64_t num_groups = args.get(1, to_u64);
    const arrow::UInt32Array uids = uid_codes_argument(args, 0);
    // Rows are grouped by code only, keeping row order inside each group; no timestamps are read.
    auto grouped = compute_without_lock([&] { return group_rows_by_uid_code(uids.values, num_groups); });
    return indexed_grouping_result(std::move(grouped));
}

PyObject* single_user_indices_body(const Arguments& args) {
    // The result is the identity grouping for a table of length rows.
    const std::uint64_t length = args.get(0, to_u64);
    GroupedRows single;
    // A length that cannot be allocated is a MemoryError (length_error or bad_alloc).
    single.sorted_indices.resize(length);
    // Fills the indices with 0, 1, ..., length-1, e.g. [0,1,2] for length 3.
    std::iota(single.sorted_indices.begin(), single.sorted_indices.end(), std::uint64_t{0});
    // As in the uids None case, length 0 gives two empty arrays.
    if (length > 0) single.group_ranges.push_back({0, length});
    return indexed_grouping_result(std::move(single));
}

}  // namespace

// The Python-visible names and signatures; num_groups defaults to None only for
// time_ordered_user_indices.
KORVANE_FUNCTION(time_ordered_user_indices, "time_ordered_user_indices", "(uids, timestamps, num_groups=None)",
                 "Row indices grouped by uid code in ascending code order, each group ordered by timestamp (nulls "
                 "first, ties in row order), and the cumulative end of each group; uids None makes one group.",
                 time_ordered_user_indices_body);

KORVANE_FUNCTION(indexed_user_indices, "indexed_user_indices", "(uids, num_groups)",
                 "Row indices grouped by uid code in ascending code order, each group in row order, and the "
                 "cumulative end of each group.",
                 indexed_user_indices_body);

KORVANE_FUNCTION(single_user_indices, "single_user_indices", "(length)",
                 "The grouping of a one-user table: row indices 0..length-1 and the single end [length] (both "
                 "empty for length 0).",
                 single_user_indices_body);

}  // namespace korvane::py
