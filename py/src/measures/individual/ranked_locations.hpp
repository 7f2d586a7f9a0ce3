// The result of the location ranks (frequency and recency): the tuple
// (latitudes, longitudes, ranks, user ordinals).
#pragma once

#include "frame/python.hpp"
#include "measures/individual/location_frequency.hpp"

namespace korvane::py {

PyObject* ranked_location_rows_result(RankedLocationRows&& rows);

}  // namespace korvane::py
