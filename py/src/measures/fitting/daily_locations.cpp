// daily_unique_location_histogram_arrow.
#include "measures/fitting/daily_locations.hpp"

#include "factorize/factorize_array.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "measures/individual/measure_frame.hpp"

namespace korvane::py {

namespace {

PyObject* daily_unique_location_histogram_arrow_body(const Arguments& args) {
    // The three positional arrays arrive as user ids, location ids and timestamps, in the order of
    // the signature string.
    auto arrays = measures::import_arrays<3>(args);
    // Timestamps become microsecond ticks. Their validity bitmap stays in ticks.validity and later
    // joins the row mask.
    const auto timestamps = arrow::downcast_array_timestamp_us(std::move(arrays[2]), "timestamps");
    // Both identifier columns are factorized with the lock released, users before locations. Only
    // the resulting codes are kept.
    auto [users, locations] = compute_without_lock([&] {
        auto user_codes = factorize_array_codes(arrays[0]);
        return std::pair(std::move(user_codes), factorize_array_codes(arrays[1]));
    });
    // The mask needs equally long columns; otherwise the kernel reports the lengths.
    const std::size_t n = timestamps.size();
    arrow::RowValidityMask mask;
    if (users.size() == n && locations.size() == n) {
        const arrow::Validity user_validity = arrow::validity_of(arrays[0].data());
        const arrow::Validity location_validity = arrow::validity_of(arrays[1].data());
        // A row survives only when its user, location and timestamp are all valid. With unequal
        // lengths the mask stays default-constructed.
        mask = arrow::valid_row_mask(n, {&user_validity, &location_validity, &timestamps.ticks.validity});
    }
    DailyLocationHistogram histogram = compute_without_lock([&] {
        return daily_unique_location_histogram({users, locations, timestamps.ticks.values, measures::row_mask(mask)});
    });
    // Returns a two-element tuple (counts, frequencies), each as a uint64 Arrow array.
    return arrow::arrow_pair_to_tuple(arrow::uint64_values_to_arrow(std::move(histogram.counts)),
                                      arrow::uint64_values_to_arrow(std::move(histogram.frequencies)));
}

}  // namespace

KORVANE_FUNCTION(daily_unique_location_histogram_arrow, "daily_unique_location_histogram_arrow",
                 "(user_ids, location_ids, timestamps)",
                 "Build the daily distinct-location histogram from Arrow columns.",
                 daily_unique_location_histogram_arrow_body);

}  // namespace korvane::py
