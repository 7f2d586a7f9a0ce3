#include "measures/fitting/visitation_cells.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/parallel_sort.h>

#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/ordered_fold.hpp"

namespace korvane {

namespace {

// Rows per range of the parallel fold: enough to amortise one partial map.
constexpr std::uint64_t kRowsPerRange = 1 << 15;

// Adds the staypoints and days of `other` to `cell`.
void add_cell(VisitationCell& cell, VisitationCell&& other) {
    cell.staypoints += other.staypoints;
    cell.days.merge(std::move(other.days));
}

}  // namespace

void DaySet::insert(std::int64_t day) {
    if (spilled_) {
        spilled_->insert(day);
        return;
    }
    for (std::uint32_t i = 0; i < inline_count_; ++i) {
        if (inline_days_[i] == day) return;
    }
    if (inline_count_ < kInlineDays) {
        inline_days_[inline_count_++] = day;
        return;
    }
    spilled_ = std::make_unique<boost::unordered_flat_set<std::int64_t>>(inline_days_, inline_days_ + kInlineDays);
    spilled_->insert(day);
}

void DaySet::merge(DaySet&& other) {
    // The union is the same either way round: insert the smaller set.
    if (other.size() > size()) std::swap(*this, other);
    if (other.spilled_) {
        for (const std::int64_t day : *other.spilled_) insert(day);
    } else {
        for (std::uint32_t i = 0; i < other.inline_count_; ++i) insert(other.inline_days_[i]);
    }
}

void fold_visitation_cells(const VisitationCellColumns& columns, std::uint64_t begin, std::uint64_t end,
                           VisitationCellMap& cells) {
    for (std::uint64_t i = begin; i < end; ++i) {
        const double lat = columns.lats[i], lng = columns.lngs[i];
        if (!std::isfinite(lat) || !std::isfinite(lng)) continue;
        auto [it, inserted] = cells.try_emplace({columns.user_codes[i], columns.h3_cells[i]});
        VisitationCell& cell = it->second;
        if (inserted) {
            cell.lat = lat;
            cell.lng = lng;
        }
        ++cell.staypoints;
        cell.days.insert(epoch_day(columns.timestamps_ms[i], kMillisecondsPerDay));
    }
}

VisitationCellMap merge_visitation_cells(VisitationCellMap&& earlier, VisitationCellMap&& later) {
    // Walk the smaller map; the earlier range's coordinates win either way.
    if (earlier.size() >= later.size()) {
        for (auto& [key, cell] : later) {
            auto [it, inserted] = earlier.try_emplace(key, std::move(cell));
            if (!inserted) add_cell(it->second, std::move(cell));
        }
        return std::move(earlier);
    }
    for (auto& [key, cell] : earlier) {
        auto [it, inserted] = later.try_emplace(key, std::move(cell));
        if (!inserted) {
            it->second.lat = cell.lat;
            it->second.lng = cell.lng;
            add_cell(it->second, std::move(cell));
        }
    }
    return std::move(later);
}

VisitationCells aggregate_visitation_cells(const VisitationCellColumns& columns) {
    const std::size_t n = columns.user_codes.size();
    if (columns.h3_cells.size() != n || columns.timestamps_ms.size() != n || columns.lats.size() != n ||
        columns.lngs.size() != n) {
        throw InvalidInput("all visitation-cell columns must have the same length");
    }
    const VisitationCellMap cells = fold_row_ranges<VisitationCellMap>(
        n, kRowsPerRange,
        [&](VisitationCellMap& acc, std::uint64_t begin, std::uint64_t end) {
            fold_visitation_cells(columns, begin, end, acc);
        },
        [](VisitationCellMap&& earlier, VisitationCellMap&& later) {
            return merge_visitation_cells(std::move(earlier), std::move(later));
        });

    using Entry = std::pair<std::pair<std::uint32_t, std::uint64_t>, const VisitationCell*>;
    std::vector<Entry> sorted;
    sorted.reserve(cells.size());
    for (const auto& [key, cell] : cells) sorted.emplace_back(key, &cell);
    // Keys are unique, so the order is total and independent of the map's.
    tbb::parallel_sort(sorted.begin(), sorted.end(),
                       [](const Entry& a, const Entry& b) { return a.first < b.first; });

    const std::size_t m = sorted.size();
    VisitationCells out;
    out.user_codes.resize(m);
    out.h3_cells.resize(m);
    out.n_staypoints.resize(m);
    out.f.resize(m);
    out.loc_lat.resize(m);
    out.loc_lng.resize(m);
    for (std::size_t k = 0; k < m; ++k) {
        const VisitationCell& cell = *sorted[k].second;
        out.user_codes[k] = sorted[k].first.first;
        out.h3_cells[k] = sorted[k].first.second;
        out.n_staypoints[k] = cell.staypoints;
        out.f[k] = static_cast<double>(cell.days.size());
        out.loc_lat[k] = cell.lat;
        out.loc_lng[k] = cell.lng;
    }
    return out;
}

}  // namespace korvane
