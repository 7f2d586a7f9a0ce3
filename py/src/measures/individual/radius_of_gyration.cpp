// radius_of_gyration_presorted, radius_of_gyration_indexed.
#include "measures/individual/radius_of_gyration.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// The three arrays (latitudes, longitudes, ends) are typed while the lock is held. The computation
// then runs with the lock released, because the lambda reads only native arrays owned by `in` on
// this frame.
PyObject* radius_of_gyration_presorted_body(const Arguments& args) {
    auto in = measures::presorted_coordinate_inputs(measures::import_arrays<3>(args));
    auto result =
        compute_without_lock([&] { return compute_radius_of_gyration_presorted(in.lat(), in.lng(), in.ends); });
    // The values and valid vectors are moved into the Python tuple without copying.
    return measures::values_with_validity_result(std::move(result.values), std::move(result.valid));
}

// Unlike the presorted form, in.rows() limits the computation to usable rows. A user whose rows
// are all null or non-finite therefore gets valid false.
PyObject* radius_of_gyration_indexed_body(const Arguments& args) {
    auto in = measures::indexed_coordinate_inputs(measures::import_arrays<4>(args));
    auto result = compute_without_lock([&] {
        return compute_radius_of_gyration_indexed(in.lat(), in.lng(), in.grouping.indices, in.grouping.ends,
                                                  in.rows());
    });
    return measures::values_with_validity_result(std::move(result.values), std::move(result.valid));
}

}  // namespace

// The two forms differ only in how users' rows are located and whether unusable rows are filtered.
KORVANE_FUNCTION(radius_of_gyration_presorted, "radius_of_gyration_presorted", "(latitudes, longitudes, ends)",
                 "Radius of gyration in km of every user of presorted rows: the tuple (values, valid), valid "
                 "telling whether the user has any row.",
                 radius_of_gyration_presorted_body);

KORVANE_FUNCTION(radius_of_gyration_indexed, "radius_of_gyration_indexed", "(latitudes, longitudes, indices, ends)",
                 "Radius of gyration in km of every user of an indexed grouping over the usable rows (not null, "
                 "finite): the tuple (values, valid), valid telling whether the user has a usable row.",
                 radius_of_gyration_indexed_body);

}  // namespace korvane::py
