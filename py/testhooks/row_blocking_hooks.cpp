// A hook of korvane._testhooks that runs a grouped measure with the row count
// at which a group is split into blocks, and the block size, set by the test,
// so that small fixtures take the blocked path of large groups. The measures'
// bindings are built into this module for it; the setting is this module's own
// and is restored after the call.
#include <string>
#include <vector>

#include "frame/convert.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "measures/individual/row_blocks.hpp"

namespace korvane::py {

// These declarations let the table below refer to the grouped measures' specs by address.
extern const FunctionSpec radius_of_gyration_presorted;
extern const FunctionSpec radius_of_gyration_indexed;
extern const FunctionSpec k_radius_of_gyration_presorted;
extern const FunctionSpec k_radius_of_gyration_indexed;
extern const FunctionSpec jump_lengths_presorted;
extern const FunctionSpec jump_lengths_indexed;
extern const FunctionSpec total_distance_presorted;
extern const FunctionSpec total_distance_indexed;
extern const FunctionSpec maximum_distance_presorted;
extern const FunctionSpec maximum_distance_indexed;
extern const FunctionSpec max_distance_from_point_presorted;
extern const FunctionSpec max_distance_from_point_indexed;
extern const FunctionSpec waiting_times_presorted;
extern const FunctionSpec waiting_times_indexed;
extern const FunctionSpec number_of_visits_indexed;
extern const FunctionSpec number_of_locations_presorted;
extern const FunctionSpec number_of_locations_indexed;
extern const FunctionSpec uncorrelated_entropy_indexed;
extern const FunctionSpec location_frequency_presorted;
extern const FunctionSpec location_frequency_values_indexed;
extern const FunctionSpec frequency_rank_presorted;
extern const FunctionSpec frequency_rank_indexed;
extern const FunctionSpec recency_rank_presorted;
extern const FunctionSpec recency_rank_values_indexed;
extern const FunctionSpec home_location_presorted;
extern const FunctionSpec home_location_indexed;
extern const FunctionSpec individual_mobility_network_presorted;
extern const FunctionSpec individual_mobility_network_indexed;

namespace {

// The measures that with_row_blocking accepts by name. Lookup scans the whole table, so the order
// of the entries does not matter.
const FunctionSpec* const kBlockedMeasures[] = {
    &radius_of_gyration_presorted,   &radius_of_gyration_indexed,        &k_radius_of_gyration_presorted,
    &k_radius_of_gyration_indexed,   &jump_lengths_presorted,            &jump_lengths_indexed,
    &total_distance_presorted,       &total_distance_indexed,            &maximum_distance_presorted,
    &maximum_distance_indexed,       &max_distance_from_point_presorted, &max_distance_from_point_indexed,
    &waiting_times_presorted,        &waiting_times_indexed,             &number_of_visits_indexed,
    &number_of_locations_presorted,  &number_of_locations_indexed,       &uncorrelated_entropy_indexed,
    &location_frequency_presorted,   &location_frequency_values_indexed, &frequency_rank_presorted,
    &frequency_rank_indexed,         &recency_rank_presorted,            &recency_rank_values_indexed,
    &home_location_presorted,        &home_location_indexed,             &individual_mobility_network_presorted,
    &individual_mobility_network_indexed,
};

// Linear search on spec->name that returns the first match. Any name missing from the table raises
// ValueError quoting it.
const FunctionSpec& blocked_measure(const std::string& name) {
    for (const FunctionSpec* spec : kBlockedMeasures) {
        if (name == spec->name) return *spec;
    }
    raise_value_error("no grouped measure named '" + name + "'");
}

// Saves the current row blocking and installs the test's setting. The destructor puts the saved
// setting back, including when the measure throws. Copies are deleted so the restore runs once.
class RowBlockingOverride {
public:
    explicit RowBlockingOverride(RowBlocking blocking) : saved_(row_blocking()) { set_row_blocking(blocking); }
    ~RowBlockingOverride() { set_row_blocking(saved_); }
    RowBlockingOverride(const RowBlockingOverride&) = delete;
    RowBlockingOverride& operator=(const RowBlockingOverride&) = delete;

private:
    RowBlocking saved_;
};

PyObject* with_row_blocking_body(const Arguments& args) {
    const std::uint64_t large_group_rows = args.get(0, to_u64);
    const std::uint64_t block_rows = args.get(1, to_u64);
    const FunctionSpec& measure = blocked_measure(args.get(2, to_string));
    PyObject* call_args = args[3];
    // Only a tuple is accepted. A list of arguments raises TypeError.
    if (!PyTuple_Check(call_args)) raise_type_error("args must be a tuple");
    // The items stay borrowed from the tuple, which the caller holds for the whole call. The array
    // is passed to the entry as its positional arguments.
    std::vector<PyObject*> items(static_cast<std::size_t>(PyTuple_GET_SIZE(call_args)));
    for (std::size_t i = 0; i < items.size(); ++i) items[i] = PyTuple_GET_ITEM(call_args, static_cast<Py_ssize_t>(i));
    // The large-group threshold is also used as the third field, the column size from which a
    // random gather stages its reads. For example, (1000, 64) installs {1000, 64, 1000}.
    const RowBlockingOverride blocking({large_group_rows, block_rows, large_group_rows});
    // The entry receives null for its first and last parameters. The override is still alive
    // during the call and restores the saved setting when the body returns.
    return checked(measure.entry(nullptr, items.data(), static_cast<Py_ssize_t>(items.size()), nullptr));
}

}  // namespace

// The setting lasts only for this one call, so other hooks and measures run with the saved
// blocking.
KORVANE_FUNCTION(with_row_blocking, "with_row_blocking", "(large_group_rows, block_rows, name, args)",
                 "Calls the grouped measure `name` of korvane._core with the positional `args`, groups of at least "
                 "large_group_rows rows split into blocks of block_rows rows, and columns of at least large_group_rows rows "
                 "that a gather reads at random staged.",
                 with_row_blocking_body);

}  // namespace korvane::py
