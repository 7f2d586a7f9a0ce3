// tripleg_lengths_attributed.
//
// The columns are typed with the interpreter lock held; the length check and
// the sums are computed on the calling thread with the lock released.
#include "hierarchy/tripleg_lengths.hpp"

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Five Arrow columns are imported; each must have the stated type and no nulls, and conversion
// errors name the column.
PyObject* tripleg_lengths_attributed_body(const Arguments& args) {
    auto arrays = measures::import_arrays<5>(args);
    const auto uid_codes = arrow::downcast_non_null_array_u32(std::move(arrays[0]), "uid_codes");
    const auto segment_ids = arrow::downcast_non_null_array_i64(std::move(arrays[1]), "segment_ids");
    const auto is_stop = arrow::downcast_non_null_array_bool(std::move(arrays[2]), "is_stop");
    const auto latitudes = arrow::downcast_non_null_array_f64(std::move(arrays[3]), "latitudes");
    const auto longitudes = arrow::downcast_non_null_array_f64(std::move(arrays[4]), "longitudes");
    // Arrow booleans are bit-packed, so is_stop is expanded to one byte per row while the lock is
    // still held, because the kernel takes bytes.
    const std::vector<std::uint8_t> stop_bytes = arrow::bool_values_to_bytes(is_stop);
    // Declared outside the block so the lengths outlive the released-lock scope.
    SegmentLengths lengths;
    {
        // The kernel runs without the interpreter lock and reads only spans into the buffers held
        // by the locals above.
        ReleasedLock released;
        lengths = attributed_tripleg_lengths(
            {uid_codes.values, segment_ids.values, stop_bytes, latitudes.values, longitudes.values});
    }
    // segment_lengths_km is returned through float64_values_to_py_array, the uids and segment ids
    // as Arrow arrays.
    return tuple_of({Ref::steal(arrow::uint32_values_to_arrow(std::move(lengths.segment_uids)).to_python()),
                     Ref::steal(arrow::int64_values_to_arrow(std::move(lengths.attributed_segment_ids)).to_python()),
                     Ref::steal(arrow::float64_values_to_py_array(std::move(lengths.segment_lengths_km)))});
}

}  // namespace

KORVANE_FUNCTION(tripleg_lengths_attributed, "tripleg_lengths_attributed",
                 "(uid_codes, segment_ids, is_stop, latitudes, longitudes)", "", tripleg_lengths_attributed_body);

}  // namespace korvane::py
