// Runs of equal adjacent values in a column that is already grouped.
#pragma once

#include <cstdint>
#include <span>

#include "grouping/grouping.hpp"

namespace korvane {

// The starts and ends of the maximal runs of equal adjacent values; a value that
// comes back after another one starts a new run. Defined for the eight integer
// element types of 1, 2, 4 and 8 bytes.
template <class T>
RunBoundaries value_run_boundaries(std::span<const T> values);

}  // namespace korvane
