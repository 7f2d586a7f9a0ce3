// cdr_visitation_stays, cdr_trip_indices, cdr_approx_travel_minutes. All three
// hold the interpreter lock; the travel times still run on the pool.
#include "preprocessing/cdr.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/grouping_arguments.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// The ends are turned into group ranges over venues.size() only, so times must then match venues
// row for row.
PyObject* cdr_visitation_stays_body(const Arguments& args) {
    const auto venues = args.get(0, to_i64_vector);
    const auto times = args.get(1, to_f64_vector);
    const arrow::ImportedArray ends = args.get(2, arrow::import_arrow);
    const auto groups = group_ranges_from_ends(ends, venues.size());
    if (times.size() != venues.size()) raise_value_error("venue_codes and timestamps_s must have the same length");
    const pre::CdrStays stays = pre::cdr_visitation_stays(venues, times, groups);
    return tuple_of({Ref::steal(u64_list(stays.starts)), Ref::steal(u64_list(stays.ends)),
                     Ref::steal(f64_list(stays.departures)), Ref::steal(bool_list(stays.has_departure))});
}

// Group ranges are built over flags.size(), so ends must describe the flag rows.
PyObject* cdr_trip_indices_body(const Arguments& args) {
    const auto flags = args.get(0, to_bool_vector);
    const arrow::ImportedArray ends = args.get(1, arrow::import_arrow);
    const auto groups = group_ranges_from_ends(ends, flags.size());
    const pre::CdrTrips trips = pre::cdr_trip_indices(flags, groups);
    return tuple_of({Ref::steal(u64_list(trips.origins)), Ref::steal(u64_list(trips.destinations))});
}

// For example, 10 km at circuity 1.2 and 30 km/h gives 10 × 1.2 / 30 × 60 = 24 minutes.
PyObject* cdr_approx_travel_minutes_body(const Arguments& args) {
    const auto origin_lats = args.get(0, to_f64_vector);
    const auto origin_lons = args.get(1, to_f64_vector);
    const auto destination_lats = args.get(2, to_f64_vector);
    const auto destination_lons = args.get(3, to_f64_vector);
    const double avg_speed_kmh = args.get(4, to_f64);
    const double circuity = args.get(5, to_f64);
    // The lambda takes the four coordinate vectors by reference, and they live until this body
    // returns.
    const auto minutes = compute_with_lock([&] {
        return pre::compute_cdr_travel_minutes(origin_lats, origin_lons, destination_lats, destination_lons,
                                               avg_speed_kmh, circuity);
    });
    return f64_list(minutes);
}

}  // namespace

KORVANE_FUNCTION(cdr_approx_travel_minutes, "cdr_approx_travel_minutes",
                 "(origin_lats, origin_lons, destination_lats, destination_lons, avg_speed_kmh, circuity)",
                 "Approximate travel minutes of each origin-destination pair: the great-circle distance in km\n"
                 "times `circuity`, divided by `avg_speed_kmh`, times 60. Returns a list of floats.",
                 cdr_approx_travel_minutes_body);

// For example, one user with venues [5, 5, 7] at times [0, 60, 200] gives two stays. The first
// departs at (60 + 200) / 2 = 130, and the second has has_departure False.
KORVANE_FUNCTION(cdr_visitation_stays, "cdr_visitation_stays", "(venue_codes, timestamps_s, ends)",
                 "Stays of call-detail records: consecutive records of one user (rows contiguous per user, in\n"
                 "time order; `ends` the cumulative end of each user's rows) at the same venue merge into one\n"
                 "stay, which departs midway between its last record and the next stay's first. Returns\n"
                 "(start rows, end rows, departure times, has-departure flags); a user's last stay has none.",
                 cdr_visitation_stays_body);

// For example, one user with three rows flagged [True, False, True] gives origins [0] and
// destinations [1]. Row 2 is the user's last row, so it is skipped.
KORVANE_FUNCTION(cdr_trip_indices, "cdr_trip_indices", "(has_departure_timestamp, ends)",
                 "Trips between consecutive rows of one user: (k, k + 1) for every row k flagged in\n"
                 "`has_departure_timestamp` that is not its user's last row. Returns (origin rows, destination\n"
                 "rows).",
                 cdr_trip_indices_body);

}  // namespace korvane::py
