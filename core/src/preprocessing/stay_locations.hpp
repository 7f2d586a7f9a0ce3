// Stay-point detection: the places where a user stayed, each a run of
// consecutive points within a radius of the run's first point, without a gap
// in the data, lasting long enough; reported as the median position of the
// run's points with its start and end time.
//
// The single-trajectory kernels work over spans with scratch that the caller
// owns and reuses, and append to the caller's vector, so that batch workers
// and trajectory segmentation run them group after group without allocating.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"

namespace korvane::preprocessing {

// One detected stay: the medians of its points' coordinates, the time of its
// first point and its end time, in seconds.
struct StayLocation {
    double latitude;
    double longitude;
    double start;
    double end;
    friend bool operator==(const StayLocation&, const StayLocation&) = default;
};

struct StayParameters {
    double stop_radius_km;
    double minutes_for_a_stop;   // least duration of a stay
    double no_data_for_minutes;  // a longer pause between fixes ends the run without a stay
    double min_speed_kmh;        // non-finite: no trimming of a stay's tail
    bool include_last;           // close the run still open at the last point
};

// Buffers of one worker, reused from trajectory to trajectory (cleared, their
// capacity kept).
struct StayScratch {
    std::vector<double> lat, lng, t;            // the deduplicated trajectory
    std::vector<double> speeds;                 // mean speed from the anchor to each later point of the run
    std::vector<double> median_lat, median_lng; // copies that the median reorders
};

// Replaces the contents of out_* with the points that remain when every point
// equal in latitude, longitude and time (floating-point equality) to the point
// before it in the input is dropped.
void dedup_consecutive_points(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                              std::vector<double>& out_lat, std::vector<double>& out_lng, std::vector<double>& out_t);

// Appends the stays of one time-ordered trajectory to `out`. Uses scratch.speeds
// and the median buffers only, so the trajectory may live in scratch.lat/lng/t.
void detect_stays_in_track(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                           const StayParameters& params, StayScratch& scratch, std::vector<StayLocation>& out);

// dedup_consecutive_points into the scratch, then detect_stays_in_track.
// The three columns must be equally long (a broken invariant otherwise).
void detect_stay_locations(std::span<const double> lat, std::span<const double> lng, std::span<const double> t,
                           const StayParameters& params, StayScratch& scratch, std::vector<StayLocation>& out);

// The stays of many groups as five columns, group after group.
struct StayLocationBatch {
    std::vector<double> latitudes, longitudes, starts, ends;
    std::vector<std::uint64_t> group_index;  // the position of the stay's group
};

// Concatenates per-group lists in group order, each output allocated once at
// its final size.
StayLocationBatch flatten_stay_locations(std::span<const std::vector<StayLocation>> per_group);

// The stays of every group of a validated indexed grouping, on the worker pool.
// A group's trajectory is its rows that `filter` keeps (mask, then finite
// latitude, longitude and seconds), in listed order.
StayLocationBatch detect_stay_locations_indexed(std::span<const double> lat, std::span<const double> lng,
                                                std::span<const double> seconds, const IndexedGrouping& grouping,
                                                RowMask mask, const StayParameters& params);

// The stays of every range of presorted rows, on the worker pool, each range
// used as it is. Throws InvalidInput unless every range lies within all three
// columns (validate_row_ranges against the shortest).
StayLocationBatch detect_stay_locations_presorted(std::span<const double> lat, std::span<const double> lng,
                                                  std::span<const double> seconds, std::span<const RowRange> ranges,
                                                  const StayParameters& params);

}  // namespace korvane::preprocessing
