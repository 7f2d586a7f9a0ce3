// The H3 functions: points to cells and back, polygon covering, cell boundaries.
#include "preprocessing/h3.hpp"

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

namespace pre = korvane::preprocessing;

// An empty RowValidityMask means no row is excluded and becomes a default RowMask, the same value
// the NumPy path passes.
pre::RowMask mask_span(const arrow::RowValidityMask& mask) {
    return mask ? pre::RowMask(*mask) : pre::RowMask();
}

// Bundles both typed coordinate columns, the checked resolution and the optional row mask, which
// starts empty until point_columns fills it.
struct PointColumns {
    arrow::Float64Array latitudes;
    arrow::Float64Array longitudes;
    std::uint8_t resolution;
    arrow::RowValidityMask mask;
};

// Steps shared by the Arrow point functions: import both columns, read and
// check the resolution, type the columns, build the row mask.
PointColumns point_columns(const Arguments& args) {
    // Both columns are imported before the resolution is read, and typed only afterwards.
    arrow::ImportedArray lat = args.get(0, arrow::import_arrow);
    arrow::ImportedArray lng = args.get(1, arrow::import_arrow);
    // validate_h3_resolution checks the resolution before any column is typed or any kernel runs.
    const std::uint8_t resolution = pre::validate_h3_resolution(args.get(2, to_u8));
    // The nullable float64 downcast is used because nulls are allowed here; the mask built below
    // handles them.
    PointColumns cols{arrow::downcast_array_f64(std::move(lat), "latitudes"),
                      arrow::downcast_array_f64(std::move(lng), "longitudes"), resolution, std::nullopt};
    // The mask has a byte per latitude and reads the longitudes' nulls at the
    // same rows, which a shorter longitude column with nulls does not have.
    if (cols.longitudes.contains_nulls() && cols.longitudes.size() < cols.latitudes.size())
        throw korvane::InvalidInput("latitudes and longitudes must have the same length");
    // Called only after the length check above, so the mask reads longitude nulls only at rows the
    // longitude column has.
    cols.mask = arrow::valid_row_mask(cols.latitudes, cols.longitudes);
    return cols;
}

PyObject* latlng_to_h3_arrow_body(const Arguments& args) {
    // Shares the import, resolution check and mask with latlng_to_h3_centered_arrow through
    // point_columns.
    const PointColumns cols = point_columns(args);
    auto cells = compute_without_lock([&] {
        return pre::latlng_to_h3_chunk(cols.latitudes.values, cols.longitudes.values, cols.resolution,
                                       mask_span(cols.mask));
    });
    // The kernel marks unconvertible rows with the largest uint64, as the NumPy docstring states,
    // and this conversion turns those entries into nulls.
    return arrow::uint64_values_to_arrow_max_null(std::move(cells)).to_python();
}

PyObject* latlng_to_h3_numpy_body(const Arguments& args) {
    using numpy::Array;
    // Both arguments are taken as float64 NumPy arrays; a NumPy array carries no nulls, so no row
    // mask is built.
    const auto lat = args.get(0, Array<double>::take);
    const auto lng = args.get(1, Array<double>::take);
    const std::uint8_t resolution = pre::validate_h3_resolution(args.get(2, to_u8));
    // The value views are fetched while the lock is still held, before the lambda runs without it.
    const auto lat_values = lat.values(), lng_values = lng.values();
    auto cells = compute_without_lock(
        [&] { return pre::latlng_to_h3_chunk(lat_values, lng_values, resolution, pre::RowMask()); });
    return numpy::array_from_vector(std::move(cells));
}

PyObject* h3_to_latlng_arrow_body(const Arguments& args) {
    // The nullable UInt64 downcast is used, so null cells are accepted and handled by the mask
    // below.
    const arrow::UInt64Array cells = arrow::downcast_array_u64(args.get(0, arrow::import_arrow), "cells");
    auto centres = compute_without_lock([&] {
        std::vector<std::uint8_t> mask;
        // The mask is built only when nulls exist; otherwise an empty vector is passed. Example: 3
        // cells with a null in the middle give the mask {1, 0, 1}.
        if (cells.contains_nulls()) {
            mask.resize(cells.size());
            for (std::size_t i = 0; i < cells.size(); ++i) mask[i] = cells.validity.is_valid(i) ? 1 : 0;
        }
        return pre::h3_to_latlng_chunk(cells.values, mask);
    });
    // Centres that come back non-finite become nulls, which is how a row without a valid cell
    // turns into null in both output columns.
    const auto lat_array = arrow::float64_values_to_arrow_nonfinite_null(std::move(centres.lat));
    const auto lng_array = arrow::float64_values_to_arrow_nonfinite_null(std::move(centres.lng));
    return arrow::arrow_pair_to_tuple(lat_array, lng_array);
}

PyObject* latlng_to_h3_centered_arrow_body(const Arguments& args) {
    const PointColumns cols = point_columns(args);
    // The same mask and columns as latlng_to_h3_arrow; the kernel returns each row's cell and its
    // centre together.
    auto rows = compute_without_lock([&] {
        return pre::latlng_to_h3_centered_chunk(cols.latitudes.values, cols.longitudes.values, cols.resolution,
                                                mask_span(cols.mask));
    });
    const auto cell_array = arrow::uint64_values_to_arrow_max_null(std::move(rows.cells));
    const auto lat_array = arrow::float64_values_to_arrow_nonfinite_null(std::move(rows.lat));
    const auto lng_array = arrow::float64_values_to_arrow_nonfinite_null(std::move(rows.lng));
    return arrow::arrow_triple_to_tuple(cell_array, lat_array, lng_array);
}

// Parses three levels of nesting (polygons, then rings, then pairs). Each pair is read as
// (longitude, latitude), GeoJSON order, and stored as LngLat in that order.
std::vector<pre::PolygonRings> to_polygons(PyObject* obj) {
    return to_vector(obj, [](PyObject* polygon) {
        return to_vector(polygon, [](PyObject* ring) {
            return to_vector(ring, [](PyObject* pair) {
                const auto [lng, lat] = to_pair(pair, to_f64);
                return pre::LngLat{lng, lat};
            });
        });
    });
}

PyObject* h3_polygons_to_cells_body(const Arguments& args) {
    // The polygons are fully converted to C++ while the lock is held, then moved into the kernel
    // once it is released.
    auto polygons = args.get(0, to_polygons);
    const std::uint8_t resolution = pre::validate_h3_resolution(args.get(1, to_u8));
    const auto cells =
        compute_without_lock([&] { return pre::h3_polygons_to_cells(std::move(polygons), resolution); });
    return u64_list(cells);
}

PyObject* h3_cells_to_boundaries_body(const Arguments& args) {
    const std::vector<std::uint64_t> cells = args.get(0, [](PyObject* o) { return to_u64_vector(o); });
    const auto rings = compute_without_lock([&] { return pre::h3_cells_to_boundaries(cells); });
    // Builds a list of rings, each a list of (x, y) tuples. Ref owns each list until its reference
    // is handed over.
    Ref list = Ref::steal(checked(PyList_New(static_cast<Py_ssize_t>(rings.size()))));
    for (std::size_t i = 0; i < rings.size(); ++i) {
        Ref ring = Ref::steal(checked(PyList_New(static_cast<Py_ssize_t>(rings[i].size()))));
        for (std::size_t v = 0; v < rings[i].size(); ++v) {
            PyList_SET_ITEM(ring.get(), static_cast<Py_ssize_t>(v),
                            tuple_of({Ref::steal(from_f64(rings[i][v].x)), Ref::steal(from_f64(rings[i][v].y))}));
        }
        // release gives the ring's reference to the outer list, so the loop's next Ref does not
        // free it.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), ring.release());
    }
    return list.release();
}

}  // namespace

KORVANE_FUNCTION(latlng_to_h3_numpy, "latlng_to_h3_numpy", "(latitudes, longitudes, resolution)",
                 "H3 cells of points given as float64 NumPy arrays of degrees; a point with a non-finite\n"
                 "coordinate gets 18446744073709551615.",
                 latlng_to_h3_numpy_body);

KORVANE_FUNCTION(latlng_to_h3_arrow, "latlng_to_h3_arrow", "(latitudes, longitudes, resolution)",
                 "H3 cells of points given as Float64 Arrow arrays of degrees; null where a coordinate is\n"
                 "null or not finite.",
                 latlng_to_h3_arrow_body);

KORVANE_FUNCTION(h3_to_latlng_arrow, "h3_to_latlng_arrow", "(cells)",
                 "Centres (latitudes, longitudes) in degrees of a UInt64 Arrow array of H3 cells; null where\n"
                 "a row holds no valid cell.",
                 h3_to_latlng_arrow_body);

KORVANE_FUNCTION(latlng_to_h3_centered_arrow, "latlng_to_h3_centered_arrow", "(latitudes, longitudes, resolution)",
                 "Converts (lat, lng) pairs directly to (cell, center_lat, center_lng) in one pass, for callers\n"
                 "that need both instead of chaining latlng_to_h3_arrow and h3_to_latlng_arrow.",
                 latlng_to_h3_centered_arrow_body);

KORVANE_FUNCTION(h3_polygons_to_cells, "h3_polygons_to_cells", "(polygons, resolution)",
                 "Covers GeoJSON-style polygons with the H3 cells whose centres they contain, sorted and\n"
                 "unique. `polygons` is a multipolygon-shaped list of polygons, each a list of rings (the\n"
                 "exterior, then holes), each a list of (longitude, latitude) tuples; keeping this plain\n"
                 "interchange shape lets the interpreter lock be released for the H3 work.",
                 h3_polygons_to_cells_body);

KORVANE_FUNCTION(h3_cells_to_boundaries, "h3_cells_to_boundaries", "(cells)",
                 "Returns one closed (longitude, latitude) ring in degrees per H3 cell.",
                 h3_cells_to_boundaries_body);

}  // namespace korvane::py
