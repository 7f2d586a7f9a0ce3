/*
 * Sums each user's step lengths per attributed segment. For each run of equal user codes it fills
 * the great-circle distances between consecutive points, picks a (user, segment) key for every
 * step and adds the distance into an ascending-key map. The map is then walked in key order to
 * fill the three parallel output columns.
 */
#include "hierarchy/tripleg_lengths.hpp"

#include <utility>

#include "grouping/value_runs.hpp"
#include "utils/ascending_key_map.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane {

SegmentLengths attributed_tripleg_lengths(const SegmentedTrack& track) {
    const std::size_t n = track.uid_codes.size();
    if (track.segment_ids.size() != n || track.is_stop.size() != n || track.latitudes.size() != n ||
        track.longitudes.size() != n) {
        throw InvalidInput("tripleg length input arrays must have the same length");
    }
    using Key = std::pair<std::uint32_t, std::int64_t>;
    AscendingKeyMap<Key, double> sums;
    // The sum of the previous step's key: the steps of one segment look it up once.
    Key last_key{};
    double* last_sum = nullptr;
    std::vector<double> steps_km;
    for_each_value_run(track.uid_codes, [&](std::size_t start, std::size_t end) {
        const std::uint32_t uid = track.uid_codes[start];
        // A run of n points has n - 1 steps, so a single-point run has none and adds nothing.
        steps_km.resize(end - start - 1);
        fill_consecutive_distances_km(track.latitudes, track.longitudes, start, end, steps_km);
        for (std::size_t j = start + 1; j < end; ++j) {
            const std::int64_t left = track.segment_ids[j - 1], entered = track.segment_ids[j];
            // Example: segment ids 5, 5, 7 with the third point a stop; the step into it leaves 5
            // for 7 and so counts for 5, not 7.
            const Key key{uid, entered != left && track.is_stop[j] != 0 ? left : entered};
            if (last_sum == nullptr || key != last_key) {
                last_sum = &sums.find_or_emplace(key, [] { return 0.0; });
                last_key = key;
            }
            *last_sum += steps_km[j - start - 1];
        }
    });
    SegmentLengths out;
    out.segment_uids.reserve(sums.size());
    out.attributed_segment_ids.reserve(sums.size());
    out.segment_lengths_km.reserve(sums.size());
    sums.for_each([&](const Key& key, double km) {
        out.segment_uids.push_back(key.first);
        out.attributed_segment_ids.push_back(key.second);
        out.segment_lengths_km.push_back(km);
    });
    return out;
}

}  // namespace korvane
