#include "models/ditras.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {

namespace {

// Room for the visited list and the candidate lists of a worker's scratch.
constexpr std::size_t kScratchCapacity = 200;

struct DitrasScratch {
    AgentVisitState visits;
    ExplorationCandidates candidates;
};

// What all agents of one call share, read-only.
struct DitrasRun {
    const GravityModel& model;
    std::span<const double> latitudes;
    std::span<const double> longitudes;
    const DiaryRanges& diaries;
    std::span<const std::uint64_t> starts;   // start location of each agent
    std::span<const std::uint64_t> offsets;  // first row of each agent
    double rho;
    double gamma;
    std::int64_t start_ts;
    std::uint64_t master_seed;
};

// A visited location other than the start, in proportion to its visits: the
// first whose running count (in first-visit order) exceeds W * u, W being the
// visits of every location but the start; rounding that leaves the walk
// without a choice takes the last candidate. Nothing when no candidate exists
// or W is not positive. The current location is a candidate like the others.
std::optional<std::uint64_t> preferential_return(Xoshiro256pp& g, const AgentVisitState& visits,
                                                 std::uint64_t start) {
    const double weight = visits.total_visits - static_cast<double>(visits.visit_counts[start]);
    if (visits.visited.size() < 2 || !(weight > 0.0)) return std::nullopt;
    const double target = weight * uniform_unit_f64(g);
    double sum = 0.0;
    std::optional<std::uint64_t> last;
    for (const std::uint64_t location : visits.visited) {
        if (location == start) continue;
        sum += static_cast<double>(visits.visit_counts[location]);
        last = location;
        if (sum > target) return location;
    }
    return last;
}

// The next location for a non-zero abstract location (the agent is at `current`).
std::uint64_t choose_location(const DitrasRun& run, Xoshiro256pp& g, DitrasScratch& scratch, std::uint64_t start,
                              std::uint64_t current) {
    const AgentVisitState& visits = scratch.visits;
    const std::uint64_t n = visits.visit_counts.size();
    const std::size_t distinct = visits.visited.size();
    bool explore_first;
    if (distinct == 1) {
        explore_first = true;
    } else if (distinct < n) {
        const double u = uniform_unit_f64(g);
        explore_first = u <= std::pow(static_cast<double>(distinct), -run.gamma) * run.rho;
    } else {
        explore_first = false;
    }
    const auto explore = [&] {
        const CdfRow row = origin_cdf_row(run.model, current);
        return ditras_explore_location(g, *row, visits, start, scratch.candidates);
    };
    std::optional<std::uint64_t> next;
    if (explore_first) {
        next = explore();
        if (!next) next = preferential_return(g, visits, start);
    } else {
        next = preferential_return(g, visits, start);
        if (!next) next = explore();
    }
    if (!next) next = uniform_unvisited_location(g, visits, scratch.candidates.locations);
    return next ? *next : current;
}

// Agent i's rows into its chunk of the columns.
void simulate_ditras_agent(const DitrasRun& run, DitrasScratch& scratch, SimulatedTrajectories& out,
                           std::uint64_t i) {
    Xoshiro256pp g(derive_agent_seed(run.master_seed, i).agent);
    const std::uint64_t start = run.starts[i];
    const auto id = static_cast<std::int64_t>(i + 1);
    std::uint64_t row = run.offsets[i];
    const auto write = [&](std::uint64_t location, std::int64_t t) {
        out.agent_ids[row] = id;
        out.latitudes[row] = run.latitudes[location];
        out.longitudes[row] = run.longitudes[location];
        out.arrival_ts[row] = t;
        ++row;
        scratch.visits.record_visit(location);
    };
    write(start, run.start_ts);
    std::uint64_t current = start;
    // The row count fixes how many entries the agent follows (those before end_ts).
    for (std::uint64_t k = run.diaries.starts[i] + 1; row < run.offsets[i + 1]; ++k) {
        const std::uint64_t next =
            run.diaries.abstract_locations[k] == 0 ? start : choose_location(run, g, scratch, start, current);
        write(next, run.diaries.timestamps[k]);
        current = next;
    }
    scratch.visits.clear_visits();
}

// For every entry k, the first entry at or after k whose time is at or after
// end_ts (the length when none is): an agent whose range starts at a follows
// the entries from a + 1 up to the earlier of that stop and its range end.
std::vector<std::uint64_t> first_stops(std::span<const std::int64_t> timestamps, std::int64_t end_ts) {
    std::vector<std::uint64_t> stops(timestamps.size() + 1);
    stops[timestamps.size()] = timestamps.size();
    for (std::uint64_t k = timestamps.size(); k-- > 0;) stops[k] = timestamps[k] >= end_ts ? k : stops[k + 1];
    return stops;
}

}  // namespace

std::optional<std::uint64_t> ditras_explore_location(Xoshiro256pp& g, std::span<const double> row,
                                                     const AgentVisitState& visits, std::uint64_t start,
                                                     ExplorationCandidates& candidates) {
    return explore_eligible_location(
        g, row, [&](std::uint64_t j) { return j != start && visits.visit_counts[j] == 0; },
        [](Xoshiro256pp& gen, const ExplorationCandidates& c) {
            return c.locations[sample_index_from_cdf(gen, c.cumulative)];
        },
        candidates);
}

SimulatedTrajectories simulate_ditras_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                             std::span<const double> relevances, const DiaryRanges& diaries,
                                             const DitrasParameters& p, std::uint64_t n_agents,
                                             std::optional<std::uint64_t> master_seed,
                                             std::optional<std::span<const std::uint64_t>> starting_locs) {
    check_same_length_as_coordinates(longitudes.size(), latitudes.size(), "longitudes");
    check_same_length_as_coordinates(relevances.size(), longitudes.size(), "relevances");
    if (diaries.starts.size() < n_agents || diaries.ends.size() < n_agents)
        throw InvalidInput(fmt::format("diary_starts/diary_ends must have at least {} entries", n_agents));
    if (starting_locs && starting_locs->size() < n_agents)
        throw InvalidInput(fmt::format("starting_locs must have at least {} entries", n_agents));
    for (std::uint64_t i = 0; i < n_agents; ++i) {
        if (diaries.starts[i] > diaries.ends[i] || diaries.ends[i] > diaries.timestamps.size())
            throw InvalidInput("diary ranges must be ordered and within diary_timestamps");
        if (diaries.ends[i] > diaries.abstract_locations.size())
            throw InvalidInput("diary ranges must be within diary_abs_locs");
    }
    const std::uint64_t n = latitudes.size();
    if (n == 0 || n_agents == 0) return {};

    const std::uint64_t seed = master_seed ? *master_seed : draw_master_seed();
    const GravityModel model = build_gravity_model(latitudes, longitudes, relevances, p.deterrence_type,
                                                   p.deterrence_arg, p.origin_exp, p.destination_exp);

    // Ranges may overlap, so their rows can total more than any column holds.
    // Agent i has its start row and one row per entry it follows.
    std::vector<std::uint64_t> offsets(checked_add<std::uint64_t>(n_agents, 1));
    {
        const std::vector<std::uint64_t> stops = first_stops(diaries.timestamps, p.end_ts);
        offsets[0] = 0;
        for (std::uint64_t i = 0; i < n_agents; ++i) {
            const std::uint64_t first = diaries.starts[i] + 1;
            const std::uint64_t last = first < diaries.ends[i] ? std::min(diaries.ends[i], stops[first]) : first;
            offsets[i + 1] = checked_add(offsets[i], 1 + (last - first));
        }
    }
    const std::uint64_t total = offsets[n_agents];
    checked_mul<std::size_t>(total, sizeof(double));
    SimulatedTrajectories out;
    out.agent_ids.resize(total);
    out.latitudes.resize(total);
    out.longitudes.resize(total);
    out.arrival_ts.resize(total);

    std::vector<std::uint64_t> starts(n_agents);
    for (std::uint64_t i = 0; i < n_agents; ++i)
        starts[i] = starting_locs ? std::min((*starting_locs)[i], n - 1)
                                  : agent_start_location(std::nullopt, i, n, derive_agent_seed(seed, i).start_location);
    const DitrasRun run{model, latitudes, longitudes, diaries, starts, offsets, p.rho, p.gamma, p.start_ts, seed};
    const std::vector<std::uint64_t> order = agents_by_start_proximity(starts, latitudes, longitudes);
    for_each_agent(
        order,
        [&] {
            DitrasScratch scratch{new_agent_visit_state(n, p.start_ts, kScratchCapacity), {}};
            scratch.candidates.reserve(kScratchCapacity);
            return scratch;
        },
        [&](DitrasScratch& scratch, std::uint64_t i) { simulate_ditras_agent(run, scratch, out, i); });
    return out;
}

}  // namespace korvane::models
