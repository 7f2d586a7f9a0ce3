// Building blocks shared by the agent simulators: per-agent seeds, start
// locations, draws from cumulative rows, truncated power-law waiting times, the
// visit bookkeeping of one agent and the four result columns.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task.h>
#include <tbb/task_arena.h>

#include "utils/random.hpp"

namespace korvane::models {

// The two seeds of one agent: its own stream and the stream that draws its
// start location.
struct AgentSeeds {
    std::uint64_t agent;
    std::uint64_t start_location;
};

// The key every stream of one agent derives from: ((agent_index + 1) * gamma)
// XOR master_seed, wrapping. Depends only on the master seed and the agent's index.
constexpr std::uint64_t agent_seed_key(std::uint64_t master_seed, std::uint64_t agent_index) {
    return ((agent_index + 1) * kGoldenGamma) ^ master_seed;
}

// The agent seed mixes the key by splitmix64_finalize; the start-location seed
// mixes key XOR 0xbf58476d1ce4e5b9.
AgentSeeds derive_agent_seed(std::uint64_t master_seed, std::uint64_t agent_index);

// starting_locs[agent_index] clamped into [0, n - 1] when given and long
// enough; otherwise uniform_index_below(n) on a generator seeded with
// start_location_seed. n must be at least 1.
std::uint64_t agent_start_location(std::optional<std::span<const std::int64_t>> starting_locs,
                                   std::uint64_t agent_index, std::uint64_t n,
                                   std::uint64_t start_location_seed);

// The first index whose cumulative weight is not below total * u (u uniform in
// [0, 1)). An empty row gives 0 without drawing; a row whose total is not
// positive and finite gives a uniform index. The probe order of the binary
// search is fixed, so rows with NaN or infinite entries give stable answers.
std::uint64_t sample_index_from_cdf(Xoshiro256pp& g, std::span<const double> row);

// Attempts one waiting time may take before the sampler gives up. Parameters
// inside the domain can still make acceptance hopeless (an exponential scale of
// 1e300 hours against xmin = 1 accepts with probability ~0); any parameters that
// accept with probability above ~1e-6 never come near this many.
inline constexpr std::uint64_t kMaxWaitingTimeAttempts = 100'000'000;

// One attempt of the waiting-time sampler, as it computes it: u1 proposes xmin
// plus an exponential of the given scale (hours), and u2 accepts the proposal
// t when it lies below this power of t / xmin. The memory charge of the
// simulators evaluates the same arithmetic on the draws' grid.
inline double proposed_waiting_time_hours(double xmin, double scale, double u1) {
    return xmin - std::log(1.0 - u1) * scale;
}
inline double waiting_time_acceptance(double t, double xmin, double exponent) { return std::pow(t / xmin, -exponent); }
// The scale the sampler proposes with for a law of scale tau (hours): the
// simulators pass it the rate 1 / tau, which it inverts again, so that where
// the reciprocals round the scale is not tau itself.
inline double sampler_scale_hours(double tau) { return 1.0 / (1.0 / tau); }

// A truncated power law (density ~ t^-exponent * exp(-rate t), t >= xmin) by
// rejection from an exponential shifted to xmin; two draws per attempt, u1
// first. Needs xmin > 0, rate > 0 and exponent finite (check_waiting_time_parameters),
// else the loop need not end. Throws InvalidInput after max_attempts rejections in a row.
double sample_waiting_time_hours(Xoshiro256pp& g, double xmin, double rate, double exponent,
                                 std::uint64_t max_attempts = kMaxWaitingTimeAttempts);

// The sampler's error after `attempts` rejections in a row.
std::string rejected_draws_message(std::uint64_t attempts);

// Throws InvalidInput unless the sampler's parameters end its rejection loop:
// xmin positive and finite, rate positive and finite with a finite reciprocal,
// exponent finite. The names are those the caller shows the user.
void check_waiting_time_parameters(double xmin, const char* xmin_name, double rate, const char* rate_name,
                                   double exponent, const char* exponent_name);

// The same domain for the simulators' waiting times, which pass rate 1 / tau and
// exponent 1 + beta: "xmin must be positive and finite", "tau must be positive
// and finite", "beta must be finite", in this order.
void check_agent_waiting_time_parameters(double xmin, double tau, double beta);

// Moves in a row whose wait rounds to 0 seconds before an agent gives up: the
// clock would never reach end_ts.
inline constexpr std::uint64_t kMaxMovesWithoutAdvance = 1'000'000;
inline constexpr const char* kClockStuckMessage =
    "waiting times shorter than one second keep the simulation clock from advancing";

// Refuses, with MemoryError before any agent is made, simulators that keep
// every agent's visit counts over n locations at once (n_agents x n counters)
// with bytes_per_agent more of their own, when those cannot fit in memory.
void check_agent_states_fit(std::uint64_t n_agents, std::uint64_t n, std::uint64_t bytes_per_agent);

// A waiting time in hours as whole seconds: hours * 3600 truncated toward zero;
// negative and NaN give 0, values from 2^64 on give 2^64 - 1.
std::uint64_t seconds_from_hours(double hours);

// t + seconds, saturating at the largest int64 value, so that a huge wait ends a
// clock instead of turning it back.
inline std::int64_t add_seconds_saturating(std::int64_t t, std::uint64_t seconds) {
    const __int128 sum = static_cast<__int128>(t) + seconds;
    return sum > std::numeric_limits<std::int64_t>::max() ? std::numeric_limits<std::int64_t>::max()
                                                          : static_cast<std::int64_t>(sum);
}

// n values of sample_waiting_time_hours(xmin, rate, exponent) from one
// generator seeded with `seed`, after check_waiting_time_parameters and the
// charge of the n values to the memory budget (MemoryError-kind errors).
std::vector<double> truncated_power_law_samples(double xmin, double alpha, double lambda, std::uint64_t n,
                                                std::uint64_t seed);

// Throws InvalidInput "{name} must have the same length as the coordinate arrays"
// when a location column's length differs from the reference column's.
void check_same_length_as_coordinates(std::size_t length, std::size_t reference, const char* name);

// Index arguments given as int64 (diary ranges, start locations, neighbour
// lists) read as unsigned: negative values become 0, the others stay.
std::vector<std::uint64_t> clamp_to_non_negative_u64(std::span<const std::int64_t> values);

// The candidates of a filtered exploration scan: locations in ascending order
// with the running sum of their weights. One per worker task, reused.
struct ExplorationCandidates {
    std::vector<std::uint64_t> locations;
    std::vector<double> cumulative;

    void reserve(std::size_t n) {
        locations.reserve(n);
        cumulative.reserve(n);
    }
};

// Draws an exploration tries on a cumulative row before it scans the row.
inline constexpr int kExplorationDraws = 16;

// An eligible location from a cumulative row (n entries, one per location):
// while the row's total is positive and finite, up to 16 draws of
// sample_index_from_cdf, the first eligible index winning. Otherwise (after 16
// misses, or at once) the scan: every eligible j, in ascending order, whose
// step row[j] - row[j - 1] (row[-1] = 0) is positive and finite becomes a
// candidate weighted by that step, and pick(g, candidates) chooses among them
// (candidates hold at least one). Nothing for an empty row or no candidate.
// The draws are the 16 tries and those of pick, so rows from the gravity cache
// cost binary searches while most locations are still unvisited.
template <class Eligible, class Pick>
std::optional<std::uint64_t> explore_eligible_location(Xoshiro256pp& g, std::span<const double> row,
                                                       Eligible&& eligible, Pick&& pick,
                                                       ExplorationCandidates& candidates) {
    if (row.empty()) return std::nullopt;
    const double total = row.back();
    if (total > 0.0 && std::isfinite(total)) {
        for (int attempt = 0; attempt < kExplorationDraws; ++attempt) {
            const std::uint64_t j = sample_index_from_cdf(g, row);
            if (eligible(j)) return j;
        }
    }
    candidates.locations.clear();
    candidates.cumulative.clear();
    double previous = 0.0, sum = 0.0;
    for (std::uint64_t j = 0; j < row.size(); ++j) {
        const double step = row[j] - previous;
        previous = row[j];
        if (step > 0.0 && std::isfinite(step) && eligible(j)) {
            sum += step;
            candidates.locations.push_back(j);
            candidates.cumulative.push_back(sum);
        }
    }
    if (candidates.locations.empty()) return std::nullopt;
    return pick(g, std::as_const(candidates));
}

// The visit bookkeeping of one agent.
struct AgentVisitState {
    std::vector<std::uint64_t> visited;      // locations in the order of their first visit
    std::vector<std::uint32_t> visit_counts;  // one count per location
    double distinct_visits = 0.0;
    double total_visits = 0.0;
    std::uint64_t current_location = 0;
    std::uint64_t start_location = 0;
    std::int64_t next_event_ts = 0;

    void record_visit(std::uint64_t location) {
        if (visit_counts[location] == 0) {
            visited.push_back(location);
            distinct_visits += 1.0;
        }
        visit_counts[location] += 1;
        total_visits += 1.0;
    }

    // Back to no visits, in time proportional to the visited locations (not to
    // n), so that one state serves many agents in turn.
    void clear_visits() {
        for (const std::uint64_t l : visited) visit_counts[l] = 0;
        visited.clear();
        distinct_visits = 0.0;
        total_visits = 0.0;
    }
};

// A location the agent never visited, uniformly (candidates: scratch for the
// unvisited locations in ascending order); nothing when every one was.
std::optional<std::uint64_t> uniform_unvisited_location(Xoshiro256pp& g, const AgentVisitState& visits,
                                                        std::vector<std::uint64_t>& candidates);

// Room for 200 visited locations, n zero counts, current and start location 0.
AgentVisitState new_agent_visit_state(std::uint64_t n, std::int64_t next_event_ts,
                                      std::size_t visited_capacity = 200);

// The result of every agent simulator: one row per stop.
struct SimulatedTrajectories {
    std::vector<std::int64_t> agent_ids;  // agent index + 1
    std::vector<double> latitudes;
    std::vector<double> longitudes;
    std::vector<std::int64_t> arrival_ts;  // epoch seconds

    std::size_t size() const { return agent_ids.size(); }
};

// The bytes of one row of SimulatedTrajectories.
inline constexpr std::uint64_t kTrajectoryRowBytes = 2 * sizeof(std::int64_t) + 2 * sizeof(double);

// One agent's stops in the order it made them: location index and arrival time.
struct AgentStops {
    std::vector<std::uint64_t> locations;
    std::vector<std::int64_t> arrival_ts;

    void reserve(std::size_t rows) {
        locations.reserve(rows);
        arrival_ts.reserve(rows);
    }
    void append(std::uint64_t location, std::int64_t ts) {
        locations.push_back(location);
        arrival_ts.push_back(ts);
    }
    std::size_t size() const { return locations.size(); }
};

// Runs run_agent(scratch, i) for every agent index i in `order`, on the pool.
// Each worker task makes one scratch with make_scratch() (per-agent state sized
// by the number of locations is allocated once per task, not per agent) and then
// takes the next agent of `order` until none is left, so the threads work on
// neighbouring entries of `order` at the same time. After a failure elsewhere
// the remaining agents are skipped (the failure reaches the caller). Agents must
// not depend on each other: the result never depends on who ran what when.
template <class MakeScratch, class RunAgent>
void for_each_agent(std::span<const std::uint64_t> order, MakeScratch&& make_scratch, RunAgent&& run_agent) {
    std::atomic<std::size_t> next{0};
    const auto tasks = std::min<std::size_t>(order.size(), static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()));
    tbb::parallel_for(std::size_t{0}, tasks, [&](std::size_t) {
        auto scratch = make_scratch();
        for (std::size_t k = next.fetch_add(1, std::memory_order_relaxed); k < order.size();
             k = next.fetch_add(1, std::memory_order_relaxed)) {
            if (tbb::is_current_task_group_canceling()) return;
            run_agent(scratch, order[k]);
        }
    });
}

// The agent indices ordered by their start locations along a Z-order curve over
// the bounding box of those locations (ties and NaN coordinates last, by index).
// Agents that start close together mostly explore the same neighbourhoods, so
// running them side by side lets them share the gravity model's cached rows.
std::vector<std::uint64_t> agents_by_start_proximity(std::span<const std::uint64_t> start_locations,
                                                     std::span<const double> latitudes,
                                                     std::span<const double> longitudes);

// The agents' stops as the four result columns: agents in ascending order, agent
// i's rows with id i + 1 and the coordinates of their locations. The row total
// is checked (MemoryError-kind SizeOverflow); the columns are filled in parallel.
SimulatedTrajectories assemble_trajectories(std::span<const AgentStops> agents, std::span<const double> latitudes,
                                            std::span<const double> longitudes);

}  // namespace korvane::models
