// The maxima of the distance measures over a group's rows: NaN distances are
// ignored, and a large group's rows are folded in blocks.
#pragma once

#include <cstddef>
#include <vector>

#include "measures/individual/row_blocks.hpp"

namespace korvane {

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
