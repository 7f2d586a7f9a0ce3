// real_entropy_users, trajectory_predictability_batch, diversity_users.
//
// They take location ids with GroupEnds and return Python lists.
#include "measures/individual/entropy.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "grouping/grouping_arguments.hpp"
#include "measures/individual/diversity.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Pairs a copy of the location ids with the per-user ranges into that copy. The ranges index
// `ids`, so the two must travel together; `ids` is an owned vector, not a view of the imported
// array.
struct LocationSequences {
    std::vector<std::uint32_t> ids;
    std::vector<RowRange> ranges;
};

// Steps shared by the three: location_ids typed and copied, then the GroupEnds
// read into ranges. `arrays` are (location_ids, ends).
LocationSequences location_sequences(std::array<arrow::ImportedArray, 2>& arrays) {
    // Typing rejects nulls, so every position of `ids` holds a real id. The imported array is
    // moved in and used up here.
    const auto typed = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "location_ids");
    // The values are copied into a vector, so `out` still owns them after `typed` goes out of
    // scope at return. The ranges start empty and are filled on the next line.
    LocationSequences out{{typed.values.begin(), typed.values.end()}, {}};
    // The row count given is the length of the copy, so the ends are turned into ranges against
    // the same data the kernels read.
    out.ranges = group_ranges_from_ends(arrays[1], out.ids.size());
    return out;
}

// Both arrays are imported before the `normalized` flag (argument 2) is converted, so an import
// failure is reported before a bad flag. The ids are typed only after that. The kernel returns one
// double per group, which becomes a Python list of floats.
PyObject* real_entropy_users_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const bool normalized = args.get(2, to_bool);
    const auto seq = location_sequences(arrays);
    // The lambda captures `seq` by reference; that is valid because `seq` lives until the body
    // returns.
    auto values = compute_without_lock([&] { return compute_real_entropy(seq.ids, seq.ranges, normalized); });
    return f64_list(values);
}

PyObject* trajectory_predictability_batch_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const auto seq = location_sequences(arrays);
    // Splits the kernel's row structs into four parallel columns, one element per group, so each
    // column can become its own list.
    struct Columns {
        std::vector<double> entropy, predictability;
        std::vector<std::uint64_t> distinct, length;
    };
    // The splitting also runs inside the unlocked section, since it touches only C++ vectors; only
    // the list building after it needs the lock.
    auto columns = compute_without_lock([&] {
        const auto rows = compute_predictability(seq.ids, seq.ranges);
        Columns out;
        for (const PredictabilityRow& row : rows) {
            out.entropy.push_back(row.entropy);
            out.predictability.push_back(row.predictability);
            out.distinct.push_back(row.distinct);
            out.length.push_back(row.length);
        }
        return out;
    });
    // Each new list goes straight into a Ref. The tuple order entropy, predictability, distinct,
    // length is the order the docstring states.
    return tuple_of({Ref::steal(f64_list(columns.entropy)), Ref::steal(f64_list(columns.predictability)),
                     Ref::steal(u64_list(columns.distinct)), Ref::steal(u64_list(columns.length))});
}

// Same steps as real_entropy_users_body but with no option: import, type and copy the ids, read
// the ranges, compute unlocked, return a list.
PyObject* diversity_users_body(const Arguments& args) {
    auto arrays = measures::import_arrays<2>(args);
    const auto seq = location_sequences(arrays);
    auto values = compute_without_lock([&] { return compute_substring_diversity(seq.ids, seq.ranges); });
    return f64_list(values);
}

}  // namespace

KORVANE_FUNCTION(trajectory_predictability_batch, "trajectory_predictability_batch", "(location_ids, ends)",
                 "Per user of contiguous location ids: the Lempel-Ziv real entropy in bits, the predictability "
                 "solving Fano's equation for it, the number of distinct ids and the sequence length. Returns a "
                 "tuple of four lists.",
                 trajectory_predictability_batch_body);

KORVANE_FUNCTION(real_entropy_users, "real_entropy_users", "(location_ids, ends, normalized)",
                 "Lempel-Ziv real entropy in bits of every user's sequence of location ids; with normalized, "
                 "divided by log2 of the sequence length and clamped to [0, 1]. Returns a list.",
                 real_entropy_users_body);

KORVANE_FUNCTION(diversity_users, "diversity_users", "(location_ids, ends)",
                 "Share of distinct contiguous stretches among all contiguous stretches of every user's sequence "
                 "of location ids (0.0 for fewer than 2 ids). Returns a list.",
                 diversity_users_body);

}  // namespace korvane::py
