// Step lengths of users' tracks attributed to the segments (triplegs and stops)
// their points belong to, summed per (user, segment).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// One row per point; a step joins two adjacent rows with equal user codes.
struct SegmentedTrack {
    std::span<const std::uint32_t> uid_codes;
    std::span<const std::int64_t> segment_ids;
    std::span<const std::uint8_t> is_stop;  // non-zero = the point belongs to a stop
    std::span<const double> latitudes;
    std::span<const double> longitudes;
};

// One entry per (user code, segment id) that received a step, ascending by user
// code, then by segment id (signed).
struct SegmentLengths {
    std::vector<std::uint32_t> segment_uids;
    std::vector<std::int64_t> attributed_segment_ids;
    std::vector<double> segment_lengths_km;
};

// A step counts for the segment it enters, except that a step entering a stop
// from another segment counts for the segment it leaves. Its length is
// haversine_km; a key's steps are added to 0.0 in row order, so a non-finite
// coordinate makes the sums of the (one or two) keys of its steps NaN.
// Throws InvalidInput "tripleg length input arrays must have the same length".
SegmentLengths attributed_tripleg_lengths(const SegmentedTrack& track);

}  // namespace korvane
