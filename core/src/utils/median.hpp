// The median of float64 values, defined for every input (NaN, signed zeros,
// infinities) so that it gives the same bits wherever the module takes it.
#pragma once

#include <span>

namespace korvane {

// Reorders `values` (a scratch copy) by selection so that position len/2 holds
// the element u of that rank in the total order of doubles. An odd length
// returns u; an even length returns (m + u) * 0.5, m being the largest
// non-NaN element before position len/2 (negative infinity when there is
// none). For NaN-free input this is the usual median. Empty input gives NaN.
double median_f64(std::span<double> values);

}  // namespace korvane
