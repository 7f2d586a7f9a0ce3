// recast_classify and recast_validate: every contact pair classified by its
// weight and topological overlap against null-model replicas; the validation
// adds the null distributions and clustering profiles behind the classes.
#include <span>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "social/recast_arguments.hpp"
#include "social/recast_validate.hpp"

namespace korvane::py {

namespace {

// Conversion and the final tuple happen with the interpreter lock held, and only
// recast_classify_core runs without it. The spans in a.input point into arrays owned by `a`, which
// lives until the body returns, so they stay valid for the whole computation.
PyObject* recast_classify_body(const Arguments& args) {
    const RecastArguments a = recast_arguments(args);
    return recast_classification_to_python(compute_without_lock([&] { return recast_classify_core(a.input); }));
}

// Appends a new object to the list; the object is released on failure.
void append(const Ref& list, PyObject* item) {
    const Ref owned = Ref::steal(checked(item));
    // PyList_Append adds its own reference rather than taking `owned`'s. When `owned` goes out of
    // scope, the list is left as the only owner, and if the append fails the item is released
    // instead of leaked.
    if (PyList_Append(list.get(), owned.get()) != 0) throw_error_already_set();
}

PyObject* recast_validate_body(const Arguments& args) {
    const RecastArguments a = recast_arguments(args);
    RecastValidation v = compute_without_lock([&] { return recast_validate_core(a.input); });
    RecastClassification& c = v.classification;
    // These copies must be taken before c.weight and c.overlap are moved out below. Those two
    // columns appear twice in the result: once as classification columns and once as observed
    // distributions beside the null ones.
    std::vector<float> observed_weights = c.weight, observed_overlaps = c.overlap;
    // The list has 22 entries in a fixed order. The first eight match recast_classify's tuple.
    // Then come the observed and null weights and overlaps, the six profiles, and the four columns
    // of the observed windows.
    Ref list = Ref::steal(checked(PyList_New(0)));
    append(list, arrow::uint32_values_to_arrow(std::move(c.edge_from)).to_python());
    append(list, arrow::uint32_values_to_arrow(std::move(c.edge_to)).to_python());
    append(list, arrow::values_to_arrow(std::move(c.weight)).to_python());
    append(list, arrow::values_to_arrow(std::move(c.overlap)).to_python());
    append(list, arrow::values_to_arrow(std::move(c.edge_class)).to_python());
    append(list, from_f64(c.weight_threshold));
    append(list, from_f64(c.overlap_threshold));
    append(list, from_u64(c.window_count));
    append(list, arrow::values_to_arrow(std::move(observed_weights)).to_python());
    append(list, arrow::values_to_arrow(std::move(observed_overlaps)).to_python());
    append(list, arrow::values_to_arrow(std::move(v.null_weights)).to_python());
    append(list, arrow::values_to_arrow(std::move(v.null_overlaps)).to_python());
    // The order of this initializer list fixes the positions: the observed profile, then the
    // replica mean and standard deviation, then the same three for class 3.
    for (std::vector<double>* profile :
         {&v.observed_profile, &v.replica_profile_mean, &v.replica_profile_std, &v.observed_class3_profile,
          &v.replica_class3_profile_mean, &v.replica_class3_profile_std}) {
        append(list, arrow::float64_values_to_arrow(std::move(*profile)).to_python());
    }
    append(list, arrow::int64_values_to_arrow(std::move(v.observed.window_starts_ms)).to_python());
    append(list, arrow::uint64_values_to_arrow(std::move(v.observed.edge_offsets)).to_python());
    append(list, arrow::uint32_values_to_arrow(std::move(v.observed.edge_from)).to_python());
    append(list, arrow::uint32_values_to_arrow(std::move(v.observed.edge_to)).to_python());
    // release hands the list's only reference to the caller, so the local Ref does not drop it.
    return list.release();
}

}  // namespace

// Both functions share the same nine arguments, read by recast_arguments. This one returns the
// 8-tuple.
KORVANE_FUNCTION(recast_classify, "recast_classify",
                 "(node_count, users, locations, starts_ms, ends_ms, min_contact_ms, p_rnd, replicas, seed)", "",
                 recast_classify_body);

// Same arguments as recast_classify, but the result is the 22-entry list built above rather than a
// tuple.
KORVANE_FUNCTION(recast_validate, "recast_validate",
                 "(node_count, users, locations, starts_ms, ends_ms, min_contact_ms, p_rnd, replicas, seed)", "",
                 recast_validate_body);

}  // namespace korvane::py
