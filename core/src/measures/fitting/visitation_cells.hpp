// Visitation cells: raw staypoints aggregated into one row per (user, H3 cell)
// pair, with the number of staypoints, the number of distinct UTC days of
// visit and the position of the pair's first staypoint.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace korvane {

// Distinct day numbers. Most cells see a few days, kept inline; beyond that
// the days move into a hash set, so that a cell visited on many days costs one
// lookup per staypoint, not a scan.
class DaySet {
public:
    void insert(std::int64_t day);
    // Adds every day of `other`.
    void merge(DaySet&& other);
    std::uint64_t size() const { return spilled_ ? spilled_->size() : inline_count_; }

private:
    static constexpr std::uint32_t kInlineDays = 4;
    std::uint32_t inline_count_ = 0;
    std::int64_t inline_days_[kInlineDays] = {};
    std::unique_ptr<boost::unordered_flat_set<std::int64_t>> spilled_;
};

struct VisitationCell {
    std::uint64_t staypoints = 0;
    double lat = 0.0;  // of the first usable staypoint
    double lng = 0.0;
    DaySet days;
};

// Keyed by (user code, H3 cell).
using VisitationCellMap = boost::unordered_flat_map<std::pair<std::uint32_t, std::uint64_t>, VisitationCell>;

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

// Adds the rows [begin, end) in row order to `cells`; rows whose latitude or
// longitude is not finite are skipped.
void fold_visitation_cells(const VisitationCellColumns& columns, std::uint64_t begin, std::uint64_t end,
                           VisitationCellMap& cells);

// The cells of two adjacent row ranges, `earlier` holding the rows before
// those of `later`: counts and day sets add up, the earlier coordinates stay.
VisitationCellMap merge_visitation_cells(VisitationCellMap&& earlier, VisitationCellMap&& later);

// All columns must have user_codes' length ("all visitation-cell columns must
// have the same length", InvalidInput). Folds the rows on the current pool; the
// result does not depend on the thread count.
VisitationCells aggregate_visitation_cells(const VisitationCellColumns& columns);

}  // namespace korvane
