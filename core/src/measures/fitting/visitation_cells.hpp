// Visitation cells: raw staypoints aggregated into one row per (user, H3 cell)
// pair, with the number of staypoints, the number of distinct UTC days of
// visit and the position of the pair's first staypoint.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

struct VisitationCellColumns {
    std::span<const std::uint32_t> user_codes;
    std::span<const std::uint64_t> h3_cells;
    std::span<const std::int64_t> timestamps_ms;
    std::span<const double> lats;
    std::span<const double> lngs;
};

// The result columns, one entry per cell, sorted by (user code, H3 cell).
struct VisitationCells {
    std::vector<std::uint32_t> user_codes;
    std::vector<std::uint64_t> h3_cells;
    std::vector<std::uint64_t> n_staypoints;
    std::vector<double> f;  // distinct days
    std::vector<double> loc_lat;
    std::vector<double> loc_lng;
};

// All columns must have user_codes' length ("all visitation-cell columns must
// have the same length", InvalidInput). Rows whose latitude or longitude is
// not finite take no part. Runs on the current pool; the result does not
// depend on the thread count.
VisitationCells aggregate_visitation_cells(const VisitationCellColumns& columns);

}  // namespace korvane
