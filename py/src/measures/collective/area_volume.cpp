// mean_area_volume_arrow.
#include "measures/collective/area_volume.hpp"

#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

// Four Arrow columns are imported with nulls allowed; starts and ends must be microsecond
// timestamps.
PyObject* mean_area_volume_arrow_body(const Arguments& args) {
    auto arrays = measures::import_arrays<4>(args);
    const auto areas = arrow::downcast_array_u32(std::move(arrays[0]), "area_codes");
    const auto users = arrow::downcast_array_u32(std::move(arrays[1]), "user_codes");
    const auto starts = arrow::downcast_array_timestamp_us(std::move(arrays[2]), "starts_us");
    const auto ends = arrow::downcast_array_timestamp_us(std::move(arrays[3]), "ends_us");
    // The mask needs equally long columns; otherwise the kernel reports the lengths.
    const std::size_t n = areas.size();
    arrow::RowValidityMask mask;
    if (users.size() == n && starts.size() == n && ends.size() == n) {
        // A row counts only if it is valid in all four columns, the validity bitmaps combined into
        // one mask.
        mask = arrow::valid_row_mask(
            n, {&areas.validity, &users.validity, &starts.ticks.validity, &ends.ticks.validity});
    }
    // Aggregation runs without the interpreter lock; the lambda reads only the value spans and the
    // mask.
    AreaVolumes out = compute_without_lock([&] {
        return mean_area_volume(
            {areas.values, users.values, starts.ticks.values, ends.ticks.values, measures::row_mask(mask)});
    });
    // Returns three Arrow arrays of equal length: area codes, minutes and mean volumes.
    return arrow::arrow_triple_to_tuple(arrow::uint32_values_to_arrow(std::move(out.areas)),
                                        arrow::uint32_values_to_arrow(std::move(out.minutes)),
                                        arrow::float64_values_to_arrow(std::move(out.volumes)));
}

}  // namespace

KORVANE_FUNCTION(mean_area_volume_arrow, "mean_area_volume_arrow", "(area_codes, user_codes, starts_us, ends_us)",
                 "Aggregate factorized staypoints into STVD rows without Python per-slot objects.",
                 mean_area_volume_arrow_body);

}  // namespace korvane::py
