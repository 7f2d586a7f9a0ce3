// The visitation law: the density of distinct visitors of a place per unit
// area of the ring at their distance from home, averaged over logarithmic bins
// of distance x visitation frequency.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

struct VisitationLawColumns {
    std::span<const std::uint32_t> user_codes;
    std::span<const std::uint32_t> location_codes;
    std::span<const double> r_km;  // distance of the location from the user's home
    std::span<const double> f;     // visitation frequency
};

// One point per (location, distance band, frequency) group: x = r_bin * f and
// the density of its distinct users over the band's ring area.
struct VisitationLawPoint {
    double x;
    double rho;
};

struct VisitationLawBins {
    std::vector<double> centres;
    std::vector<double> means;
};

// The points of the groups, sorted by (x, rho) in IEEE total order. Rows whose
// r_km or f is not a positive finite number take no part. A row's band centre
// is w * floor(r / w) + w * 0.5. The groups are built on the current pool;
// the points do not depend on the thread count.
std::vector<VisitationLawPoint> visitation_law_points(const VisitationLawColumns& columns, double bin_width_km);

// Means of the sorted points' densities over n_bins bins evenly spaced in log10
// between the smallest and the largest x, which are the outer edges; a point
// belongs to the last bin k < n_bins whose lower edge is at most x. Edges are
// computed when needed, so any n_bins >= 1 works. One entry per occupied bin
// (centre sqrt(lo * hi)); one entry (x, mean) when all points share x.
VisitationLawBins bin_visitation_law_points(std::span<const VisitationLawPoint> points, std::uint64_t n_bins);

// Checks the options and the lengths, then bins the points (InvalidInput:
// "distance_bin_width_km must be positive", "n_bins must be positive", "all
// visitation-law columns must have the same length").
VisitationLawBins bin_visitation_law(const VisitationLawColumns& columns, std::uint64_t n_bins,
                                     double distance_bin_width_km);

}  // namespace korvane
