// The centre of a logarithmic bin, shared by the fits that bin on a log scale.
#pragma once

#include <cfloat>
#include <cmath>

namespace korvane {

// √(upper × lower), the geometric mean of a bin's positive edges. Where the
// product leaves the normal range (edges beyond about 1.3e154, or so small that
// it underflows), the roots are taken apart, so a bin of finite positive values
// never gets a centre of +inf or 0; wherever the product is normal the result
// keeps the bits of the plain form.
inline double log_bin_centre(double lower, double upper) {
    const double product = upper * lower;
    if (product >= DBL_MIN && product <= DBL_MAX) return std::sqrt(product);
    return std::sqrt(upper) * std::sqrt(lower);
}

}  // namespace korvane
