// number_of_visits_presorted, number_of_visits_indexed: counted on the calling
// thread with the interpreter lock held (one pass over ends or indices).
#include "measures/individual/number_of_visits.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "grouping/grouping.hpp"
#include "measures/individual/measure_frame.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

// n_values is the total row count, and presorted_ends checks the ends array against it before any
// counting.
PyObject* number_of_visits_presorted_body(const Arguments& args) {
    const std::uint64_t n_values = args.get(0, to_u64);
    const auto ends_array = args.get(1, arrow::import_arrow);
    const auto ends = measures::presorted_ends(ends_array, n_values);
    return numpy::array_from_vector(korvane::number_of_visits_presorted(ends, n_values));
}

// Indices and ends are arguments 1 and 2. The optional bool array at slot 3 filters which listed
// rows count.
PyObject* number_of_visits_indexed_body(const Arguments& args) {
    const std::uint64_t n_values = args.get(0, to_u64);
    const auto arrays = measures::import_arrays<2>(args, 1);
    std::optional<numpy::Array<bool>> valid_rows;
    // valid_rows keeps the taken NumPy array alive on this frame, so the span stored in flags
    // stays valid through the count. When slot 3 is absent, flags stays empty and every listed row
    // is counted.
    if (args.optional(3) != nullptr) valid_rows = args.get(3, numpy::Array<bool>::take);
    std::optional<std::span<const bool>> flags;
    if (valid_rows) flags = valid_rows->values();
    // The grouping is checked against n_values, and the count runs with the lock held.
    const auto grouping = measures::indexed_grouping(arrays[0], arrays[1], n_values);
    return numpy::array_from_vector(korvane::number_of_visits_indexed(grouping.indices, grouping.ends, flags));
}

}  // namespace

// Both registrations return a NumPy uint64 array with one count per user.
KORVANE_FUNCTION(number_of_visits_presorted, "number_of_visits_presorted", "(n_values, ends)",
                 "Number of rows of every user of presorted rows over n_values rows, as a NumPy uint64 array.",
                 number_of_visits_presorted_body);

KORVANE_FUNCTION(number_of_visits_indexed, "number_of_visits_indexed", "(n_values, indices, ends, valid_rows=None)",
                 "Number of listed rows of every user of an indexed grouping over n_values rows, counting only "
                 "rows flagged True in the bool NumPy array valid_rows when it is given; a NumPy uint64 array.",
                 number_of_visits_indexed_body);

}  // namespace korvane::py
