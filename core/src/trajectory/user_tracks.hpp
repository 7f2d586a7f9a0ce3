// The per-user tracks of the grouped trajectory functions (interpolation,
// positions at given times, smoothing): the columns of all rows with their
// grouping, one user's points gathered for a kernel, and the parallel map
// over users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "utils/row_mask.hpp"

namespace korvane::trajectory {

// All rows: latitudes and longitudes in degrees, times in seconds, and the
// grouping. An indexed grouping has sorted_indices (and perhaps a mask); a
// presorted one takes rows ends[g - 1] .. ends[g] as they are.
struct GroupedColumns {
    std::span<const double> lat, lng, seconds;
    std::span<const std::uint64_t> ends;
    std::optional<std::span<const std::uint64_t>> sorted_indices;
    RowMask mask;

    std::size_t groups() const { return ends.size(); }
};

// One user's points, in the order the kernel visits them.
struct UserTrack {
    std::span<const double> lat, lng, seconds;
    std::size_t size() const { return lat.size(); }
};

// Gathers the tracks of one worker's users. Indexed: the group's positions in
// listed order, keeping rows that the mask allows and whose latitude,
// longitude and time are finite. Presorted: the group's rows as they are, read
// in place.
class TrackGatherer {
public:
    explicit TrackGatherer(const GroupedColumns& columns)
        : columns_(columns), filter_(columns.mask, {columns.lat, columns.lng, columns.seconds}) {}

    UserTrack track(std::size_t g) {
        // The grouping may be read in place: each bound and position is taken
        // once and checked against the rows it reads.
        const std::uint64_t n = columns_.lat.size();
        if (!columns_.sorted_indices) {
            const RowRange rows = group_range(columns_.ends, g, n);
            const std::uint64_t count = rows.end - rows.start;
            return {columns_.lat.subspan(rows.start, count), columns_.lng.subspan(rows.start, count),
                    columns_.seconds.subspan(rows.start, count)};
        }
        rows_.clear();
        lat_.clear();
        lng_.clear();
        seconds_.clear();
        for (const std::uint64_t position : group_positions(*columns_.sorted_indices, columns_.ends, g)) {
            const std::uint64_t row = row_of_position(position, n);
            if (!filter_.usable(row)) continue;
            rows_.push_back(row);
            lat_.push_back(columns_.lat[row]);
            lng_.push_back(columns_.lng[row]);
            seconds_.push_back(columns_.seconds[row]);
        }
        return {lat_, lng_, seconds_};
    }

    // The rows of the last indexed track, in track order.
    std::span<const std::uint64_t> rows() const { return rows_; }

private:
    const GroupedColumns& columns_;
    RowFilter filter_;
    std::vector<std::uint64_t> rows_;
    std::vector<double> lat_, lng_, seconds_;
};

// Evaluates f(track, gatherer, g) for every user in parallel on the current
// arena, each result in its own slot g; the gatherers' buffers are reused
// within a worker's range of users.
template <class T, class F>
std::vector<T> map_user_tracks(const GroupedColumns& columns, F&& f) {
    std::vector<T> out(columns.groups());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns.groups()), [&](const auto& r) {
        TrackGatherer gatherer(columns);
        for (std::size_t g = r.begin(); g != r.end(); ++g) out[g] = f(gatherer.track(g), gatherer, g);
    });
    return out;
}

}  // namespace korvane::trajectory
