#include "hierarchy/trips.hpp"

#include <algorithm>
#include <utility>

#include "grouping/value_runs.hpp"
#include "hierarchy/missing.hpp"
#include "utils/ascending_key_map.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

// The trips as they are built: per-trip columns in trip-number order, the
// tripleg ids in row order, and the tripleg count of trip k in
// tripleg_offsets[k + 1] until the offsets are summed.
class TripAssembly {
public:
    TripAssembly(std::size_t triplegs, std::size_t max_trips) {
        table_.trip_uids.reserve(max_trips);
        table_.trip_started_at_us.reserve(max_trips);
        table_.trip_finished_at_us.reserve(max_trips);
        table_.origin_staypoint_ids.reserve(max_trips);
        table_.destination_staypoint_ids.reserve(max_trips);
        table_.tripleg_offsets.reserve(max_trips + 1);
        table_.tripleg_offsets.push_back(0);
        ids_.reserve(triplegs);
    }

    std::uint64_t create(std::uint32_t uid, std::int64_t origin, std::int64_t destination, std::int64_t start,
                         std::int64_t finish) {
        table_.trip_uids.push_back(uid);
        table_.trip_started_at_us.push_back(start);
        table_.trip_finished_at_us.push_back(finish);
        table_.origin_staypoint_ids.push_back(origin);
        table_.destination_staypoint_ids.push_back(destination);
        table_.tripleg_offsets.push_back(0);
        return table_.trip_uids.size() - 1;
    }

    void set_destination(std::uint64_t trip, std::int64_t destination) {
        table_.destination_staypoint_ids[trip] = destination;
    }

    void add(std::uint64_t trip, std::int64_t id, std::int64_t start, std::int64_t finish) {
        table_.trip_started_at_us[trip] = std::min(table_.trip_started_at_us[trip], start);
        table_.trip_finished_at_us[trip] = std::max(table_.trip_finished_at_us[trip], finish);
        if (in_trip_order_ && trip < last_trip_) keep_trip_numbers();
        if (!in_trip_order_) trip_of_tripleg_.push_back(trip);
        last_trip_ = trip;
        ids_.push_back(id);
        ++table_.tripleg_offsets[trip + 1];
    }

    TripTable finish() && {
        auto& offsets = table_.tripleg_offsets;
        for (std::size_t k = 1; k < offsets.size(); ++k) offsets[k] += offsets[k - 1];
        if (in_trip_order_) {
            table_.trip_tripleg_ids = std::move(ids_);
        } else {
            // A stable counting sort of the ids by trip number.
            std::vector<std::uint64_t> next(offsets.begin(), offsets.end() - 1);
            table_.trip_tripleg_ids.resize(ids_.size());
            for (std::size_t k = 0; k < ids_.size(); ++k) table_.trip_tripleg_ids[next[trip_of_tripleg_[k]]++] = ids_[k];
        }
        return std::move(table_);
    }

private:
    // While the trip numbers of the tripleg rows never decrease, the ids in row
    // order are already grouped by trip and the counts say which trip each
    // belongs to. The first tripleg that joins an older trip ends that: from
    // here on every tripleg's trip number is kept.
    void keep_trip_numbers() {
        in_trip_order_ = false;
        trip_of_tripleg_.reserve(ids_.capacity());
        for (std::uint64_t k = 0; k + 1 < table_.tripleg_offsets.size(); ++k)
            trip_of_tripleg_.insert(trip_of_tripleg_.end(), table_.tripleg_offsets[k + 1], k);
    }

    TripTable table_;
    std::vector<std::int64_t> ids_;
    std::vector<std::uint64_t> trip_of_tripleg_;
    bool in_trip_order_ = true;
    std::uint64_t last_trip_ = 0;
};

struct TimelineCounts {
    std::size_t triplegs = 0;
    // Each trip has a tripleg, and each run has one segment more than it has
    // activity staypoints.
    std::size_t max_trips = 0;
};

TimelineCounts count_timeline(const Timeline& t) {
    std::size_t triplegs = 0, activities = 0, runs = t.uid_codes.empty() ? 0 : 1;
    for (std::size_t i = 0; i < t.uid_codes.size(); ++i) {
        triplegs += t.kind_codes[i] == kTriplegKind;
        activities += (t.kind_codes[i] == kStaypointKind) & (t.activity[i] != 0);
        runs += i > 0 && t.uid_codes[i] != t.uid_codes[i - 1];
    }
    return {triplegs, std::min(triplegs, activities + runs)};
}

// (user code, number of activity staypoints before the row in its run).
using TripKey = std::pair<std::uint32_t, std::uint64_t>;

}  // namespace

TripTable build_trips(const Timeline& t) {
    const std::size_t n = t.uid_codes.size();
    if (t.kind_codes.size() != n || t.activity.size() != n || t.staypoint_ids.size() != n ||
        t.tripleg_ids.size() != n || t.started_at_us.size() != n || t.finished_at_us.size() != n) {
        throw InvalidInput("trip timeline input arrays must have the same length");
    }
    const TimelineCounts counts = count_timeline(t);
    TripAssembly trips(counts.triplegs, counts.max_trips);
    AscendingKeyMap<TripKey, std::uint64_t> trip_of_key;
    trip_of_key.reserve(counts.max_trips);
    for_each_value_run(t.uid_codes, [&](std::size_t start, std::size_t end) {
        const std::uint32_t uid = t.uid_codes[start];
        std::int64_t previous = kMissingId;
        std::uint64_t segment = 0;
        // The trip of the last tripleg's segment: the triplegs of one segment
        // look the map up once.
        bool cached = false;
        std::uint64_t cached_segment = 0, trip = 0;
        // A trip created in this run's current segment: the activity staypoint
        // that ends the segment is its destination (none if the run ends
        // first). A trip met again from an earlier run keeps its own.
        bool open = false;
        std::uint64_t open_trip = 0;
        for (std::size_t i = start; i < end; ++i) {
            const std::uint8_t kind = t.kind_codes[i];
            if (kind == kStaypointKind && t.activity[i] != 0) {
                if (open) trips.set_destination(open_trip, t.staypoint_ids[i]);
                open = false;
                previous = t.staypoint_ids[i];
                ++segment;
                continue;
            }
            if (kind != kTriplegKind) continue;
            if (!cached || cached_segment != segment) {
                trip = trip_of_key.find_or_emplace(TripKey{uid, segment}, [&] {
                    open = true;
                    open_trip = trips.create(uid, previous, kMissingId, t.started_at_us[i], t.finished_at_us[i]);
                    return open_trip;
                });
                cached = true;
                cached_segment = segment;
            }
            trips.add(trip, t.tripleg_ids[i], t.started_at_us[i], t.finished_at_us[i]);
        }
    });
    return std::move(trips).finish();
}

}  // namespace korvane
