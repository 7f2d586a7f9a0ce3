/*
 * Converts the nine shared recast arguments into a RecastInput whose spans view typed Arrow arrays
 * stored in the same struct, and packs a classification into an 8-tuple. Each recast body calls
 * recast_arguments first, then reads `input` with the lock released, so the returned struct must
 * stay alive until the computation ends.
 */
#include "social/recast_arguments.hpp"

#include "frame/convert.hpp"

namespace korvane::py {

RecastArguments recast_arguments(const Arguments& args) {
    const std::uint64_t node_count = args.get(0, to_u64);
    const arrow::ImportedArray users_in = args.get(1, arrow::import_arrow);
    const arrow::ImportedArray locations_in = args.get(2, arrow::import_arrow);
    const arrow::ImportedArray starts_in = args.get(3, arrow::import_arrow);
    const arrow::ImportedArray ends_in = args.get(4, arrow::import_arrow);
    // The scalars are converted before any column is typed or checked for nulls. A bad scalar is
    // therefore reported before a wrong column type.
    RecastArguments a;
    a.input.node_count = node_count;
    a.input.min_contact_ms = args.get(5, to_i64);
    a.input.p_rnd = args.get(6, to_f64);
    a.input.replicas = args.get(7, to_u64);
    a.input.seed = args.get(8, to_u64);
    a.users = arrow::downcast_non_null_array_u32(users_in, "users");
    a.locations = arrow::downcast_non_null_array_u32(locations_in, "locations");
    a.starts_ms = arrow::downcast_non_null_array_i64(starts_in, "starts_ms");
    a.ends_ms = arrow::downcast_non_null_array_i64(ends_in, "ends_ms");
    // These spans point into a.users and the other typed arrays, not into the local imported
    // arrays. The struct has to outlive every use of `input`.
    a.input.users = a.users.values;
    a.input.locations = a.locations.values;
    a.input.starts_ms = a.starts_ms.values;
    a.input.ends_ms = a.ends_ms.values;
    return a;
}

PyObject* recast_classification_to_python(RecastClassification&& c) {
    // Each conversion moves its vector out of `c`, so its columns are empty afterwards. Each Ref
    // owns one new reference until tuple_of takes it.
    return tuple_of({Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(c.edge_from)).to_python())),
                     Ref::steal(checked(arrow::uint32_values_to_arrow(std::move(c.edge_to)).to_python())),
                     Ref::steal(checked(arrow::values_to_arrow(std::move(c.weight)).to_python())),
                     Ref::steal(checked(arrow::values_to_arrow(std::move(c.overlap)).to_python())),
                     Ref::steal(checked(arrow::values_to_arrow(std::move(c.edge_class)).to_python())),
                     Ref::steal(checked(from_f64(c.weight_threshold))),
                     Ref::steal(checked(from_f64(c.overlap_threshold))),
                     Ref::steal(checked(from_u64(c.window_count)))});
}

}  // namespace korvane::py
