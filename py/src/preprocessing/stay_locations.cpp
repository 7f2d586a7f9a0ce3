// detect_stay_locations_batch_indexed, detect_stay_locations_batch_presorted.
#include "preprocessing/stay_locations.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/grouping_arguments.hpp"
#include "measures/individual/measure_frame.hpp"
#include "numpy/numpy.hpp"
#include "utils/time_units.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// The four thresholds and include_last, from argument `first` on.
pre::StayParameters stay_parameters(const Arguments& args, std::size_t first) {
    // Value-initialized, so any member not set below is zero.
    pre::StayParameters p{};
    // The five values use args.get, with no defaults, so each of arguments `first` to `first` + 4
    // must be given.
    p.stop_radius_km = args.get(first, to_f64);
    p.minutes_for_a_stop = args.get(first + 1, to_f64);
    p.no_data_for_minutes = args.get(first + 2, to_f64);
    p.min_speed_kmh = args.get(first + 3, to_f64);
    p.include_last = args.get(first + 4, to_bool);
    return p;
}

// Maps each stay time from seconds back to epoch milliseconds through seconds_to_ms_saturating,
// keeping the length and order.
std::vector<std::int64_t> to_epoch_ms(const std::vector<double>& seconds) {
    std::vector<std::int64_t> ms(seconds.size());
    for (std::size_t i = 0; i < seconds.size(); ++i) ms[i] = seconds_to_ms_saturating(seconds[i]);
    return ms;
}

// Argument order: the five arrays, then the stay parameters from index 5.
PyObject* detect_stay_locations_batch_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    const pre::StayParameters params = stay_parameters(args, 5);
    const auto coords = measures::indexed_coordinates(std::move(arrays[0]), std::move(arrays[1]));
    const auto timestamps = arrow::downcast_array_i64(std::move(arrays[2]));
    // The coordinate and time lengths are checked before the grouping vectors are built from
    // arrays 3 and 4.
    measures::check_coordinate_lengths(coords);
    measures::check_time_lengths(coords.rows(), timestamps.size());
    const IndexedGroupingVectors grouping = indexed_grouping_vectors(coords.rows(), arrays[3], arrays[4]);
    // A row is usable only when its latitude, longitude and timestamp pass
    // valid_row_mask_with_timestamps.
    const auto mask = arrow::valid_row_mask_with_timestamps({&coords.lat, &coords.lng}, timestamps);
    // The detector works in seconds; its starts and ends are turned back into milliseconds below.
    const auto seconds = arrow::timestamps_ms_to_seconds(timestamps.values);
    struct Result {
        pre::StayLocationBatch batch;
        std::vector<std::int64_t> starts_ms, ends_ms;
    };
    // The detection and both millisecond conversions run without the interpreter lock.
    auto result = compute_without_lock([&] {
        Result r{pre::detect_stay_locations_indexed(coords.lat.values, coords.lng.values, seconds,
                                                    grouping.view(), measures::row_mask(mask), params),
                 {}, {}};
        r.starts_ms = to_epoch_ms(r.batch.starts);
        r.ends_ms = to_epoch_ms(r.batch.ends);
        return r;
    });
    // Each Ref::steal takes ownership of the new Python object, so the tuple holds the only
    // reference.
    return tuple_of({Ref::steal(arrow::float64_values_to_arrow(std::move(result.batch.latitudes)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(result.batch.longitudes)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(result.starts_ms)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(result.ends_ms)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(result.batch.group_index)))});
}

// Argument order: three arrays, ranges at 3, stay parameters from 4; there is no validity mask on
// this path.
PyObject* detect_stay_locations_batch_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    const auto ranges = args.get(3, to_ranges<RowRange>);
    const pre::StayParameters params = stay_parameters(args, 4);
    // These downcasts refuse columns with nulls, so every row of a range is used as given.
    const auto lat = arrow::downcast_non_null_array_f64(std::move(arrays[0]), "latitudes");
    const auto lng = arrow::downcast_non_null_array_f64(std::move(arrays[1]), "longitudes");
    const auto seconds = arrow::downcast_non_null_array_f64(std::move(arrays[2]), "timestamps_s");
    // Results stay in seconds, so starts and ends are returned as Float64, not Int64 milliseconds.
    auto batch = compute_without_lock([&] {
        return pre::detect_stay_locations_presorted(lat.values, lng.values, seconds.values, ranges, params);
    });
    // The group index comes back as a NumPy array, the other four as Arrow arrays.
    return tuple_of({Ref::steal(arrow::float64_values_to_arrow(std::move(batch.latitudes)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(batch.longitudes)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(batch.starts)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(batch.ends)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(batch.group_index)))});
}

}  // namespace

// Registers the presorted stay detection with its nine parameters.
KORVANE_FUNCTION(detect_stay_locations_batch_presorted, "detect_stay_locations_batch_presorted",
                 "(latitudes, longitudes, timestamps_s, ranges, stop_radius_km, minutes_for_a_stop, "
                 "no_data_for_minutes, min_speed_kmh, include_last)",
                 "Stay locations of every (start, end) range of presorted rows (float64 columns without nulls,\n"
                 "times in seconds, each range in time order): runs of consecutive points within\n"
                 "`stop_radius_km` of the run's first point, without a pause longer than `no_data_for_minutes`,\n"
                 "lasting at least `minutes_for_a_stop`; a finite `min_speed_kmh` cuts a stay where the user was\n"
                 "already moving away; `include_last` closes the run still open at the last point. Returns\n"
                 "(latitudes, longitudes, starts, ends, group index): the median position of each stay, its\n"
                 "start and end in seconds (Arrow Float64) and the position of its range (NumPy uint64).",
                 detect_stay_locations_batch_presorted_body);

// Registers the indexed stay detection; it takes its parameters from argument 5 on.
KORVANE_FUNCTION(detect_stay_locations_batch_indexed, "detect_stay_locations_batch_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, stop_radius_km, minutes_for_a_stop, "
                 "no_data_for_minutes, min_speed_kmh, include_last)",
                 "Stay locations of every group of an indexed grouping, over the rows without nulls and with\n"
                 "finite coordinates and time (epoch milliseconds), with the parameters of\n"
                 "detect_stay_locations_batch_presorted. Returns (latitudes, longitudes, starts, ends, group\n"
                 "index): medians as Arrow Float64, start and end as Arrow Int64 epoch milliseconds, and the\n"
                 "position of each stay's group in `ends` (NumPy uint64).",
                 detect_stay_locations_batch_indexed_body);

}  // namespace korvane::py
