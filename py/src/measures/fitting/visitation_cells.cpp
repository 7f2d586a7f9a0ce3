// aggregate_visitation_cells_arrow.
#include "measures/fitting/visitation_cells.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* aggregate_visitation_cells_arrow_body(const Arguments& args) {
    // Five arrays in signature order: user codes, H3 cells, millisecond timestamps, latitudes,
    // longitudes.
    auto arrays = measures::import_arrays<5>(args);
    // Each column is downcast to its non-null typed form. The name passed along is the one used in
    // that converter's messages.
    const auto users = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "user_codes");
    const auto cells = arrow::downcast_non_null_array_u64(std::move(arrays[1]), "h3_cells");
    const auto timestamps = arrow::downcast_non_null_array_i64(std::move(arrays[2]), "timestamps_ms");
    const auto lats = arrow::downcast_non_null_array_f64(std::move(arrays[3]), "lats");
    const auto lngs = arrow::downcast_non_null_array_f64(std::move(arrays[4]), "lngs");
    // The aggregate is initialised positionally, so the field order of VisitationCellColumns must
    // match users, cells, timestamps, lats, lngs.
    const VisitationCellColumns columns{users.values, cells.values, timestamps.values, lats.values, lngs.values};
    // The aggregation runs without the lock and reads the columns by reference. The downcast
    // arrays are locals that outlive the call.
    VisitationCells out = compute_without_lock([&] { return aggregate_visitation_cells(columns); });
    // Converts one result array to a Python object and steals that new reference, so tuple_of
    // receives owned references.
    const auto as_python = [](arrow::ResultArray&& array) { return Ref::steal(array.to_python()); };
    // Six outputs in docstring order: codes as uint32, cells and staypoint counts as uint64, and f
    // and the location coordinates as float64.
    return tuple_of({as_python(arrow::uint32_values_to_arrow(std::move(out.user_codes))),
                     as_python(arrow::uint64_values_to_arrow(std::move(out.h3_cells))),
                     as_python(arrow::uint64_values_to_arrow(std::move(out.n_staypoints))),
                     as_python(arrow::float64_values_to_arrow(std::move(out.f))),
                     as_python(arrow::float64_values_to_arrow(std::move(out.loc_lat))),
                     as_python(arrow::float64_values_to_arrow(std::move(out.loc_lng)))});
}

}  // namespace

KORVANE_FUNCTION(aggregate_visitation_cells_arrow, "aggregate_visitation_cells_arrow",
                 "(user_codes, h3_cells, timestamps_ms, lats, lngs)",
                 "Aggregate raw staypoints into one row per `(user, h3 cell)` pair directly\n"
                 "from Arrow columns.\n"
                 "\n"
                 "`user_codes` are dense UInt32 codes the caller has already factorized (the\n"
                 "per-group codes are echoed back so the caller can map them to labels via\n"
                 "the same factorization's representatives), `h3_cells` are UInt64 H3 cell\n"
                 "indices, `timestamps_ms` are non-null Int64 Unix milliseconds bucketed\n"
                 "into calendar days inside the extension, and `lats`/`lngs` are non-null\n"
                 "Float64 coordinates. Returns\n"
                 "`(user_codes, h3_cells, n_staypoints, f, loc_lat, loc_lng)`.",
                 aggregate_visitation_cells_arrow_body);

}  // namespace korvane::py
