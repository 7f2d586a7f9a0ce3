// The argument steps shared by the configured trajectory families.
//
// Presorted form (latitudes, longitudes, timestamps_s, ranges, config, ...):
//   import_presorted (the three Arrow imports, then `ranges`), the family takes
//   its config (and extras), then presorted_trajectories (the three non-null
//   float64 downcasts, then the bounds and overlap checks of the ranges).
// Indexed form (latitudes, longitudes, timestamps_ms, sorted_indices, ends, config, ...):
//   import_indexed (the five Arrow imports), the family takes its config, then
//   indexed_trajectories (downcasts, lengths, index arrays, grouping, disjoint
//   groups, the usable-row mask and the seconds).
// The keep-mask families (filter, outliers, simplification) run both forms
// through keep_mask_presorted_body and keep_mask_indexed_body.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "arrow/arrow.hpp"
#include "frame/arguments.hpp"
#include "frame/gil.hpp"
#include "frame/pyclass.hpp"
#include "grouping/row_filter.hpp"
#include "preprocessing/trajectory_frame.hpp"
#include "utils/huge_pages.hpp"

namespace korvane::py {

struct PresortedImport {
    std::array<arrow::ImportedArray, 3> arrays;
    std::vector<RowRange> ranges;
};
PresortedImport import_presorted(const Arguments& args);

struct PresortedTrajectories {
    arrow::Float64Array lat, lng, t;
    std::vector<RowRange> ranges;
    std::uint64_t rows() const { return lat.size(); }
    preprocessing::TrajectoryColumns columns() const { return {lat.values, lng.values, t.values, {}, false}; }
};
PresortedTrajectories presorted_trajectories(PresortedImport&& in);

std::array<arrow::ImportedArray, 5> import_indexed(const Arguments& args);

struct IndexedTrajectories {
    arrow::Float64Array lat, lng;
    std::vector<std::uint64_t> sorted_indices, ends;
    arrow::RowValidityMask mask;
    UninitHugeVector<double> seconds;
    std::uint64_t rows() const { return lat.size(); }
    IndexedGrouping grouping() const { return {sorted_indices, ends}; }
    RowFilter filter() const;
    preprocessing::TrajectoryColumns columns() const { return {lat.values, lng.values, seconds, {}, false}; }
};
IndexedTrajectories indexed_trajectories(std::array<arrow::ImportedArray, 5>&& arrays);

// The bodies of a keep-mask family with settings class C and the kernel
// Kernel(trajectory, settings, keep, scratch): the settings are copied once,
// after the imports, and the keep mask comes back as a Boolean Arrow array.
template <class C, class Scratch, auto Kernel>
auto keep_mask_kernel(const typename C::Value& settings) {
    return [&settings](const preprocessing::Trajectory& tr, std::span<std::uint8_t> keep, Scratch& scratch) {
        Kernel(tr, settings, keep, scratch);
    };
}

template <class C, class Scratch, auto Kernel>
PyObject* keep_mask_presorted_body(const Arguments& args) {
    PresortedImport imported = import_presorted(args);
    const typename C::Value settings = PyClass<C>::copy_argument(args[4], "config");
    const PresortedTrajectories in = presorted_trajectories(std::move(imported));
    const auto keep = compute_without_lock([&] {
        return preprocessing::keep_mask_presorted<Scratch>(in.columns(), in.rows(), in.ranges,
                                                           keep_mask_kernel<C, Scratch, Kernel>(settings));
    });
    return arrow::bool_values_to_arrow(keep).to_python();
}

template <class C, class Scratch, auto Kernel>
PyObject* keep_mask_indexed_body(const Arguments& args) {
    auto arrays = import_indexed(args);
    const typename C::Value settings = PyClass<C>::copy_argument(args[5], "config");
    const IndexedTrajectories in = indexed_trajectories(std::move(arrays));
    const auto keep = compute_without_lock([&] {
        return preprocessing::keep_mask_indexed<Scratch>(in.columns(), in.rows(), in.grouping(), in.filter(),
                                                         keep_mask_kernel<C, Scratch, Kernel>(settings));
    });
    return arrow::bool_values_to_arrow(keep).to_python();
}

}  // namespace korvane::py
