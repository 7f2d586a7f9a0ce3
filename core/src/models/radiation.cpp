#include "models/radiation.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane::models {

namespace {

constexpr std::uint64_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Distances as unsigned integers in their order: numbers ascending (-0.0 equal
// to +0.0), NaN after every number.
std::uint64_t distance_key(double km) {
    if (std::isnan(km)) return std::numeric_limits<std::uint64_t>::max();
    const auto bits = std::bit_cast<std::uint64_t>(km + 0.0);
    return (bits >> 63) != 0 ? ~bits : bits | (1ULL << 63);
}

// Destinations nearest first, equal distances by index: what a stable sort
// testing only "distance less than" gives for numbers, with NaN distances (which
// that test cannot place) last by index. Each entry packs the high half of the
// distance key above the destination index, so sorting entries by their high
// half, stably from ascending index (least significant byte first, skipping
// bytes that all share), orders equal halves by index; a last pass sorts the
// rare runs of equal high halves by their full keys. `full_key(destination)`
// gives a destination's distance key.
template <class FullKey>
void order_nearest_first(std::vector<std::uint64_t>& order, std::vector<std::uint64_t>& other, FullKey&& full_key) {
    constexpr std::uint64_t kHigh = 0xFFFFFFFF00000000ULL;
    const std::size_t n = order.size();
    if (n < 64) {
        std::sort(order.begin(), order.end());
    } else {
        constexpr std::size_t kFirstByte = 4, kBytes = 8, kBins = 256;
        std::array<std::array<std::uint32_t, kBins>, kBytes - kFirstByte> counts{};
        for (const std::uint64_t entry : order)
            for (std::size_t b = kFirstByte; b < kBytes; ++b) ++counts[b - kFirstByte][(entry >> (8 * b)) & 0xFF];
        other.resize(n);
        for (std::size_t b = kFirstByte; b < kBytes; ++b) {
            auto& c = counts[b - kFirstByte];
            if (c[(order[0] >> (8 * b)) & 0xFF] == n) continue;
            std::uint32_t start = 0;
            for (auto& slot : c) start += std::exchange(slot, start);
            for (const std::uint64_t entry : order) other[c[(entry >> (8 * b)) & 0xFF]++] = entry;
            order.swap(other);
        }
    }
    const auto destination = [](std::uint64_t entry) { return entry & ~kHigh; };
    for (std::size_t a = 0; a < n;) {
        std::size_t b = a + 1;
        while (b < n && (order[b] & kHigh) == (order[a] & kHigh)) ++b;
        // Insertion sort by (full key, destination); the run is in destination order.
        for (std::size_t k = a + 1; k < b; ++k) {
            const std::uint64_t entry = order[k];
            const std::uint64_t key = full_key(destination(entry));
            std::size_t m = k;
            while (m > a && full_key(destination(order[m - 1])) > key) {
                order[m] = order[m - 1];
                --m;
            }
            order[m] = entry;
        }
        a = b;
    }
}

bool has_row(double outflow) { return !(outflow <= 0.0); }

// Half away from zero, as trunc(x + copysign(0.5 - 2^-54, x)) computes it:
// 2.5 gives 3, 0.49999999999999994 gives 0.
double round_half_away_from_zero(double x) { return std::trunc(x + std::copysign(0.49999999999999994, x)); }

}  // namespace

void destination_distances_km(const RadiationInputs& inputs, std::uint64_t origin,
                              std::vector<DestinationDistance>& out) {
    const std::size_t n = inputs.longitudes.size();
    out.clear();
    out.reserve(n == 0 ? 0 : n - 1);
    const double lat_o = inputs.latitudes[origin], lng_o = inputs.longitudes[origin];
    const double cos_o = inputs.cos_latitudes[origin];
    for (std::size_t j = 0; j < n; ++j) {
        if (j == origin) continue;
        out.push_back({j, haversine_km_with_cosines(lat_o, lng_o, cos_o, inputs.latitudes[j], inputs.longitudes[j],
                                                    inputs.cos_latitudes[j])});
    }
}

void radiation_origin_row(const RadiationInputs& inputs, double total_relevance, std::uint64_t origin,
                          RadiationRowScratch& scratch, std::span<std::uint32_t> destinations,
                          std::span<double> probabilities) {
    if (destinations.empty()) return;
    const double m_i = inputs.relevances[origin];
    const double factor = 1.0 / (1.0 - m_i / total_relevance);
    destination_distances_km(inputs, origin, scratch.distances);
    const std::vector<DestinationDistance>& distances = scratch.distances;
    check_invariant(distances.size() == destinations.size() && distances.size() == probabilities.size(),
                    "radiation row sized for another number of destinations");
    scratch.order.resize(distances.size());
    for (std::size_t k = 0; k < distances.size(); ++k)
        scratch.order[k] = (distance_key(distances[k].km) & 0xFFFFFFFF00000000ULL) | distances[k].destination;
    // The distances list skips the origin: destination j sits at j or j - 1.
    order_nearest_first(scratch.order, scratch.other, [&](std::uint64_t j) {
        return distance_key(distances[j < origin ? j : j - 1].km);
    });
    double s = 0.0;
    for (std::size_t k = 0; k < distances.size(); ++k) {
        const std::uint64_t j = scratch.order[k] & 0xFFFFFFFFULL;
        const double m_j = inputs.relevances[j];
        destinations[k] = static_cast<std::uint32_t>(j);
        probabilities[k] = ((m_i * m_j) * factor) / ((m_i + s) * ((m_i + s) + m_j));
        s = s + m_j;
    }
}

RadiationTriples radiation_od_probabilities(std::span<const double> latitudes, std::span<const double> longitudes,
                                            std::span<const double> relevances,
                                            std::span<const double> tot_outflows) {
    check_same_length_as_coordinates(relevances.size(), longitudes.size(), "relevances");
    check_same_length_as_coordinates(tot_outflows.size(), longitudes.size(), "tot_outflows");
    check_same_length_as_coordinates(latitudes.size(), longitudes.size(), "latitudes");
    const std::size_t n = longitudes.size();
    double total_relevance = -0.0;
    for (const double m : relevances) total_relevance += m;

    // Row i holds n - 1 triples when its outflow is not <= 0, else none.
    std::vector<std::size_t> offsets(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        offsets[i + 1] = checked_add(offsets[i], has_row(tot_outflows[i]) ? n - 1 : std::size_t{0});
    const std::size_t total = offsets[n];
    // Rows of n - 1 triples: a table the machine cannot hold is refused before it is allocated.
    MemoryBudget().charge(total, 2 * sizeof(std::uint32_t) + sizeof(double), "triples");
    // Some row exists; with more than 2^32 locations it names an index above 2^32 - 1.
    if (total > 0 && n - 1 > kMaxU32) panic("location index exceeds u32 range");

    RadiationTriples triples;
    triples.origins.resize(total);
    triples.destinations.resize(total);
    triples.values.resize(total);
    const std::vector<double> cos_latitudes = cosines_of_latitudes(latitudes);
    const RadiationInputs inputs{latitudes, longitudes, cos_latitudes, relevances, tot_outflows};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
        RadiationRowScratch scratch;
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::size_t begin = offsets[i], length = offsets[i + 1] - offsets[i];
            std::fill_n(triples.origins.begin() + static_cast<std::ptrdiff_t>(begin), length,
                        static_cast<std::uint32_t>(i));
            radiation_origin_row(inputs, total_relevance, i, scratch,
                                 std::span(triples.destinations).subspan(begin, length),
                                 std::span(triples.values).subspan(begin, length));
        }
    });
    return triples;
}

void radiation_expected_flows(RadiationTriples& triples, std::span<const double> tot_outflows) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, triples.size(), 1 << 14),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t k = r.begin(); k != r.end(); ++k)
                              triples.values[k] =
                                  round_half_away_from_zero(tot_outflows[triples.origins[k]] * triples.values[k]);
                      });
}

void keep_positive_values(RadiationTriples& triples) {
    std::size_t kept = 0;
    for (std::size_t k = 0; k < triples.size(); ++k) {
        if (!(triples.values[k] > 0.0)) continue;
        triples.origins[kept] = triples.origins[k];
        triples.destinations[kept] = triples.destinations[k];
        triples.values[kept] = triples.values[k];
        ++kept;
    }
    triples.origins.resize(kept);
    triples.destinations.resize(kept);
    triples.values.resize(kept);
}

WeightedIndexTable::WeightedIndexTable(std::span<const double> probabilities, double divisor) {
    check_invariant(!probabilities.empty(), "weighted index table without weights");
    const auto weight = [divisor](double p) {
        const double w = p / divisor;
        if (!(w >= 0.0)) throw InvalidInput("A weight is invalid in distribution");
        return w;
    };
    double total = weight(probabilities[0]);
    cumulative_.reserve(probabilities.size() - 1);
    for (std::size_t k = 1; k < probabilities.size(); ++k) {
        const double w = weight(probabilities[k]);
        cumulative_.push_back(total);
        total = total + w;
    }
    if (total == 0.0) throw InvalidInput("All weights are zero in distribution");
    total_ = total;
    // The largest scale for which every draw u * scale (u < 1) stays below the total.
    double scale = total;
    while (scale * 0.9999999999999998 >= total) scale = std::nextafter(scale, -std::numeric_limits<double>::infinity());
    scale_ = scale;
}

std::uint64_t WeightedIndexTable::sample(Xoshiro256pp& g) const {
    const double chosen = uniform_unit_f64(g) * scale_;
    if (cumulative_.empty()) return 0;
    std::size_t base = 0, size = cumulative_.size();
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (cumulative_[mid] <= chosen) base = mid;
        size -= half;
    }
    return cumulative_[base] <= chosen ? base + 1 : base;
}

namespace {

// max(outflow, 0) truncated toward zero, NaN giving 0 (at most 2^64 - 1: finite doubles below 2^64).
std::uint64_t trips_of(double outflow) {
    return outflow >= 0x1.0p64 ? std::numeric_limits<std::uint64_t>::max()
           : outflow >= 1.0    ? static_cast<std::uint64_t>(outflow)
                               : 0;
}

// A run of triples [begin, end) of one origin, the sum of its probabilities and
// the origin's outflow, read once: the trips counted against the limit are the
// trips drawn, whatever the caller's memory holds meanwhile.
struct OriginRun {
    std::uint32_t origin;
    std::size_t begin, end;
    double sum;
    double outflow;
};

// The origins' runs in triple order, each summed once for both passes of the sampling.
std::vector<OriginRun> origin_runs(const RadiationTriples& triples, std::span<const double> tot_outflows) {
    std::vector<OriginRun> runs;
    for (std::size_t h = 0; h < triples.size();) {
        const std::uint32_t origin = triples.origins[h];
        std::size_t e = h + 1;
        while (e < triples.size() && triples.origins[e] == origin) ++e;
        double sum = -0.0;
        for (std::size_t k = h; k < e; ++k) sum += triples.values[k];
        runs.push_back({origin, h, e, sum, tot_outflows[origin]});
        h = e;
    }
    return runs;
}

bool samples_run(double sum) { return sum > 0.0 && std::isfinite(sum); }

}  // namespace

RadiationTriples sample_radiation_flows(const RadiationTriples& triples, std::span<const double> tot_outflows,
                                        std::uint64_t seed) {
    // Every trip costs a draw, so a total beyond any population would run for
    // hours: refused before the first draw.
    const std::vector<OriginRun> runs = origin_runs(triples, tot_outflows);
    std::uint64_t total_trips = 0;
    for (const OriginRun& run : runs) {
        if (!samples_run(run.sum) || std::isinf(run.outflow)) continue;
        total_trips =
            std::min(total_trips + std::min(trips_of(run.outflow), kMaxSampledTrips + 1), kMaxSampledTrips + 1);
    }
    if (total_trips > kMaxSampledTrips)
        throw InvalidInput(fmt::format("tot_outflows must not add up to more than {} trips to sample", kMaxSampledTrips));

    Xoshiro256pp g(seed);
    RadiationTriples out;
    std::vector<std::uint64_t> counts;
    for (const auto& [origin, h, e, sum, outflow] : runs) {
        if (!samples_run(sum)) continue;
        const std::span<const double> probabilities(triples.values.data() + h, e - h);
        const WeightedIndexTable table(probabilities, sum);
        if (std::isinf(outflow) && outflow > 0.0) throw InvalidInput("tot_outflows must be finite to sample trips");
        const std::uint64_t trips = trips_of(outflow);
        counts.assign(e - h, 0);
        for (std::uint64_t t = 0; t < trips; ++t) ++counts[table.sample(g)];
        for (std::size_t k = 0; k < counts.size(); ++k) {
            if (counts[k] == 0) continue;
            out.origins.push_back(origin);
            out.destinations.push_back(triples.destinations[h + k]);
            out.values.push_back(static_cast<double>(counts[k]));
        }
    }
    return out;
}

}  // namespace korvane::models
