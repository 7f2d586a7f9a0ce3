// presorted_user_starts_ends and value_run_boundaries.
#include "grouping/run_boundaries.hpp"

#include "arrow/arrow.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"

namespace korvane::py {

namespace {

// Computes the runs without the interpreter lock, then returns the starts and ends as a tuple of
// two uint64 Arrow arrays.
template <class T>
PyObject* run_boundaries_result(std::span<const T> values) {
    RunBoundaries runs = compute_without_lock([&] { return value_run_boundaries(values); });
    // The start and end vectors are moved into the Arrow arrays, not copied.
    return arrow::arrow_pair_to_tuple(arrow::uint64_values_to_arrow(std::move(runs.starts)),
                              arrow::uint64_values_to_arrow(std::move(runs.ends)));
}

template <class T>
PyObject* scan_runs(const arrow::ImportedArray& array) {
    // Views the column's values as T, the element type chosen by the caller's switch.
    const auto column = arrow::primitive_view<T>(array);
    return run_boundaries_result(column.values);
}

PyObject* presorted_user_starts_ends_body(const Arguments& args) {
    // The uids must be a uint32 array without nulls; the conversion runs under args.get before any
    // scan.
    const arrow::UInt32Array uids = args.get(0, [](PyObject* obj) {
        return arrow::downcast_non_null_array_u32(arrow::extract_arrow_array(obj, "uids"), "uids");
    });
    return run_boundaries_result(uids.values);
}

PyObject* value_run_boundaries_body(const Arguments& args) {
    const arrow::ImportedArray array =
        args.get(0, [](PyObject* obj) { return arrow::extract_arrow_array(obj, "values"); });
    // Only fixed-width integer columns without nulls are scanned; for any other
    // column the caller falls back to its own run-length encoding.
    if (array.data().null_count > 0) Py_RETURN_NONE;
    using arrow::TypeId;
    // The Arrow type id picks the integer width and signedness used to read the values.
    switch (array.type().id) {
        case TypeId::Int8: return scan_runs<std::int8_t>(array);
        case TypeId::UInt8: return scan_runs<std::uint8_t>(array);
        case TypeId::Int16: return scan_runs<std::int16_t>(array);
        case TypeId::UInt16: return scan_runs<std::uint16_t>(array);
        case TypeId::Int32:
        // Arrow stores Date32 as 32-bit integers, so it is scanned as int32.
        case TypeId::Date32: return scan_runs<std::int32_t>(array);
        case TypeId::UInt32: return scan_runs<std::uint32_t>(array);
        case TypeId::Int64:
        case TypeId::Date64:
        // Date64 and Timestamp are stored as 64-bit integers, so they share the int64 scan.
        case TypeId::Timestamp: return scan_runs<std::int64_t>(array);
        case TypeId::UInt64: return scan_runs<std::uint64_t>(array);
        // Any other type, such as floats or strings, yields None so that the caller handles it.
        default: Py_RETURN_NONE;
    }
}

}  // namespace

// Registers the uid run scan, which takes only the uids column.
KORVANE_FUNCTION(presorted_user_starts_ends, "presorted_user_starts_ends", "(uids)",
                 "Starts and ends of the runs of equal codes in a uint32 column whose users are contiguous.",
                 presorted_user_starts_ends_body);

// Registers the generic run scan, whose None result the description documents.
KORVANE_FUNCTION(value_run_boundaries, "value_run_boundaries", "(values)",
                 "Starts and ends of the runs of equal adjacent values of an integer, date or timestamp column "
                 "without nulls; None for any other column.",
                 value_run_boundaries_body);

}  // namespace korvane::py
