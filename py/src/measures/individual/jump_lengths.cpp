// jump_lengths_km, jump_lengths_presorted, jump_lengths_indexed.
#include "measures/individual/jump_lengths.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* jump_lengths_km_body(const Arguments& args) {
    // The first two arguments are any Python objects that to_f64_vector accepts. They are
    // converted into vectors of doubles rather than read as Arrow arrays.
    const auto lat = args.get(0, [](PyObject* o) { return to_f64_vector(o); });
    const auto lng = args.get(1, [](PyObject* o) { return to_f64_vector(o); });
    // Lengths are compared before the computation, so mismatched sequences raise instead of
    // reaching the kernel.
    measures::check_coordinate_lengths(lat.size(), lng.size());
    // The lengths come back as a plain Python list of floats.
    return f64_list(compute_with_lock([&] { return compute_jump_lengths_km(lat, lng); }));
}

PyObject* jump_lengths_presorted_body(const Arguments& args) {
    // The presorted form takes latitudes, longitudes and ends, with no indices and no row mask.
    auto in = measures::presorted_coordinate_inputs(measures::import_arrays<3>(args));
    auto result = compute_without_lock([&] { return compute_jump_lengths_presorted(in.lat(), in.lng(), in.ends); });
    // per_user_values_result packs the per-user lengths into the (starts, ends, values) tuple.
    // With starts [0, 2] and ends [2, 5], user 1's jumps are values[2:5].
    return measures::per_user_values_result(std::move(result));
}

PyObject* jump_lengths_indexed_body(const Arguments& args) {
    auto in = measures::indexed_coordinate_inputs(measures::import_arrays<4>(args));
    auto result = compute_without_lock([&] {
        // rows() passes the total row count alongside the indices and ends.
        return compute_jump_lengths_indexed(in.lat(), in.lng(), in.grouping.indices, in.grouping.ends, in.rows());
    });
    return measures::per_user_values_result(std::move(result));
}

}  // namespace

KORVANE_FUNCTION(jump_lengths_km, "jump_lengths_km", "(latitudes, longitudes)",
                 "Great-circle distances in km between consecutive points of one trajectory given as two "
                 "sequences of degrees; n - 1 values for n points.",
                 jump_lengths_km_body);

KORVANE_FUNCTION(jump_lengths_presorted, "jump_lengths_presorted", "(latitudes, longitudes, ends)",
                 "Jump lengths in km of every user of presorted rows, every row used: the tuple (starts, ends, "
                 "values) with user g's jumps at values[starts[g]:ends[g]].",
                 jump_lengths_presorted_body);

KORVANE_FUNCTION(jump_lengths_indexed, "jump_lengths_indexed", "(latitudes, longitudes, indices, ends)",
                 "Jump lengths in km between consecutive usable rows (not null, finite) of every user of an "
                 "indexed grouping: the tuple (starts, ends, values) with user g's jumps at "
                 "values[starts[g]:ends[g]]. KORVANE_PROFILE_JUMP_LENGTHS prints phase timings.",
                 jump_lengths_indexed_body);

}  // namespace korvane::py
