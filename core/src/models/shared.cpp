/*
 * Helpers shared by the mobility models: per-agent seeds and start locations, draws from
 * cumulative rows, rejection sampling of truncated power-law waiting times, parameter and
 * memory-budget checks, and the flat columns of simulated trajectories. Each random helper takes a
 * Xoshiro256pp (or a seed for one), so a result depends only on the seeds and the order of calls.
 * truncated_power_law_samples checks its parameters and charges the budget before any draw.
 * assemble_trajectories lays out per-agent stops by prefix offsets and fills them in parallel.
 * agents_by_start_proximity orders agents by a Z-order key of their start coordinates.
 */
#include "models/shared.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "utils/checked.hpp"
#include "utils/memory_budget.hpp"

namespace korvane::models {

AgentSeeds derive_agent_seed(std::uint64_t master_seed, std::uint64_t agent_index) {
    const std::uint64_t key = agent_seed_key(master_seed, agent_index);
    // Both seeds come from one key; the second finalizes the key xored with a fixed constant, so
    // the two seeds are finalized from different inputs.
    return {splitmix64_finalize(key), splitmix64_finalize(key ^ 0xbf58476d1ce4e5b9ULL)};
}

std::uint64_t agent_start_location(std::optional<std::span<const std::int64_t>> starting_locs,
                                   std::uint64_t agent_index, std::uint64_t n,
                                   std::uint64_t start_location_seed) {
    if (starting_locs && agent_index < starting_locs->size()) {
        const std::int64_t s = (*starting_locs)[agent_index];
        // An explicit start is clamped into [0, n - 1]: s = -3 gives 0 and s = n + 5 gives n - 1;
        // n must be positive here.
        return std::min(n - 1, static_cast<std::uint64_t>(std::max<std::int64_t>(s, 0)));
    }
    // A generator made fresh from start_location_seed, so an agent's drawn start depends on that
    // seed alone and not on other draws.
    Xoshiro256pp g(start_location_seed);
    return uniform_index_below(g, n);
}

std::uint64_t sample_index_from_cdf(Xoshiro256pp& g, std::span<const double> row) {
    const std::size_t n = row.size();
    if (n == 0) return 0;
    // The row is cumulative, so its last entry is the total; a total that is not positive and
    // finite falls back to a uniform index.
    const double total = row[n - 1];
    if (!(total > 0.0 && std::isfinite(total))) return uniform_index_below(g, n);
    const double target = total * uniform_unit_f64(g);
    // Non-finite entries never count as below the target, so the search treats them as at or above
    // it. Example: row {1, 3, 6} and u = 0.5 give target 3; the search ends at base 0, row[0] = 1
    // is below, so index 1 is returned.
    const auto below = [target](double x) { return std::isfinite(x) && x < target; };
    std::size_t base = 0, size = n;
    while (size > 1) {
        const std::size_t half = size / 2;
        const std::size_t mid = base + half;
        if (below(row[mid])) base = mid;
        size -= half;
    }
    const std::size_t result = below(row[base]) ? base + 1 : base;
    // The clamp keeps the index in range when every entry is below the target.
    return std::min(result, n - 1);
}

double sample_waiting_time_hours(Xoshiro256pp& g, double xmin, double rate, double exponent,
                                 std::uint64_t max_attempts) {
    // The scale is computed once per call; check_waiting_time_parameters refuses rates whose
    // reciprocal overflows.
    const double scale = 1.0 / rate;
    // Each attempt takes two draws, u1 for the proposal and then u2 for the test, in that order;
    // SamplerGrid counts these same pairs. After max_attempts rejections in a row the call throws.
    for (std::uint64_t attempt = 0; attempt < max_attempts; ++attempt) {
        const double u1 = uniform_unit_f64(g);
        const double u2 = uniform_unit_f64(g);
        const double t = proposed_waiting_time_hours(xmin, scale, u1);
        if (waiting_time_acceptance(t, xmin, exponent) > u2) return t;
    }
    throw InvalidInput(rejected_draws_message(max_attempts));
}

std::string rejected_draws_message(std::uint64_t attempts) {
    return fmt::format(
        "the truncated power law rejected {} draws in a row: its exponential scale is too large for xmin", attempts);
}

void check_waiting_time_parameters(double xmin, const char* xmin_name, double rate, const char* rate_name,
                                   double exponent, const char* exponent_name) {
    if (!(xmin > 0.0 && std::isfinite(xmin)))
        throw InvalidInput(fmt::format("{} must be positive and finite", xmin_name));
    if (!(rate > 0.0 && std::isfinite(rate)))
        throw InvalidInput(fmt::format("{} must be positive and finite", rate_name));
    // A subnormal rate has an infinite scale: every draw but u1 = 0 would be infinite.
    if (!std::isfinite(1.0 / rate))
        throw InvalidInput(fmt::format("{} is too small: its reciprocal overflows", rate_name));
    if (!std::isfinite(exponent)) throw InvalidInput(fmt::format("{} must be finite", exponent_name));
}

void check_agent_waiting_time_parameters(double xmin, double tau, double beta) {
    if (!(xmin > 0.0 && std::isfinite(xmin))) throw InvalidInput("xmin must be positive and finite");
    if (!(tau > 0.0 && std::isfinite(tau))) throw InvalidInput("tau must be positive and finite");
    if (!std::isfinite(beta)) throw InvalidInput("beta must be finite");
}

void check_agent_states_fit(std::uint64_t n_agents, std::uint64_t n, std::uint64_t bytes_per_agent) {
    // Each agent costs n 32-bit counters plus bytes_per_agent, charged n_agents times; n = 1000
    // gives 4000 + bytes_per_agent bytes. The checked arithmetic turns an overflow into an error
    // instead of a wrapped small size.
    MemoryBudget().charge(n_agents, checked_add(checked_mul(n, std::uint64_t{sizeof(std::uint32_t)}), bytes_per_agent),
                          "agents");
}

std::uint64_t seconds_from_hours(double hours) {
    const double seconds = hours * 3600.0;
    // Non-positive and NaN seconds give 0, at least 2^64 saturates, and the rest truncate: 1.5 h
    // gives 5400, 0.0001 h (0.36 s) gives 0.
    if (!(seconds > 0.0)) return 0;
    if (seconds >= 0x1.0p64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

std::vector<double> truncated_power_law_samples(double xmin, double alpha, double lambda, std::uint64_t n,
                                                std::uint64_t seed) {
    // lambda is passed as the rate and alpha as the exponent; the names given appear in the error
    // messages.
    check_waiting_time_parameters(xmin, "xmin", lambda, "lambda_", alpha, "alpha");
    // The count is the caller's: a sample that could not be held is refused
    // before the first draw.
    MemoryBudget().charge(n, sizeof(double), "samples");
    Xoshiro256pp g(seed);
    std::vector<double> values;
    values.reserve(n);
    // One generator serves every sample, so sample k depends on the seed and on all the draws
    // before it.
    for (std::uint64_t k = 0; k < n; ++k) values.push_back(sample_waiting_time_hours(g, xmin, lambda, alpha));
    return values;
}

void check_same_length_as_coordinates(std::size_t length, std::size_t reference, const char* name) {
    if (length != reference)
        throw InvalidInput(fmt::format("{} must have the same length as the coordinate arrays", name));
}

std::vector<std::uint64_t> clamp_to_non_negative_u64(std::span<const std::int64_t> values) {
    std::vector<std::uint64_t> out(values.size());
    std::transform(values.begin(), values.end(), out.begin(),
                   [](std::int64_t v) { return v < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(v); });
    return out;
}

std::optional<std::uint64_t> uniform_unvisited_location(Xoshiro256pp& g, const AgentVisitState& visits,
                                                        std::vector<std::uint64_t>& candidates) {
    // The caller's buffer is reused across calls; each call scans every location once and returns
    // nullopt when all have been visited.
    candidates.clear();
    for (std::uint64_t j = 0; j < visits.visit_counts.size(); ++j)
        if (visits.visit_counts[j] == 0) candidates.push_back(j);
    if (candidates.empty()) return std::nullopt;
    return candidates[uniform_index_below(g, candidates.size())];
}

AgentVisitState new_agent_visit_state(std::uint64_t n, std::int64_t next_event_ts, std::size_t visited_capacity) {
    AgentVisitState state;
    state.visited.reserve(visited_capacity);
    // One zeroed counter per location; visited is only reserved and starts empty.
    state.visit_counts.assign(n, 0);
    state.next_event_ts = next_event_ts;
    return state;
}

namespace {

// Spreads the 32 bits of v to the even bit positions of a 64-bit word.
std::uint64_t spread_bits(std::uint32_t v) {
    std::uint64_t x = v;
    // Each step splits the set bits into blocks half as wide and moves them apart, ending with one
    // empty bit between neighbours: v = 0b11 gives 0b0101.
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFULL;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFULL;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0FULL;
    x = (x | (x << 2)) & 0x3333333333333333ULL;
    x = (x | (x << 1)) & 0x5555555555555555ULL;
    return x;
}

// The finite range of a coordinate over the given locations.
struct Extent {
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void add(double v) {
        if (!std::isfinite(v)) return;
        low = std::min(low, v);
        high = std::max(high, v);
    }
    // v's place in the range in [0, 2^32 - 2] (0 for an empty or one-point
    // range), so that no finite point gets the all-ones key of NaN.
    std::uint32_t quantize(double v) const {
        // An empty extent keeps low = +inf and high = -inf, so this test also covers it. Scaling
        // by 2^32 - 2 maps v = high to 4294967294, one below all-ones.
        if (!(high > low)) return 0;
        return static_cast<std::uint32_t>((v - low) / (high - low) * 4294967294.0);
    }
};

}  // namespace

std::vector<std::uint64_t> agents_by_start_proximity(std::span<const std::uint64_t> start_locations,
                                                     std::span<const double> latitudes,
                                                     std::span<const double> longitudes) {
    Extent lat_extent, lng_extent;
    for (const std::uint64_t l : start_locations) {
        lat_extent.add(latitudes[l]);
        lng_extent.add(longitudes[l]);
    }
    struct Keyed {
        std::uint64_t key;
        std::uint64_t agent;
    };
    std::vector<Keyed> keyed(start_locations.size());
    for (std::size_t i = 0; i < start_locations.size(); ++i) {
        const double lat = latitudes[start_locations[i]], lng = longitudes[start_locations[i]];
        // Latitude bits fill the odd positions and longitude bits the even ones, so starts close
        // in both coordinates tend to share high key bits; a non-finite coordinate takes the
        // maximum key and sorts last.
        const std::uint64_t key = std::isfinite(lat) && std::isfinite(lng)
                                      ? spread_bits(lat_extent.quantize(lat)) << 1 | spread_bits(lng_extent.quantize(lng))
                                      : std::numeric_limits<std::uint64_t>::max();
        keyed[i] = {key, i};
    }
    // Equal keys are ordered by agent index, so the order does not depend on the sort's tie
    // handling.
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key < b.key : a.agent < b.agent; });
    std::vector<std::uint64_t> order(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k) order[k] = keyed[k].agent;
    return order;
}

SimulatedTrajectories assemble_trajectories(std::span<const AgentStops> agents, std::span<const double> latitudes,
                                            std::span<const double> longitudes) {
    std::vector<std::size_t> offsets(agents.size() + 1, 0);
    // offsets[i] is the first row of agent i; checked_add refuses a total that overflows size_t.
    for (std::size_t i = 0; i < agents.size(); ++i) offsets[i + 1] = checked_add(offsets[i], agents[i].size());
    const std::size_t total = offsets.back();
    SimulatedTrajectories out;
    out.agent_ids.resize(total);
    out.latitudes.resize(total);
    out.longitudes.resize(total);
    out.arrival_ts.resize(total);
    // Agent i writes only rows [offsets[i], offsets[i + 1]), so parallel tasks never write the
    // same row.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, agents.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const AgentStops& stops = agents[i];
            // Ids start at 1: agent index 0 becomes id 1.
            const auto id = static_cast<std::int64_t>(i + 1);
            for (std::size_t k = 0, row = offsets[i]; k < stops.size(); ++k, ++row) {
                const std::uint64_t location = stops.locations[k];
                out.agent_ids[row] = id;
                out.latitudes[row] = latitudes[location];
                out.longitudes[row] = longitudes[location];
                out.arrival_ts[row] = stops.arrival_ts[k];
            }
        }
    });
    return out;
}

}  // namespace korvane::models
