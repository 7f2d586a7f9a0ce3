// interpolate_at_indexed and interpolate_at_presorted: every user's position
// at shared query times.
#include "trajectory/interpolate_at.hpp"

#include <fmt/format.h>

#include "frame/convert.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "numpy/numpy.hpp"
#include "trajectory/grouped_inputs.hpp"
#include "frame/quoted_text.hpp"

namespace korvane::py {

namespace {

using trajectory::InterpolateAtMethod;

struct QuerySettings {
    // Copied while the lock is held: the workers then read memory that no
    // other Python thread can write meanwhile.
    std::vector<double> queries;
    // This holds the parsed method rather than its name, so the workers never see the string.
    InterpolateAtMethod method;
};

// `first` is 5 for the indexed layout and 4 for the presorted one, because the query array follows
// the ends array. Both arguments are converted before the name is parsed.
QuerySettings query_settings(const Arguments& args, std::size_t first) {
    const auto array = args.get(first, numpy::Array<double>::take);
    const std::string method = args.get(first + 1, to_string);
    const auto values = array.values();  // contiguity is checked before the method
    const auto parsed = trajectory::interpolate_at_method_from_name(method);
    if (!parsed) raise_value_error(fmt::format("unknown interpolate_at method: {}", quoted_for_message(method)));
    // The queries are copied into the struct's own vector, which the lambda later reads with the
    // lock released.
    return {{values.begin(), values.end()}, *parsed};
}

// Builds the 3-tuple (lat, lng, valid). `valid` is turned from bytes into a NumPy bool array, one
// entry per output position.
PyObject* positions_result(trajectory::PositionsAt&& positions) {
    Ref lat = Ref::steal(arrow::float64_values_to_arrow(std::move(positions.lat)).to_python());
    Ref lng = Ref::steal(arrow::float64_values_to_arrow(std::move(positions.lng)).to_python());
    Ref valid = Ref::steal(numpy::bool_array_from_bytes(std::move(positions.valid)));
    // The tuple takes its own references, and the three Refs release theirs on return.
    return checked(PyTuple_Pack(3, lat.get(), lng.get(), valid.get()));
}

PyObject* interpolate_at_indexed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    // The query settings are read before indexed_inputs builds the columns, so an unknown method
    // is reported before any column type or length error.
    const QuerySettings settings = query_settings(args, 5);
    const auto in = trajectory_inputs::indexed_inputs(std::move(arrays));
    MemoryBudget budget;
    // Both `in` and `settings` are locals of this body, so the spans the lambda reads stay valid
    // until the kernel returns.
    return positions_result(compute_without_lock(
        [&] { return trajectory::interpolate_at_users(in.columns(), settings.queries, budget, settings.method); }));
}

PyObject* interpolate_at_presorted_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const QuerySettings settings = query_settings(args, 4);
    // Same order as the indexed body: the query settings are read first, then the presorted
    // columns are built and checked.
    const auto in = trajectory_inputs::presorted_inputs(std::move(arrays));
    MemoryBudget budget;
    return positions_result(compute_without_lock(
        [&] { return trajectory::interpolate_at_users(in.columns(), settings.queries, budget, settings.method); }));
}

}  // namespace

KORVANE_FUNCTION(interpolate_at_indexed, "interpolate_at_indexed",
                 "(latitudes, longitudes, timestamps_ms, sorted_indices, ends, query_times_s, method)", "",
                 interpolate_at_indexed_body);

KORVANE_FUNCTION(interpolate_at_presorted, "interpolate_at_presorted",
                 "(latitudes, longitudes, timestamps_ms, ends, query_times_s, method)", "",
                 interpolate_at_presorted_body);

}  // namespace korvane::py
