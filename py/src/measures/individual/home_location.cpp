// home_location_indexed, home_location_presorted.
#include "measures/individual/home_location.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// The hour column is named "times" in the converters' messages.
constexpr const char* kHoursName = "times";

// Both forms answer with a tuple of two float64 Arrow arrays, home latitudes then home longitudes.
PyObject* homes_result(HomeLocations&& homes) {
    return arrow::arrow_pair_to_tuple(arrow::float64_values_to_arrow(std::move(homes.lat)),
                                      arrow::float64_values_to_arrow(std::move(homes.lng)));
}

PyObject* home_location_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    // The night window is read from positions 5 and 6, start then end, before any array is
    // downcast.
    const NightWindow night{args.get(5, to_f64), args.get(6, to_f64)};
    // The indexed form accepts nulls in all three columns. The row mask below decides which rows
    // the kernel uses.
    const auto lat = arrow::downcast_array_f64(std::move(arrays[0]), "latitudes");
    const auto lng = arrow::downcast_array_f64(std::move(arrays[1]), "longitudes");
    const auto hours = arrow::downcast_array_f64(std::move(arrays[2]), kHoursName);
    // Coordinates are compared first, then hours against latitudes, so both length errors come
    // before the grouping check.
    measures::check_coordinate_lengths(lat.size(), lng.size());
    measures::check_time_lengths(lat.size(), hours.size());
    // Indices and ends are validated against the latitude count, which the two checks above make
    // the common row count.
    const auto grouping = measures::indexed_grouping(arrays[3], arrays[4], lat.size());
    // The mask combines the validity of latitude, longitude and hour; the hour column is passed by
    // pointer.
    const auto mask = arrow::valid_row_mask(lat, lng, &hours);
    auto homes = compute_without_lock([&] {
        return home_location_indexed(lat.values, lng.values, hours.values, measures::row_mask(mask),
                                     grouping.indices, grouping.ends, night);
    });
    return homes_result(std::move(homes));
}

PyObject* home_location_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    // The night window sits at positions 4 and 5 here because the presorted form has no indices
    // array.
    const NightWindow night{args.get(4, to_f64), args.get(5, to_f64)};
    // The presorted form demands non-null columns and builds no mask, so every row goes to the
    // kernel.
    const auto lat = arrow::downcast_non_null_array_f64(std::move(arrays[0]), "latitudes");
    const auto lng = arrow::downcast_non_null_array_f64(std::move(arrays[1]), "longitudes");
    const auto hours = arrow::downcast_non_null_array_f64(std::move(arrays[2]), kHoursName);
    measures::check_coordinate_lengths(lat.size(), lng.size());
    measures::check_time_lengths(lat.size(), hours.size());
    // Ends are checked against the row count after both length checks.
    const auto ends = measures::presorted_ends(arrays[3], lat.size());
    auto homes = compute_without_lock(
        [&] { return compute_home_location_presorted(lat.values, lng.values, hours.values, ends, night); });
    return homes_result(std::move(homes));
}

}  // namespace

KORVANE_FUNCTION(home_location_presorted, "home_location_presorted",
                 "(latitudes, longitudes, hours, ends, start_night, end_night)",
                 "Home of every user of presorted rows: the location visited most often at night (hour >= "
                 "start_night or hour < end_night), or overall when the user has no night record; ties go to the "
                 "smaller latitude, then longitude. Returns (home latitudes, home longitudes), NaN for a user "
                 "without rows.",
                 home_location_presorted_body);

KORVANE_FUNCTION(home_location_indexed, "home_location_indexed",
                 "(latitudes, longitudes, hours, indices, ends, start_night, end_night)",
                 "Home of every user of an indexed grouping: the location visited most often at night (hour >= "
                 "start_night or hour < end_night), or overall when the user has no night record; ties go to the "
                 "smaller latitude, then longitude. Rows with a null or non-finite coordinate or hour are skipped. "
                 "Returns (home latitudes, home longitudes), NaN for a user without usable rows.",
                 home_location_indexed_body);

}  // namespace korvane::py
