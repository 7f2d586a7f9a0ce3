// GeoSim agents and the choice of the next location that the social
// simulators share (GeoSim, STS-EPR): explore or return by rho * S^-gamma,
// socially first with probability alpha (copying a neighbour picked by
// mobility similarity) or individually first, falling back along a fixed order.
//
// GeoSim is event driven on the calling thread: each agent waits truncated
// power-law times between decisions, and a decided move becomes visible (to
// the visit states and the rows) only once the clock has passed it by
// indipendency_window_s seconds.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "models/shared.hpp"

namespace korvane::models {

// Reusable lists of one decision maker; their contents mean nothing between calls.
struct ChoiceScratch {
    std::vector<std::uint64_t> candidates;
    std::vector<double> cumulative;
    std::vector<double> neighbour_weights;
    std::vector<std::uint64_t> neighbour_ids;
};

ChoiceScratch new_choice_scratch();

// Cosine of the two agents' visit counts, summed in a's visited order (b's
// own squares in b's order), 0 when either has no visit.
double mobility_similarity(const AgentVisitState& a, const AgentVisitState& b);

// The first candidate whose cumulative weight exceeds total * u (an entry equal
// to the target is passed over); the last one when none does.
std::uint64_t pick_from_cumulative(Xoshiro256pp& g, std::span<const std::uint64_t> candidates,
                                   std::span<const double> cumulative);

// A visited location (the current one included) in proportion to its visits;
// nothing without visits.
std::optional<std::uint64_t> individual_return_location(const AgentVisitState& agent, Xoshiro256pp& g,
                                                        ChoiceScratch& scratch);

enum class SocialChoiceMode { Explore, Return };

// One agent's adjacency entries with their cached similarities: neighbour
// ids, similarity and the time from which it is computed again.
struct SocialEdges {
    std::span<const std::uint64_t> neighbours;
    std::span<double> similarity;
    std::span<std::int64_t> next_refresh_ts;
};

// Copies a neighbour picked by similarity (entries due at `now` recomputed,
// valid for refresh_s more seconds, saturating): Explore takes a location the
// neighbour visited and the agent never did, Return one both visited, each
// weighted by the neighbour's visits. Nothing without neighbours or candidates.
std::optional<std::uint64_t> social_choice_location(const AgentVisitState& agent, const SocialEdges& edges,
                                                    std::span<const AgentVisitState> states, SocialChoiceMode mode,
                                                    std::int64_t now, std::int64_t refresh_s, Xoshiro256pp& g,
                                                    ChoiceScratch& scratch);

// One decision: u1 picks explore (u1 < rho * max(S, 1)^-gamma) or return, u2
// social first (u2 < alpha) or individual first; then the steps in the order
//   explore: social(Explore) | explore, then the other, then return
//   return:  social(Return) | return, then the other, then explore
// and, when none yields a place, the current location. social(mode) and
// explore() return optional locations and draw from g.
template <class Social, class Explore>
std::uint64_t choose_next_location(const AgentVisitState& agent, Xoshiro256pp& g, double rho, double gamma,
                                   double alpha, Social&& social, Explore&& explore, ChoiceScratch& scratch) {
    const double u1 = uniform_unit_f64(g);
    const double u2 = uniform_unit_f64(g);
    const double p = std::pow(std::max(agent.distinct_visits, 1.0), -gamma) * rho;
    const bool explores = u1 < p;
    const bool social_first = u2 < alpha;
    const auto give_back = [&] { return individual_return_location(agent, g, scratch); };
    std::optional<std::uint64_t> next;
    if (explores) {
        const auto social_step = [&] { return social(SocialChoiceMode::Explore); };
        next = social_first ? social_step() : explore();
        if (!next) next = social_first ? explore() : social_step();
        if (!next) next = give_back();
    } else {
        const auto social_step = [&] { return social(SocialChoiceMode::Return); };
        next = social_first ? social_step() : give_back();
        if (!next) next = social_first ? give_back() : social_step();
        if (!next) next = explore();
    }
    return next ? *next : agent.current_location;
}

// Checks a graph over n_agents read through its neighbour ranges (a range
// whose start is not below its end is empty): InvalidInput when a non-empty
// range reaches past `neighbors` or holds an id at or above n_agents.
void check_social_graph(std::span<const std::uint64_t> neighbor_starts, std::span<const std::uint64_t> neighbors,
                        std::uint64_t n_agents);

// Agent a's neighbour range of a checked graph (empty when decreasing).
std::span<const std::uint64_t> neighbour_range(std::span<const std::uint64_t> neighbor_starts,
                                               std::span<const std::uint64_t> neighbors, std::uint64_t a);

// A time computed in 128 bits, held at the int64 limits instead of wrapping.
std::int64_t clamp_time(__int128 t);

// InvalidInput "neighbor_starts must have length n_agents+1={}, got {}" (the
// exact n_agents + 1) unless `length` is n_agents + 1.
void check_neighbor_starts_length(std::uint64_t length, std::uint64_t n_agents);

// The scalar settings of one GeoSim run.
struct GeoSimParameters {
    double rho;
    double gamma;
    double alpha;
    double beta;
    double tau;
    double xmin;
    std::int64_t start_ts;
    std::int64_t end_ts;
    std::int64_t indipendency_window_s;
    std::int64_t dt_update_mob_sim_s;
};

// The run: n_agents start rows at start_ts, then every decided move once
// committed, commit by commit in (time, agent) order. Throws InvalidInput for
// fewer than 2 places and a neighbor_starts not of length n_agents + 1, then
// for longitudes shorter than latitudes, neighbour ranges past `neighbors` or
// naming no agent, and waiting-time parameters outside the sampler's domain;
// MemoryError-kind errors when the agents' visit counts cannot be held.
SimulatedTrajectories simulate_geosim_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                             std::span<const std::uint64_t> neighbor_starts,
                                             std::span<const std::uint64_t> neighbors, const GeoSimParameters& parameters,
                                             std::uint64_t n_agents, std::optional<std::uint64_t> master_seed,
                                             std::optional<std::span<const std::uint64_t>> starting_locs);

// The events of that run on arguments it checked and after its charges, for a
// master seed: no outlook is raised before the agents move, so that a run ends
// in the error it meets.
SimulatedTrajectories run_geosim_events(std::span<const double> latitudes, std::span<const double> longitudes,
                                        std::span<const std::uint64_t> neighbor_starts,
                                        std::span<const std::uint64_t> neighbors, const GeoSimParameters& p,
                                        std::uint64_t n_agents, std::uint64_t master_seed,
                                        std::optional<std::span<const std::uint64_t>> starting_locs);

}  // namespace korvane::models
