// STS-EPR agents: each agent follows its diary (a DiaryBatch); an entry with
// abstract location 0 sends it back to its start, any other one is decided by
// the social choice of GeoSim over a friendship graph, whose individual
// exploration follows relevance x relevance x distance^-2 from where the agent
// is (cached gravity rows, or a distance matrix given by the caller).
//
// Agents advance together in windows of indipendency_window_s seconds: inside
// a window every agent decides, in parallel, on the visit states as they stood
// at its start; the window's moves are applied in (time, agent) order at its end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "models/ditras.hpp"
#include "models/geosim.hpp"

namespace korvane::models {

// The scalar settings of one run.
struct StsEprParameters {
    double rho;
    double gamma;
    double alpha;
    std::int64_t start_ts;
    std::int64_t end_ts;
    std::int64_t indipendency_window_s;
    std::int64_t dt_update_mob_sim_s;
    bool starting_locs_mode_relevance;
};

// The run: n_agents start rows at start_ts, then window by window the
// window's moves in (time, agent) order, an agent's moves of one time in
// decision order. Throws InvalidInput for fewer than 3 places, a distances
// array neither empty nor n x n, a neighbor_starts not of length n_agents + 1,
// then for a window shorter than 1 s, longitudes or relevances not as long as
// latitudes, neighbour ranges past `neighbors` or naming no agent, and diary
// ranges of two or more entries past the diary columns; MemoryError-kind
// errors when the agents' state cannot be held.
SimulatedTrajectories simulate_sts_epr_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::span<const double> relevances, std::span<const double> distances,
                                              std::span<const std::uint64_t> neighbor_starts,
                                              std::span<const std::uint64_t> neighbors, const DiaryRanges& diaries,
                                              const StsEprParameters& parameters, std::uint64_t n_agents,
                                              std::optional<std::uint64_t> master_seed,
                                              std::optional<std::span<const std::uint64_t>> starting_locs);

}  // namespace korvane::models
