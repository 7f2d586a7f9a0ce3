// recency_rank_presorted, recency_rank_values_indexed.
//
// Both forms keep nulls and skip null and non-finite rows; the index arrays are
// converted right after the coordinates are typed; the lock is held throughout.
#include "measures/individual/recency_rank.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "measures/individual/nullable_coordinates.hpp"
#include "measures/individual/ranked_locations.hpp"

namespace korvane::py {

namespace {

// arrays is a named local because the inputs keep spans into it. It must outlive both the
// computation and the flattening.
PyObject* recency_rank_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    const auto in = measures::nullable_presorted_inputs(arrays);
    // The computation yields one list of ranked distinct locations per user.
    // flatten_ranked_locations concatenates these lists into the rows of the four-array result,
    // tagging each row with its user ordinal.
    auto lists = compute_with_lock(
        [&] { return recency_locations_presorted(in.lat.values, in.lng.values, in.rows(), in.ends); });
    return ranked_location_rows_result(flatten_ranked_locations(std::move(lists)));
}

// Same path as the presorted form, with the four-slot inputs. Here in.indices picks each user's
// rows instead of contiguous ranges.
PyObject* recency_rank_values_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const auto in = measures::nullable_indexed_inputs(arrays);
    // Rank 1 goes to the location of the user's last usable row.
    auto lists = compute_with_lock(
        [&] { return recency_locations_indexed(in.lat.values, in.lng.values, in.rows(), in.indices, in.ends); });
    return ranked_location_rows_result(flatten_ranked_locations(std::move(lists)));
}

}  // namespace

// Both registrations share ranked_location_rows_result, so their outputs have the same four-array
// shape.
KORVANE_FUNCTION(recency_rank_values_indexed, "recency_rank_values_indexed", "(latitudes, longitudes, indices, ends)",
                 "Recency rank (1 = location of the user's last usable row) of every distinct location of every "
                 "user of an indexed grouping; null and non-finite rows are skipped. Returns (latitudes, "
                 "longitudes, ranks, user ordinals).",
                 recency_rank_values_indexed_body);

KORVANE_FUNCTION(recency_rank_presorted, "recency_rank_presorted", "(latitudes, longitudes, ends)",
                 "Recency rank (1 = location of the user's last usable row) of every distinct location of every "
                 "user of presorted rows; null and non-finite rows are skipped. Returns (latitudes, longitudes, "
                 "ranks, user ordinals).",
                 recency_rank_presorted_body);

}  // namespace korvane::py
