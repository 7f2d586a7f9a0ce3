// Exploration and preferential return (EPR) agents: each agent waits a
// truncated power-law time at every stop and then either explores (draws a
// destination from the gravity row of where it is) or returns to a place it has
// visited, in proportion to its past visits there. Agents run in parallel, each
// from its own stream, so the result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "models/od.hpp"
#include "models/shared.hpp"

namespace korvane::models {

// The scalar settings of one simulation call.
struct EprParameters {
    double rho;
    double gamma;
    double beta;
    double tau;
    double xmin;
    std::int64_t start_ts;
    std::int64_t end_ts;
    std::string_view deterrence_type;
    double deterrence_arg;
    double origin_exp;
    double destination_exp;
};

// What all agents of one call share, read-only.
struct EprRun {
    const GravityModel& model;
    std::uint64_t n_locations;
    double rho;
    double gamma;
    double exponent;  // 1 + beta
    double rate;      // 1 / tau
    double xmin;
    std::int64_t start_ts;
    std::int64_t end_ts;
    std::uint64_t master_seed;
    std::optional<std::span<const std::int64_t>> starting_locs;
    std::size_t capacity_hint;
};

// Initial room for one agent's rows: about one row per xmin hours between
// start_ts and end_ts, within [2, 4096]. Sizes only, never results.
std::size_t epr_capacity_hint(std::int64_t start_ts, std::int64_t end_ts, double xmin);

// One agent: a row at start_ts at its start location, then one row per move
// while the clock is before end_ts. `visits` is the task's scratch (no visits on
// entry, none again on return).
AgentStops simulate_epr_agent(const EprRun& run, AgentVisitState& visits, std::uint64_t agent_index);

// All agents, grouped by agent in ascending order, time-ordered within an
// agent. Throws InvalidInput for unequal column lengths, a starting_locs shorter
// than n_agents, waiting-time parameters outside the sampler's domain, and waits
// that keep the clock from advancing.
SimulatedTrajectories simulate_epr_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                          std::span<const double> relevances, const EprParameters& parameters,
                                          std::uint64_t n_agents, std::optional<std::uint64_t> random_state,
                                          std::optional<std::span<const std::int64_t>> starting_locs);

}  // namespace korvane::models
