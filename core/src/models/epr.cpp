/*
 * Runs EPR agents over a gravity model. simulate_epr_agents validates the columns and parameters,
 * charges the expected rows against the memory budget, and raises a stalled-clock or
 * failing-sampler outlook before any agent runs. It then builds the gravity model and runs
 * simulate_epr_agent for each agent in start-proximity order. Each agent draws from a stream
 * derived from the master seed and its index, alternating waits with moves chosen by exploration
 * or preferential_return. It records into a visit scratch that it empties before returning. The
 * results are stored by agent index and assembled into rows.
 */
#include "models/epr.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "models/expected_rows.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {

namespace {

// Room for the visited list of a worker's scratch.
constexpr std::size_t kScratchVisitedCapacity = 300;

// A visited location other than `current`, chosen in proportion to its visits:
// the first whose running count (in first-visit order) exceeds R * v, R being
// the visits of every other location; rounding that leaves the walk without a
// choice takes the last location walked.
std::uint64_t preferential_return(Xoshiro256pp& g, const AgentVisitState& visits, std::uint64_t current) {
    // others counts every visit except those to `current`, so target lies in [0, others). Example:
    // current A has 3 visits, B 2 and C 1; others = 3, and u = 0.5 gives target 1.5. B's running
    // sum of 2 exceeds that, so B is returned.
    const double others = visits.total_visits - static_cast<double>(visits.visit_counts[current]);
    const double target = others * uniform_unit_f64(g);
    double sum = 0.0;
    std::uint64_t last = current;
    for (const std::uint64_t location : visits.visited) {
        if (location == current) continue;
        sum += static_cast<double>(visits.visit_counts[location]);
        last = location;
        if (target < sum) return location;
    }
    // Reached only when rounding keeps target from falling below the final sum. The check requires
    // that at least one location other than `current` was walked.
    check_invariant(last != current, "preferential return without another visited location");
    return last;
}

}  // namespace

std::size_t epr_capacity_hint(std::int64_t start_ts, std::int64_t end_ts, double xmin) {
    constexpr std::size_t kMin = 2, kMax = 4096;
    // A non-positive, NaN or infinite xmin, or an empty horizon, takes the minimum hint.
    if (!(xmin > 0.0 && std::isfinite(xmin)) || start_ts >= end_ts) return kMin;
    // The difference as unsigned: it fits there even when it exceeds int64.
    const std::uint64_t seconds = static_cast<std::uint64_t>(end_ts) - static_cast<std::uint64_t>(start_ts);
    // Example: 36000 s with xmin = 1 gives 10 rows, so the hint is 12.
    const double rows = std::ceil(static_cast<double>(seconds) / 3600.0 / xmin);
    // The negated test also sends NaN and very long horizons to kMax.
    if (!(rows < static_cast<double>(kMax - kMin))) return kMax;
    return std::max(kMin, static_cast<std::size_t>(rows) + kMin);
}

AgentStops simulate_epr_agent(const EprRun& run, AgentVisitState& visits, std::uint64_t agent_index) {
    // Seeds depend only on the master seed and the index, so an agent's rows do not depend on
    // which thread runs it or when.
    const AgentSeeds seeds = derive_agent_seed(run.master_seed, agent_index);
    std::uint64_t current = agent_start_location(run.starting_locs, agent_index, run.n_locations, seeds.start_location);
    Xoshiro256pp g(seeds.agent);
    const auto wait_seconds = [&] {
        return seconds_from_hours(sample_waiting_time_hours(g, run.xmin, run.rate, run.exponent));
    };

    AgentStops stops;
    stops.reserve(run.capacity_hint);
    std::int64_t time = run.start_ts;
    stops.append(current, time);
    visits.record_visit(current);
    // The first wait follows the start row. The saturating add keeps an extreme wait from
    // overflowing the clock.
    time = add_seconds_saturating(time, wait_seconds());

    std::uint64_t moves_without_advance = 0;
    while (time < run.end_ts) {
        const std::size_t distinct = visits.visited.size();
        const double u = uniform_unit_f64(g);
        std::uint64_t next;
        // With one distinct place there is nothing to return to, so the agent explores. Once every
        // place is visited, it always returns. Otherwise it explores with probability
        // rho·distinct^-gamma; e.g. rho = 0.6, gamma = 0.21 and 4 places give about 0.45.
        if (distinct == 1 ||
            (distinct < run.n_locations && u <= run.rho * std::pow(static_cast<double>(distinct), -run.gamma))) {
            const CdfRow row = origin_cdf_row(run.model, current);
            next = sample_index_from_cdf(g, *row);
        } else {
            next = preferential_return(g, visits, current);
        }
        // The row carries the clock before this move's wait, so the stop time is the arrival time.
        stops.append(next, time);
        visits.record_visit(next);
        const std::uint64_t seconds = wait_seconds();
        // Only consecutive zero-second waits count. kMaxMovesWithoutAdvance of them in a row
        // throws the stuck-clock error.
        if (seconds != 0) {
            moves_without_advance = 0;
        } else if (++moves_without_advance == kMaxMovesWithoutAdvance) {
            throw InvalidInput(kClockStuckMessage);
        }
        time = add_seconds_saturating(time, seconds);
        current = next;
    }
    // Leaves the scratch empty, as the next agent run with it requires.
    visits.clear_visits();
    return stops;
}

SimulatedTrajectories simulate_epr_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                          std::span<const double> relevances, const EprParameters& p,
                                          std::uint64_t n_agents, std::optional<std::uint64_t> random_state,
                                          std::optional<std::span<const std::int64_t>> starting_locs) {
    check_same_length_as_coordinates(relevances.size(), longitudes.size(), "relevances");
    check_same_length_as_coordinates(latitudes.size(), longitudes.size(), "latitudes");
    if (starting_locs && starting_locs->size() < n_agents)
        throw InvalidInput("starting_locs length must be at least n_agents");
    check_agent_waiting_time_parameters(p.xmin, p.tau, p.beta);
    const std::uint64_t n = longitudes.size();
    // Validation runs first, so bad input throws even when there are no agents or locations.
    if (n_agents == 0 || n == 0) return {};
    // Each stop is held by its agent, then by the assembled rows.
    const ClockOutlook clock =
        charge_expected_rows(n_agents, p.start_ts, p.end_ts, p.xmin, p.tau, p.beta, WaitDraws::sequential,
                             sizeof(std::uint64_t) + sizeof(std::int64_t) + kTrajectoryRowBytes);

    const std::uint64_t master_seed = random_state ? *random_state : draw_master_seed();
    const GravityModel model = build_gravity_model(latitudes, longitudes, relevances, p.deterrence_type,
                                                   p.deterrence_arg, p.origin_exp, p.destination_exp);
    // A stall or a failing sampler foreseen by the charge throws here, before any agent runs.
    raise_clock_outlook(clock);
    const EprRun run{model,
                     n,
                     p.rho,
                     p.gamma,
                     1.0 + p.beta,
                     1.0 / p.tau,
                     p.xmin,
                     p.start_ts,
                     p.end_ts,
                     master_seed,
                     starting_locs,
                     epr_capacity_hint(p.start_ts, p.end_ts, p.xmin)};

    // Checks that the byte size of the agents vector fits in size_t before it is allocated.
    checked_mul<std::size_t>(n_agents, sizeof(AgentStops));
    std::vector<AgentStops> agents(n_agents);
    std::vector<std::uint64_t> starts(n_agents);
    for (std::uint64_t i = 0; i < n_agents; ++i)
        starts[i] = agent_start_location(starting_locs, i, n, derive_agent_seed(master_seed, i).start_location);
    // The order only schedules the work. Results go to agents[i], so the output stays in index
    // order.
    const std::vector<std::uint64_t> order = agents_by_start_proximity(starts, latitudes, longitudes);
    for_each_agent(
        order, [&] { return new_agent_visit_state(n, p.start_ts, kScratchVisitedCapacity); },
        [&](AgentVisitState& visits, std::uint64_t i) { agents[i] = simulate_epr_agent(run, visits, i); });
    return assemble_trajectories(agents, latitudes, longitudes);
}

}  // namespace korvane::models
