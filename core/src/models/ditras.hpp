// DITRAS agents: each agent follows a diary of timed abstract locations
// (a DiaryBatch). Abstract location 0 sends it back to its start location;
// any other value makes it choose a place by exploration (an unvisited place
// from the gravity row of where it is) or preferential return (a visited place
// other than the start, in proportion to its visits). Agents run in parallel,
// each from its own stream, so the result does not depend on the thread count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "models/od.hpp"
#include "models/shared.hpp"

namespace korvane::models {

// The diaries of all agents as the simulators take them: agent i follows
// entries [starts[i], ends[i]) of the two value columns.
struct DiaryRanges {
    std::span<const std::int64_t> timestamps;
    std::span<const std::int32_t> abstract_locations;
    std::span<const std::uint64_t> starts;
    std::span<const std::uint64_t> ends;
};

// The scalar settings of one simulation call.
struct DitrasParameters {
    std::string_view deterrence_type;
    double deterrence_arg;
    double origin_exp;
    double destination_exp;
    double rho;
    double gamma;
    std::int64_t start_ts;
    std::int64_t end_ts;
};

// An unvisited location other than `start` from the cumulative gravity row of
// where the agent is: up to 16 draws on the row, then a draw among the
// eligible locations weighted by their steps of the row.
std::optional<std::uint64_t> ditras_explore_location(Xoshiro256pp& g, std::span<const double> row,
                                                     const AgentVisitState& visits, std::uint64_t start,
                                                     ExplorationCandidates& candidates);

// All agents: one row at start_ts at the start location, then one row per
// diary entry after the first of the range, up to the first entry at or after
// end_ts. Rows grouped by agent in ascending order, in diary order. Throws
// InvalidInput for unequal column lengths, index lists shorter than n_agents
// and diary ranges out of order or out of bounds (checked in this order), and
// MemoryError-kind errors when the rows cannot be held.
SimulatedTrajectories simulate_ditras_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                             std::span<const double> relevances, const DiaryRanges& diaries,
                                             const DitrasParameters& parameters, std::uint64_t n_agents,
                                             std::optional<std::uint64_t> master_seed,
                                             std::optional<std::span<const std::uint64_t>> starting_locs);

}  // namespace korvane::models
