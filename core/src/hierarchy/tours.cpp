#include "hierarchy/tours.hpp"

#include <algorithm>
#include <utility>

#include "grouping/value_runs.hpp"
#include "hierarchy/missing.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

// Rows scanned one by one for a closing trip before the run's destinations are
// indexed: tours mostly close within a few trips, and the index keeps a long
// run of trips that close nothing from costing a scan per trip.
constexpr std::size_t kScanBeforeIndex = 32;

// The first row b in [from, end) of one run whose destination equals a given
// location.
class ClosingTripSearch {
public:
    ClosingTripSearch(std::span<const std::int64_t> destinations, std::size_t start, std::size_t end)
        : destinations_(destinations), start_(start), end_(end) {}

    // end when no row matches.
    std::size_t find(std::int64_t location, std::size_t from) {
        const std::size_t scan_end = std::min(end_, from + kScanBeforeIndex);
        for (std::size_t b = from; b < scan_end; ++b)
            if (destinations_[b] == location) return b;
        if (scan_end == end_) return end_;
        if (by_destination_.empty()) build_index();
        const auto at = std::lower_bound(by_destination_.begin(), by_destination_.end(),
                                         std::pair<std::int64_t, std::size_t>{location, scan_end});
        return at != by_destination_.end() && at->first == location ? at->second : end_;
    }

private:
    // (destination, row) of every row of the run, ascending.
    void build_index() {
        by_destination_.reserve(end_ - start_);
        for (std::size_t b = start_; b < end_; ++b) by_destination_.emplace_back(destinations_[b], b);
        std::sort(by_destination_.begin(), by_destination_.end());
    }

    std::span<const std::int64_t> destinations_;
    std::size_t start_, end_;
    std::vector<std::pair<std::int64_t, std::size_t>> by_destination_;
};

}  // namespace

TourTable build_tours(const TripRows& t) {
    const std::size_t n = t.uid_codes.size();
    if (t.trip_ids.size() != n || t.started_at_us.size() != n || t.finished_at_us.size() != n ||
        t.origin_location_ids.size() != n || t.destination_location_ids.size() != n) {
        throw InvalidInput("tour input arrays must have the same length");
    }
    TourTable tours;
    tours.trip_offsets.push_back(0);
    for_each_value_run(t.uid_codes, [&](std::size_t start, std::size_t end) {
        ClosingTripSearch search(t.destination_location_ids, start, end);
        std::size_t a = start;
        while (a < end) {
            const std::int64_t origin = t.origin_location_ids[a];
            const std::size_t b = origin == kMissingId ? end : search.find(origin, a);
            if (b == end) {
                ++a;
                continue;
            }
            tours.tour_uids.push_back(t.uid_codes[a]);
            tours.tour_started_at_us.push_back(t.started_at_us[a]);
            tours.tour_finished_at_us.push_back(t.finished_at_us[b]);
            tours.tour_location_ids.push_back(origin);
            tours.tour_trip_ids.insert(tours.tour_trip_ids.end(), t.trip_ids.begin() + a, t.trip_ids.begin() + b + 1);
            tours.trip_offsets.push_back(tours.tour_trip_ids.size());
            a = b + 1;
        }
    });
    return tours;
}

}  // namespace korvane
