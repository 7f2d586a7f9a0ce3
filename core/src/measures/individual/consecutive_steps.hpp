// Walking the consecutive used rows of an indexed group: the step between each
// used row and the next used row, in listed order (a skipped row joins its
// neighbours into one step).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/individual/groups.hpp"
#include "utils/haversine.hpp"

namespace korvane {

// Calls step(d) with haversine_km from each used row to the next used row;
// returns the number of used rows. The filter's columns must hold lat and lng.
template <class Step>
std::uint64_t for_each_used_step_km(std::span<const double> lat, std::span<const double> lng,
                                    std::span<const std::uint64_t> positions, const RowFilter& filter,
                                    Step&& step) {
    constexpr std::size_t kAhead = 16;  // the rows are scattered: ask for them a few positions ahead
    std::uint64_t used = 0, previous = 0;
    for (std::size_t p = 0; p < positions.size(); ++p) {
        if (p + kAhead < positions.size()) filter.prefetch(positions[p + kAhead]);
        const std::uint64_t row = positions[p];
        if (!filter.usable(row)) continue;
        if (used > 0) step(haversine_km(lat[previous], lng[previous], lat[row], lng[row]));
        previous = row;
        ++used;
    }
    return used;
}

// The running maximum of the measures' distance maxima: NaN leaves it unchanged.
inline double max_ignoring_nan(double running, double d) { return d > running ? d : running; }

// The maximum of the blocks' maxima, each block starting from 0 and folding
// max_step(i) over its positions with NaN ignored: the same value as one pass
// over [0, rows), as the maximum does not depend on grouping.
template <class F>
double max_over_row_blocks(std::size_t rows, F&& max_step) {
    if (!is_large_group(rows)) {
        double m = 0.0;
        for (std::size_t i = 0; i < rows; ++i) m = max_ignoring_nan(m, max_step(i));
        return m;
    }
    const std::vector<double> maxima = map_row_blocks<double>(rows, [&](std::size_t b, std::size_t e) {
        double m = 0.0;
        for (std::size_t i = b; i < e; ++i) m = max_ignoring_nan(m, max_step(i));
        return m;
    });
    double m = 0.0;
    for (const double x : maxima) m = max_ignoring_nan(m, x);
    return m;
}

}  // namespace korvane
