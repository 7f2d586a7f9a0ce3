// frequency_rank_indexed, frequency_rank_presorted, location_frequency_values_indexed,
// location_frequency_presorted.
//
// They depart from the measure frame: both forms keep nulls in the coordinates
// and skip null and non-finite rows (the validity bitmaps are read in place, no
// row mask is built); the index arrays are converted before the coordinate
// lengths are compared, `ends` before `indices`; the lock is held throughout.
#include "measures/individual/location_frequency.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "measures/individual/ranked_locations.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// Pairs each values span with its own validity bitmap, latitude fields before longitude, so the
// kernels can test nulls per row.
NullableCoordinates nullable_coordinates(const arrow::Float64Array& lat, const arrow::Float64Array& lng) {
    return {lat.values, lng.values, arrow::validity_bitmap(lat), arrow::validity_bitmap(lng)};
}

// The per-user lists of an indexed call: (latitudes, longitudes, indices, ends).
std::vector<std::vector<LocationCount>> indexed_location_counts(std::array<arrow::ImportedArray, 4>& arrays) {
    // The coordinates are downcast with their nulls kept; null slots are handled through the
    // bitmaps.
    const auto lat = arrow::downcast_array_f64(std::move(arrays[0]), "latitudes");
    const auto lng = arrow::downcast_array_f64(std::move(arrays[1]), "longitudes");
    const auto ends = arrow::index_array_as_slice(arrays[3]);
    const auto indices = arrow::index_array_as_slice(arrays[2]);
    // The counting yields one list of LocationCount per user. These lists feed both the rank
    // outputs and the frequency outputs.
    return compute_with_lock(
        [&] { return compute_location_counts_indexed(nullable_coordinates(lat, lng), indices, ends); });
}

// The per-user lists of a presorted call: (latitudes, longitudes, ends).
std::vector<std::vector<LocationCount>> presorted_location_counts(std::array<arrow::ImportedArray, 3>& arrays) {
    // Same as the indexed form without indices: the grouping is given by ends alone.
    const auto lat = arrow::downcast_array_f64(std::move(arrays[0]), "latitudes");
    const auto lng = arrow::downcast_array_f64(std::move(arrays[1]), "longitudes");
    const auto ends = arrow::index_array_as_slice(arrays[2]);
    return compute_with_lock([&] { return compute_location_counts_presorted(nullable_coordinates(lat, lng), ends); });
}

}  // namespace

// Defined outside the unnamed namespace, so it has external linkage and other translation units
// can call it. Its four outputs are latitudes, longitudes, uint64 ranks, and user ordinals as a
// NumPy array.
PyObject* ranked_location_rows_result(RankedLocationRows&& rows) {
    return tuple_of({Ref::steal(arrow::float64_values_to_arrow(std::move(rows.lat)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(rows.lng)).to_python()),
                     Ref::steal(arrow::uint64_values_to_arrow(std::move(rows.rank)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(rows.user)))});
}

namespace {

// Seven outputs. Values and the rank means are float64 Arrow arrays, while user ordinals, starts
// and ends become NumPy arrays built from their vectors.
PyObject* location_frequency_result(LocationFrequencyRows&& rows) {
    return tuple_of({Ref::steal(arrow::float64_values_to_arrow(std::move(rows.lat)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(rows.lng)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(rows.value)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(rows.user))),
                     Ref::steal(numpy::array_from_vector(std::move(rows.starts))),
                     Ref::steal(numpy::array_from_vector(std::move(rows.ends))),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(rows.rank_mean)).to_python())});
}

// The rank forms take no option, only the coordinate and grouping arrays.
PyObject* frequency_rank_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    auto lists = indexed_location_counts(arrays);
    // The lists are moved into the flattening, which turns each user's counts into ranked rows.
    return ranked_location_rows_result(flatten_frequency_ranks(std::move(lists)));
}

PyObject* frequency_rank_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    auto lists = presorted_location_counts(arrays);
    return ranked_location_rows_result(flatten_frequency_ranks(std::move(lists)));
}

PyObject* location_frequency_values_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    // The normalize flag is converted before the columns are downcast.
    const bool normalize = args.get(4, to_bool);
    auto lists = indexed_location_counts(arrays);
    // With normalize, each value becomes a share of the user's visits: 3 visits at one place and 1
    // at another give 0.75 and 0.25. Without it, the counts 3 and 1 are kept.
    return location_frequency_result(flatten_location_frequencies(std::move(lists), normalize));
}

PyObject* location_frequency_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    // In the presorted form the flag sits at position 3 because there is no indices array.
    const bool normalize = args.get(3, to_bool);
    auto lists = presorted_location_counts(arrays);
    return location_frequency_result(flatten_location_frequencies(std::move(lists), normalize));
}

}  // namespace

KORVANE_FUNCTION(location_frequency_values_indexed, "location_frequency_values_indexed",
                 "(latitudes, longitudes, indices, ends, normalize)",
                 "Visit count (or, with normalize, share of the user's visits) of every distinct location of every "
                 "user of an indexed grouping, most visited first; null and non-finite rows are skipped. Returns "
                 "(latitudes, longitudes, values, user ordinals, starts, ends, mean value per rank).",
                 location_frequency_values_indexed_body);

KORVANE_FUNCTION(location_frequency_presorted, "location_frequency_presorted",
                 "(latitudes, longitudes, ends, normalize)",
                 "Visit count (or, with normalize, share of the user's visits) of every distinct location of every "
                 "user of presorted rows, most visited first; null and non-finite rows are skipped. Returns "
                 "(latitudes, longitudes, values, user ordinals, starts, ends, mean value per rank).",
                 location_frequency_presorted_body);

// Ranks and frequencies share the per-user counting helpers above and differ only in how the lists
// are flattened.
KORVANE_FUNCTION(frequency_rank_indexed, "frequency_rank_indexed", "(latitudes, longitudes, indices, ends)",
                 "Frequency rank (1 = most visited; ties by latitude, then longitude) of every distinct location "
                 "of every user of an indexed grouping. Returns (latitudes, longitudes, ranks, user ordinals).",
                 frequency_rank_indexed_body);

KORVANE_FUNCTION(frequency_rank_presorted, "frequency_rank_presorted", "(latitudes, longitudes, ends)",
                 "Frequency rank (1 = most visited; ties by latitude, then longitude) of every distinct location "
                 "of every user of presorted rows. Returns (latitudes, longitudes, ranks, user ordinals).",
                 frequency_rank_presorted_body);

}  // namespace korvane::py
