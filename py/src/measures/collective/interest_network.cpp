// interest_network.
#include "measures/collective/interest_network.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Two uint32 Arrow columns are imported, both of which may carry a validity bitmap.
PyObject* interest_network_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const auto users = arrow::downcast_array_u32(std::move(arrays[0]), "user_codes");
    const auto ranks = arrow::downcast_array_u32(std::move(arrays[1]), "location_ranks");
    // Nulls are rejected here, before any work, since the kernel takes the bare value spans.
    if (users.contains_nulls() || ranks.contains_nulls())
        raise_value_error("user_codes and location_ranks must not contain nulls");
    // Pair counting runs without the interpreter lock.
    InterestNetwork out = compute_without_lock([&] { return interest_network_pairs(users.values, ranks.values); });
    // Returns the smaller and larger location rank of each pair, plus its user count, as Arrow
    // arrays.
    return arrow::arrow_triple_to_tuple(arrow::uint32_values_to_arrow(std::move(out.smaller)),
                                        arrow::uint32_values_to_arrow(std::move(out.larger)),
                                        arrow::uint64_values_to_arrow(std::move(out.users)));
}

}  // namespace

KORVANE_FUNCTION(interest_network, "interest_network", "(user_codes, location_ranks)",
                 "Count distinct users shared by each unordered pair of catalogue locations.",
                 interest_network_body);

}  // namespace korvane::py
