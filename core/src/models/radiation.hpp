// The radiation model: the probability that a trip leaving an origin ends at a
// destination, from the relevance (population) of the origin, of the
// destination and of every place closer to the origin than the destination.
// Parameter-free; distances only order the destinations.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/random.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::models {

// Origin-destination triples: every origin with a positive (or NaN) outflow in
// ascending order, its destinations in ascending distance from it (ties and NaN
// distances last, by index). Indices are 32-bit: the columns leave the module so.
struct RadiationTriples {
    UninitVector<std::uint32_t> origins;
    UninitVector<std::uint32_t> destinations;
    UninitVector<double> values;

    std::size_t size() const { return values.size(); }
};

// The location columns of the model, with the cosine of every latitude
// (cosines_of_latitudes) computed once for all origins.
struct RadiationInputs {
    std::span<const double> latitudes;
    std::span<const double> longitudes;
    std::span<const double> cos_latitudes;
    std::span<const double> relevances;
    std::span<const double> tot_outflows;
};

// A destination and its great-circle distance from the origin.
struct DestinationDistance {
    std::uint64_t destination;
    double km;
};

// Every location but the origin, in ascending index, with its distance in km
// (the shared haversine, bit for bit, the origin as first point), into `out`.
void destination_distances_km(const RadiationInputs& inputs, std::uint64_t origin,
                              std::vector<DestinationDistance>& out);

// Buffers one task reuses from origin to origin.
struct RadiationRowScratch {
    std::vector<DestinationDistance> distances;
    std::vector<std::uint64_t> order;
    std::vector<std::uint64_t> other;
};

// The destinations and probabilities of one origin, written into `destinations`
// and `probabilities` (n - 1 entries each; the caller sizes them, none when the
// origin's outflow is <= 0, and an origin sized none is left alone: the outflow
// is not read again, as caller memory may have changed since). `total_relevance`
// is M, the sum of all relevances. Destinations come nearest first, equal
// distances by index, NaN distances last by index. With s the relevance of the
// destinations placed before j:
// p = ((m_i * m_j) * factor) / ((m_i + s) * ((m_i + s) + m_j)), factor = 1 / (1 - m_i / M).
void radiation_origin_row(const RadiationInputs& inputs, double total_relevance, std::uint64_t origin,
                          RadiationRowScratch& scratch, std::span<std::uint32_t> destinations,
                          std::span<double> probabilities);

// All triples, rows computed in parallel and laid out by origin. Throws
// InvalidInput "{} must have the same length as the coordinate arrays"
// (relevances, tot_outflows, latitudes), MemoryError-kind errors for sizes that
// overflow or pass the memory budget (charged before the triples are
// allocated), and Panic "location index exceeds u32 range" when a triple would
// carry an index above 2^32 - 1.
RadiationTriples radiation_od_probabilities(std::span<const double> latitudes, std::span<const double> longitudes,
                                            std::span<const double> relevances,
                                            std::span<const double> tot_outflows);

// Probabilities into expected flows: tot_outflows[origin] * p rounded half away
// from zero. Does not reorder or drop.
void radiation_expected_flows(RadiationTriples& triples, std::span<const double> tot_outflows);

// Keeps the triples whose value is greater than 0 (drops zero, negative and NaN), in order.
void keep_positive_values(RadiationTriples& triples);

// A table that draws index k with probability weights[k] / sum: the running
// totals before each weight after the first, the total, and the scale of the
// uniform draw (the largest double below which scale * u stays under the total).
// Throws InvalidInput "A weight is invalid in distribution" for a negative or NaN
// weight and "All weights are zero in distribution" when they add up to 0.
class WeightedIndexTable {
public:
    // Weights w_k = probabilities[k] / divisor.
    WeightedIndexTable(std::span<const double> probabilities, double divisor);

    // One generator output: the number of running totals <= u * scale.
    std::uint64_t sample(Xoshiro256pp& g) const;

private:
    std::vector<double> cumulative_;
    double total_;
    double scale_;
};

// Trip counts drawn from the triples: each origin sends max(tot_outflows, 0)
// trips (NaN none), each trip's destination from the origin's probabilities,
// with one generator seeded with `seed`, origins in order. Returns the pairs
// that received trips, in triple order, counts as doubles. Origins whose
// probabilities do not add up to a positive finite sum are skipped. Throws
// InvalidInput for the table's weight errors, "tot_outflows must be finite to
// sample trips" for an infinite outflow, and, before any draw, "tot_outflows
// must not add up to more than 4294967296 trips to sample" when the origins
// that sample send more than kMaxSampledTrips trips in all.
inline constexpr std::uint64_t kMaxSampledTrips = std::uint64_t{1} << 32;
RadiationTriples sample_radiation_flows(const RadiationTriples& triples, std::span<const double> tot_outflows,
                                        std::uint64_t seed);

}  // namespace korvane::models
