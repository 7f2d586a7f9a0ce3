// k_radius_of_gyration_km, k_radius_of_gyration_presorted,
// k_radius_of_gyration_indexed.
#include "measures/individual/k_radius_of_gyration.hpp"

#include <algorithm>
#include <numeric>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* k_radius_of_gyration_km_body(const Arguments& args) {
    // Argument 0 is a sequence of (latitude, longitude) pairs, each converted by to_pair into two
    // doubles.
    const auto coords = args.get(0, [](PyObject* o) {
        return to_vector(o, [](PyObject* item) { return to_pair(item, to_f64); });
    });
    const auto counts = args.get(1, [](PyObject* o) { return to_u64_vector(o); });
    // All three arguments are converted before the length check below.
    const std::uint64_t k = args.get(2, to_u64);
    // Each coordinate needs exactly one visit count; a mismatch raises ValueError.
    if (coords.size() != counts.size()) raise_value_error("coords and visit_counts must have the same length");
    // A k of zero or an empty coordinate list returns 0.0 at once. An empty list with non-empty
    // counts has already failed the length check.
    if (k == 0 || coords.empty()) return from_f64(0.0);
    // Most visited first; equal counts keep their input order.
    std::vector<std::size_t> order(coords.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The comparison is strict, so stable_sort leaves equal counts in input order: counts [2, 5,
    // 2] give order [1, 0, 2].
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
    std::vector<double> lat(order.size()), lng(order.size());
    std::vector<std::uint64_t> weights(order.size());
    // The three columns are rebuilt in that order, so position i holds the i-th most visited
    // location with its count.
    for (std::size_t i = 0; i < order.size(); ++i) {
        lat[i] = coords[order[i]].first;
        lng[i] = coords[order[i]].second;
        weights[i] = counts[order[i]];
    }
    // The result goes back as a single Python float.
    return from_f64(weighted_radius_of_gyration_km(lat, lng, weights, k));
}

PyObject* k_radius_of_gyration_presorted_body(const Arguments& args) {
    // Four arrays (latitudes, longitudes, millisecond timestamps, ends), followed by k at position
    // 4.
    auto arrays = measures::import_arrays<4>(args);
    const std::uint64_t k = args.get(4, to_u64);
    const auto coords = measures::presorted_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // Timestamps must be non-null Int64 milliseconds in the presorted form; the name is used in
    // the converter's messages.
    const auto timestamps = arrow::downcast_non_null_array_i64(std::move(arrays[2]), "timestamps_ms");
    measures::check_coordinate_lengths(coords);
    measures::check_time_lengths(coords.rows(), timestamps.size());
    // The kernel is given these converted seconds, not the millisecond values.
    const auto seconds = arrow::timestamps_ms_to_seconds(timestamps.values);
    // Ends are checked against the row count after both length checks.
    const auto ends = measures::presorted_ends(arrays[3], coords.rows());
    auto values = compute_without_lock([&] {
        return compute_k_radius_of_gyration_presorted(coords.lat.values, coords.lng.values, seconds, ends, k);
    });
    return arrow::float64_values_to_py_array(std::move(values));
}

PyObject* k_radius_of_gyration_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    const std::uint64_t k = args.get(5, to_u64);
    const auto coords = measures::indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    // The indexed form allows null timestamps; their validity joins the coordinates' in the mask
    // below.
    const auto timestamps = arrow::downcast_array_i64(std::move(arrays[2]));
    measures::check_coordinate_lengths(coords);
    measures::check_time_lengths(coords.rows(), timestamps.size());
    const auto grouping = measures::indexed_grouping(arrays[3], arrays[4], coords.rows());
    // A row is usable only when latitude, longitude and timestamp all pass the mask.
    const arrow::RowValidityMask mask = arrow::valid_row_mask_with_timestamps({&coords.lat, &coords.lng}, timestamps);
    // Seconds are converted for every row, masked ones included. The mask, not the conversion,
    // decides which rows count.
    const auto seconds = arrow::timestamps_ms_to_seconds(timestamps.values);
    auto values = compute_without_lock([&] {
        return korvane::k_radius_of_gyration_indexed(coords.lat.values, coords.lng.values, seconds, grouping.indices,
                                                     grouping.ends, measures::row_mask(mask), k);
    });
    return arrow::float64_values_to_py_array(std::move(values));
}

}  // namespace

KORVANE_FUNCTION(k_radius_of_gyration_km, "k_radius_of_gyration_km", "(coords, visit_counts, k)",
                 "Radius of gyration in km of the k most visited of the given (latitude, longitude) locations, "
                 "each weighted by its visit count.",
                 k_radius_of_gyration_km_body);

KORVANE_FUNCTION(k_radius_of_gyration_presorted, "k_radius_of_gyration_presorted",
                 "(latitudes, longitudes, timestamps_ms, ends, k)",
                 "k-radius of gyration in km of every user of presorted rows: the visit-weighted radius of the "
                 "user's k most visited locations, ties going to the earlier first visit.",
                 k_radius_of_gyration_presorted_body);

KORVANE_FUNCTION(k_radius_of_gyration_indexed, "k_radius_of_gyration_indexed",
                 "(latitudes, longitudes, timestamps_ms, indices, ends, k)",
                 "k-radius of gyration in km of every user of an indexed grouping over the usable rows (not null, "
                 "finite coordinates and time): the visit-weighted radius of the user's k most visited locations, "
                 "ties going to the earlier first visit.",
                 k_radius_of_gyration_indexed_body);

}  // namespace korvane::py
