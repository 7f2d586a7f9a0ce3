// The value that stands for a missing staypoint or location in the trip and
// tour columns: the smallest int64, a value rather than a null.
#pragma once

#include <cstdint>
#include <limits>

namespace korvane {

inline constexpr std::int64_t kMissingId = std::numeric_limits<std::int64_t>::min();

}  // namespace korvane
