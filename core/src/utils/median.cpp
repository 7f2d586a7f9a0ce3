/*
 * Selects the element of rank n/2 under the total order of doubles, so any input, NaN included,
 * yields the same bits.
 */
#include "utils/median.hpp"

#include <algorithm>
#include <limits>

#include "utils/total_order.hpp"

namespace korvane {

double median_f64(std::span<double> values) {
    const std::size_t n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    const std::size_t mid = n / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end(),
                     total_order_less);
    const double u = values[mid];
    if (n % 2 == 1) return u;
    // Before mid lie only values not above u; for 1, 3, 2, 9, u is 3 and m is 2, giving 2.5.
    double m = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < mid; ++i) {
        if (values[i] > m) m = values[i];  // NaN compares false and is passed over
    }
    return (m + u) * 0.5;
}

}  // namespace korvane
