// Building blocks shared by the agent simulators: per-agent seeds, start
// locations, draws from cumulative rows, truncated power-law waiting times, the
// visit bookkeeping of one agent and the four result columns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "utils/random.hpp"

namespace korvane::models {

// The two seeds of one agent: its own stream and the stream that draws its
// start location.
struct AgentSeeds {
    std::uint64_t agent;
    std::uint64_t start_location;
};

// key = ((agent_index + 1) * gamma) XOR master_seed, mixed by splitmix64_finalize;
// the start-location seed mixes key XOR 0xbf58476d1ce4e5b9. Depends only on the
// master seed and the agent's own index.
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

// A truncated power law (density ~ t^-exponent * exp(-rate t), t >= xmin) by
// rejection from an exponential shifted to xmin; two draws per attempt, u1
// first. Needs xmin > 0, rate > 0 and exponent finite (check_waiting_time_parameters),
// else the loop need not end.
double sample_waiting_time_hours(Xoshiro256pp& g, double xmin, double rate, double exponent);

// Throws InvalidInput unless the sampler's parameters end its rejection loop:
// xmin positive and finite, rate positive and finite with a finite reciprocal,
// exponent finite. The names are those the caller shows the user.
void check_waiting_time_parameters(double xmin, const char* xmin_name, double rate, const char* rate_name,
                                   double exponent, const char* exponent_name);

// n values of sample_waiting_time_hours(xmin, rate, exponent) from one
// generator seeded with `seed`, after check_waiting_time_parameters.
std::vector<double> truncated_power_law_samples(double xmin, double alpha, double lambda, std::uint64_t n,
                                                std::uint64_t seed);

// Throws InvalidInput "{name} must have the same length as the coordinate arrays"
// when a location column's length differs from the reference column's.
void check_same_length_as_coordinates(std::size_t length, std::size_t reference, const char* name);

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

}  // namespace korvane::models
