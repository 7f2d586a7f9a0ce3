// individual_mobility_network_indexed, individual_mobility_network_presorted.
//
// Both forms keep nulls and skip null and non-finite rows; the index arrays are
// converted before the coordinate lengths are compared; the lock is held
// throughout.
#include "measures/individual/individual_mobility_network.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"
#include "measures/individual/nullable_coordinates.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// Six outputs: the four move endpoint columns as float64 Arrow arrays and the move counts as
// uint64. The user ordinals come back as a NumPy array built from the vector rather than as an
// Arrow array.
PyObject* network_result(IndividualMobilityNetwork&& net) {
    return tuple_of({Ref::steal(arrow::float64_values_to_arrow(std::move(net.from_lat)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(net.from_lng)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(net.to_lat)).to_python()),
                     Ref::steal(arrow::float64_values_to_arrow(std::move(net.to_lng)).to_python()),
                     Ref::steal(arrow::uint64_values_to_arrow(std::move(net.count)).to_python()),
                     Ref::steal(numpy::array_from_vector(std::move(net.user)))});
}

PyObject* individual_mobility_network_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    // The self_loops flag follows the four arrays and is converted before the inputs are unpacked.
    const bool self_loops = args.get(4, to_bool);
    // The helper yields the latitude and longitude columns with their row count, plus the indices
    // and ends of the grouping.
    const auto in = measures::nullable_indexed_inputs(arrays);
    // Only the per-user edge lists are gathered in this call. Merging them into distinct moves
    // with counts happens afterwards in compute_individual_mobility_network.
    auto lists = compute_with_lock([&] {
        return mobility_edges_indexed({in.lat.values, in.lng.values, in.rows(), self_loops}, in.indices, in.ends);
    });
    // The merge runs directly here, not inside compute_with_lock. Its result is converted field by
    // field in network_result.
    return network_result(compute_individual_mobility_network(std::move(lists)));
}

PyObject* individual_mobility_network_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<3>(args);
    const bool self_loops = args.get(3, to_bool);
    // The presorted form passes ends only, and self_loops sits at position 3 because there is no
    // indices array.
    const auto in = measures::nullable_presorted_inputs(arrays);
    auto lists = compute_with_lock(
        [&] { return mobility_edges_presorted({in.lat.values, in.lng.values, in.rows(), self_loops}, in.ends); });
    return network_result(compute_individual_mobility_network(std::move(lists)));
}

}  // namespace

KORVANE_FUNCTION(individual_mobility_network_indexed, "individual_mobility_network_indexed",
                 "(latitudes, longitudes, indices, ends, self_loops)",
                 "Directed moves between consecutive usable rows of every user of an indexed grouping, counted per "
                 "distinct move in order of first occurrence (self loops only with self_loops). Returns (from "
                 "latitudes, from longitudes, to latitudes, to longitudes, counts, user ordinals).",
                 individual_mobility_network_indexed_body);

KORVANE_FUNCTION(individual_mobility_network_presorted, "individual_mobility_network_presorted",
                 "(latitudes, longitudes, ends, self_loops)",
                 "Directed moves between consecutive usable rows of every user of presorted rows, counted per "
                 "distinct move in order of first occurrence (self loops only with self_loops). Returns (from "
                 "latitudes, from longitudes, to latitudes, to longitudes, counts, user ordinals).",
                 individual_mobility_network_presorted_body);

}  // namespace korvane::py
