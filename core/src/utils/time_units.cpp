/*
 * Converts a millisecond column to seconds in an uninitialised huge-page vector, each row by the
 * scalar seconds_from_ms, so missing times become NaN exactly as there.
 */
#include "utils/time_units.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane {

UninitHugeVector<double> seconds_from_ms(std::span<const std::int64_t> millis) {
    constexpr std::size_t kParallelRows = std::size_t{1} << 16;
    UninitHugeVector<double> seconds(millis.size());
    auto convert = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) seconds[i] = seconds_from_ms(millis[i]);
    };
    // Below 65536 rows the conversion stays on the calling thread. Longer columns are split across
    // the pool with a grain of 65536 rows, and every slot is written once.
    if (millis.size() < kParallelRows) {
        convert(0, millis.size());
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, millis.size(), kParallelRows),
                          [&](const tbb::blocked_range<std::size_t>& r) { convert(r.begin(), r.end()); });
    }
    return seconds;
}

}  // namespace korvane
