/*
 * Runs an event-driven simulation of agents moving among fixed places, with a social graph given
 * as per-agent ranges into one neighbour array, and holds the location-choice helpers the decision
 * step calls. simulate_geosim_agents checks the inputs and charges expected memory, then hands
 * over to run_geosim_events. That function seeds each agent, writes one start row per agent, and
 * pops agent events from a priority queue in time order. Each event picks a next place through
 * choose_next_location with social and exploration callbacks, parks it as a pending move, and
 * schedules the agent's next event after a sampled wait. Pending moves reach the visit states and
 * rows only once the clock is indipendency_window_s past them, and whatever remains is committed
 * at end_ts.
 */
#include "models/geosim.hpp"

#include <algorithm>
#include <limits>
#include <queue>
#include <utility>

#include <fmt/format.h>

#include "models/expected_rows.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {

ChoiceScratch new_choice_scratch() {
    ChoiceScratch s;
    // The reserved sizes only spare early reallocations; every list still grows as needed.
    s.candidates.reserve(200);
    s.cumulative.reserve(200);
    s.neighbour_weights.reserve(64);
    s.neighbour_ids.reserve(64);
    return s;
}

// Reads b's counts only at a's visited places for the dot product. Example: a has counts {1:2,
// 2:1} and b has {1:1, 3:2}; dot = 2, a2 = 5, b2 = 5, so the result is 2/5 = 0.4.
double mobility_similarity(const AgentVisitState& a, const AgentVisitState& b) {
    double dot = -0.0, a2 = -0.0, b2 = -0.0;
    for (const std::uint64_t l : a.visited) {
        const auto ca = static_cast<double>(a.visit_counts[l]);
        dot += ca * static_cast<double>(b.visit_counts[l]);
        a2 += ca * ca;
    }
    for (const std::uint64_t l : b.visited) {
        const auto cb = static_cast<double>(b.visit_counts[l]);
        b2 += cb * cb;
    }
    // An agent with no visits, or only zero counts, gives 0 rather than dividing by zero; -0.0
    // compares equal to 0.0 here.
    if (a2 == 0.0 || b2 == 0.0) return 0.0;
    return dot / (std::sqrt(a2) * std::sqrt(b2));
}

std::uint64_t pick_from_cumulative(Xoshiro256pp& g, std::span<const std::uint64_t> candidates,
                                   std::span<const double> cumulative) {
    // Expects cumulative to be non-empty, nondecreasing and as long as candidates. Example:
    // cumulative [2,5,6] with u = 0.5 gives target 3; the search ends at base 0, and since 2 <= 3,
    // p is 1, so candidates[1] is returned.
    const double target = cumulative.back() * uniform_unit_f64(g);
    std::size_t base = 0, size = cumulative.size();
    while (size > 1) {
        const std::size_t half = size / 2;
        if (cumulative[base + half] <= target) base += half;
        size -= half;
    }
    const std::size_t p = cumulative[base] <= target ? base + 1 : base;
    // When every entry is at or below the target, p equals the size, so it is held at the last
    // candidate.
    return candidates[std::min(p, candidates.size() - 1)];
}

std::optional<std::uint64_t> individual_return_location(const AgentVisitState& agent, Xoshiro256pp& g,
                                                        ChoiceScratch& scratch) {
    if (agent.visited.empty()) return std::nullopt;
    scratch.candidates.clear();
    scratch.cumulative.clear();
    double running = 0.0;
    for (const std::uint64_t l : agent.visited) {
        running += static_cast<double>(agent.visit_counts[l]);
        scratch.candidates.push_back(l);
        scratch.cumulative.push_back(running);
    }
    // A zero total would make every target 0, so nothing is returned instead; the negated test
    // also catches NaN.
    if (!(running > 0.0)) return std::nullopt;
    return pick_from_cumulative(g, scratch.candidates, scratch.cumulative);
}

std::optional<std::uint64_t> social_choice_location(const AgentVisitState& agent, const SocialEdges& edges,
                                                    std::span<const AgentVisitState> states, SocialChoiceMode mode,
                                                    std::int64_t now, std::int64_t refresh_s, Xoshiro256pp& g,
                                                    ChoiceScratch& scratch) {
    const std::size_t k = edges.neighbours.size();
    if (k == 0) return std::nullopt;
    for (std::size_t e = 0; e < k; ++e) {
        // Cached similarities stay until their refresh time; the spans point into arrays owned by
        // run_geosim_events, so updates persist across events.
        if (edges.next_refresh_ts[e] > now) continue;
        edges.similarity[e] = mobility_similarity(agent, states[edges.neighbours[e]]);
        // The 128-bit sum saturates at the int64 limits instead of wrapping.
        edges.next_refresh_ts[e] = clamp_time(static_cast<__int128>(now) + refresh_s);
    }
    auto& weights = scratch.neighbour_weights;
    auto& ids = scratch.neighbour_ids;
    weights.assign(edges.similarity.begin(), edges.similarity.end());
    ids.assign(edges.neighbours.begin(), edges.neighbours.end());
    std::size_t j;
    // When every weight is zero, the neighbour is drawn uniformly.
    if (std::all_of(weights.begin(), weights.end(), [](double w) { return w == 0.0; })) {
        j = uniform_index_below(g, k);
    } else {
        double total = -0.0;
        for (const double w : weights) total += w;
        const double target = total * uniform_unit_f64(g);
        double running = 0.0;
        // j defaults to the last neighbour for the case where rounding leaves running at or below
        // target. Example: weights [0.2, 0, 0.6] with u = 0.5 give target 0.4; running reaches 0.8
        // at e = 2, so j = 2.
        j = k - 1;
        for (std::size_t e = 0; e < k; ++e) {
            running += weights[e];
            if (running > target) {
                j = e;
                break;
            }
        }
    }
    const AgentVisitState& friend_state = states[ids[j]];
    scratch.candidates.clear();
    scratch.cumulative.clear();
    double running = 0.0;
    const auto add = [&](std::uint64_t l) {
        running += static_cast<double>(friend_state.visit_counts[l]);
        scratch.candidates.push_back(l);
        scratch.cumulative.push_back(running);
    };
    // Return keeps the agent's own places that the friend also visited; Explore keeps the friend's
    // places the agent never visited; both are weighted by the friend's counts.
    if (mode == SocialChoiceMode::Return) {
        for (const std::uint64_t l : agent.visited)
            if (friend_state.visit_counts[l] > 0) add(l);
    } else {
        for (const std::uint64_t l : friend_state.visited)
            if (agent.visit_counts[l] == 0) add(l);
    }
    if (scratch.candidates.empty() || !(running > 0.0)) return std::nullopt;
    return pick_from_cumulative(g, scratch.candidates, scratch.cumulative);
}

void check_social_graph(std::span<const std::uint64_t> neighbor_starts, std::span<const std::uint64_t> neighbors,
                        std::uint64_t n_agents) {
    // Reads neighbor_starts[a + 1], so the length n_agents + 1 must already have been checked, as
    // simulate_geosim_agents does first. Ranges with begin >= end count as empty and are not
    // inspected, matching neighbour_range.
    for (std::uint64_t a = 0; a < n_agents; ++a) {
        const std::uint64_t begin = neighbor_starts[a], end = neighbor_starts[a + 1];
        if (begin >= end) continue;
        if (end > neighbors.size()) throw InvalidInput("neighbor_starts must not reach past the end of neighbors");
        for (std::uint64_t k = begin; k < end; ++k)
            if (neighbors[k] >= n_agents)
                throw InvalidInput(fmt::format("neighbors must hold agent indices below n_agents={}, got {}", n_agents,
                                               neighbors[k]));
    }
}

std::span<const std::uint64_t> neighbour_range(std::span<const std::uint64_t> neighbor_starts,
                                               std::span<const std::uint64_t> neighbors, std::uint64_t a) {
    const std::uint64_t begin = neighbor_starts[a], end = neighbor_starts[a + 1];
    return begin < end ? neighbors.subspan(begin, end - begin) : std::span<const std::uint64_t>();
}

std::int64_t clamp_time(__int128 t) {
    return static_cast<std::int64_t>(std::clamp<__int128>(t, std::numeric_limits<std::int64_t>::min(),
                                                          std::numeric_limits<std::int64_t>::max()));
}

void check_neighbor_starts_length(std::uint64_t length, std::uint64_t n_agents) {
    // Computed in 128 bits so that n_agents at the uint64 maximum does not wrap to 0.
    const unsigned __int128 expected = static_cast<unsigned __int128>(n_agents) + 1;
    if (length != expected)
        throw InvalidInput(fmt::format("neighbor_starts must have length n_agents+1={}, got {}", expected, length));
}

namespace {

// A decided move that is not yet visible, stamped with the event time that decided it.
struct PendingMove {
    std::uint64_t agent;
    std::uint64_t location;
    std::int64_t time;
};

void append_row(SimulatedTrajectories& out, std::uint64_t agent, std::uint64_t location, std::int64_t t,
                std::span<const double> latitudes, std::span<const double> longitudes) {
    // Output agent ids are 1-based; location must index both coordinate arrays.
    out.agent_ids.push_back(static_cast<std::int64_t>(agent + 1));
    out.latitudes.push_back(latitudes[location]);
    out.longitudes.push_back(longitudes[location]);
    out.arrival_ts.push_back(t);
}

// A waiting time in hours as whole seconds, at most the largest int64.
std::int64_t wait_seconds(double hours) {
    // The cap keeps the cast to int64 non-negative for waits too long to express.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(seconds_from_hours(hours), std::numeric_limits<std::int64_t>::max()));
}

// Moves due at the cut-off, in (time, agent) order, into the visit states and
// the rows. Moves are pending in the order of their events, which run in time
// order, so the due ones are those from `head` on up to the first later one.
void commit_pending_events(std::vector<PendingMove>& pending, std::size_t& head, std::vector<PendingMove>& due,
                           std::vector<AgentVisitState>& states, std::int64_t cutoff,
                           std::span<const double> latitudes, std::span<const double> longitudes,
                           SimulatedTrajectories& out) {
    const std::size_t begin = head;
    while (head < pending.size() && pending[head].time <= cutoff) ++head;
    due.assign(pending.begin() + static_cast<std::ptrdiff_t>(begin), pending.begin() + static_cast<std::ptrdiff_t>(head));
    // Compacts only once more than half the list is consumed, so the erase cost is spread over
    // many calls.
    if (head > pending.size() / 2) {
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
    // The queue pops equal times in descending agent order, so this sort puts each commit into
    // ascending agent order.
    std::stable_sort(due.begin(), due.end(), [](const PendingMove& a, const PendingMove& b) {
        return a.time != b.time ? a.time < b.time : a.agent < b.agent;
    });
    for (const PendingMove& m : due) {
        states[m.agent].record_visit(m.location);
        states[m.agent].current_location = m.location;
        append_row(out, m.agent, m.location, m.time, latitudes, longitudes);
    }
}

}  // namespace

SimulatedTrajectories simulate_geosim_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                             std::span<const std::uint64_t> neighbor_starts,
                                             std::span<const std::uint64_t> neighbors, const GeoSimParameters& p,
                                             std::uint64_t n_agents, std::optional<std::uint64_t> master_seed,
                                             std::optional<std::span<const std::uint64_t>> starting_locs) {
    const std::uint64_t n = latitudes.size();
    if (n < 2) throw InvalidInput("need at least 2 locations");
    check_neighbor_starts_length(neighbor_starts.size(), n_agents);
    // Longitudes longer than latitudes are accepted; only a shorter array is rejected.
    if (longitudes.size() < n) check_same_length_as_coordinates(longitudes.size(), n, "longitudes");
    check_social_graph(neighbor_starts, neighbors, n_agents);
    check_agent_waiting_time_parameters(p.xmin, p.tau, p.beta);
    const ClockOutlook clock =
        charge_expected_rows(n_agents, p.start_ts, p.end_ts, p.xmin, p.tau, p.beta, WaitDraws::first_rewalked,
                             kTrajectoryRowBytes);
    // A fresh seed is drawn only when the caller gives none.
    const std::uint64_t seed = master_seed ? *master_seed : draw_master_seed();
    check_agent_states_fit(n_agents, n, sizeof(AgentVisitState) + sizeof(Xoshiro256pp) + sizeof(std::int64_t));
    raise_clock_outlook(clock);
    return run_geosim_events(latitudes, longitudes, neighbor_starts, neighbors, p, n_agents, seed, starting_locs);
}

SimulatedTrajectories run_geosim_events(std::span<const double> latitudes, std::span<const double> longitudes,
                                        std::span<const std::uint64_t> neighbor_starts,
                                        std::span<const std::uint64_t> neighbors, const GeoSimParameters& p,
                                        std::uint64_t n_agents, std::uint64_t seed,
                                        std::optional<std::span<const std::uint64_t>> starting_locs) {
    const std::uint64_t n = latitudes.size();
    // rate and exponent are the parameters of the waiting-time sampler: 1/tau and 1 + beta.
    const double rate = 1.0 / p.tau, exponent = 1.0 + p.beta;
    std::vector<AgentVisitState> states;
    states.reserve(n_agents);
    std::vector<Xoshiro256pp> generators;
    generators.reserve(n_agents);
    using Event = std::pair<std::int64_t, std::uint64_t>;
    // Earliest time first; among equal times the larger agent index.
    const auto later = [](const Event& a, const Event& b) {
        // The priority queue puts last the element for which this returns true, so the earliest
        // time pops first; on ties a smaller index counts as later, so the larger agent index pops
        // first.
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    };
    std::priority_queue<Event, std::vector<Event>, decltype(later)> queue(later);
    std::vector<std::int64_t> first_events(n_agents);
    for (std::uint64_t i = 0; i < n_agents; ++i) {
        const AgentSeeds seeds = derive_agent_seed(seed, i);
        // Given start places past the last place are clamped to n - 1; agents beyond the list's
        // length get a seeded default.
        const std::uint64_t start = starting_locs && i < starting_locs->size()
                                        ? std::min((*starting_locs)[i], n - 1)
                                        : agent_start_location(std::nullopt, i, n, seeds.start_location);
        states.push_back(new_agent_visit_state(n, p.start_ts));
        states.back().current_location = start;
        states.back().start_location = start;
        states.back().record_visit(start);
        // The first wait comes from a throwaway generator on the agent seed, and the stored
        // generator restarts that same stream.
        Xoshiro256pp first(seeds.agent);
        first_events[i] = clamp_time(static_cast<__int128>(p.start_ts) +
                                     wait_seconds(sample_waiting_time_hours(first, p.xmin, rate, exponent)));
        // The event stream starts again from the agent seed.
        generators.emplace_back(seeds.agent);
    }
    SimulatedTrajectories out;
    // All start rows come before any move row.
    for (std::uint64_t i = 0; i < n_agents; ++i) append_row(out, i, states[i].start_location, p.start_ts, latitudes, longitudes);
    for (std::uint64_t i = 0; i < n_agents; ++i) queue.emplace(first_events[i], i);

    // Indexed like neighbors. next_refresh starts at start_ts, so every edge's similarity is
    // computed at its first use.
    std::vector<double> similarity(neighbors.size(), 0.0);
    std::vector<std::int64_t> next_refresh(neighbors.size(), p.start_ts);
    ChoiceScratch scratch = new_choice_scratch();
    std::vector<PendingMove> pending, due;
    std::size_t pending_head = 0;
    // Counts consecutive zero-second waits per agent, to detect a clock that never advances.
    std::vector<std::uint64_t> moves_without_advance(n_agents, 0);
    while (!queue.empty()) {
        const auto [t, a] = queue.top();
        // The first event at or after end_ts ends the loop; later events are never popped.
        if (t >= p.end_ts) break;
        queue.pop();
        // Commits moves at or before t minus the window. Example: with a window of 600 and t =
        // 1000, moves stamped up to 400 become visible.
        commit_pending_events(pending, pending_head, due, states, clamp_time(static_cast<__int128>(t) - p.indipendency_window_s),
                              latitudes, longitudes, out);
        const AgentVisitState& agent = states[a];
        Xoshiro256pp& g = generators[a];
        const std::uint64_t begin = neighbor_starts[a];
        const auto range = neighbour_range(neighbor_starts, neighbors, a);
        // An empty range uses offset 0 because begin may lie past the arrays when the range is
        // decreasing.
        const SocialEdges edges{range, std::span<double>(similarity).subspan(range.empty() ? 0 : begin, range.size()),
                                std::span<std::int64_t>(next_refresh).subspan(range.empty() ? 0 : begin, range.size())};
        const std::uint64_t next = choose_next_location(
            agent, g, p.rho, p.gamma, p.alpha,
            [&](SocialChoiceMode mode) {
                return social_choice_location(agent, edges, states, mode, t, p.dt_update_mob_sim_s, g, scratch);
            },
            [&] { return uniform_unvisited_location(g, agent, scratch.candidates); }, scratch);
        pending.push_back({a, next, t});
        const std::int64_t seconds = wait_seconds(sample_waiting_time_hours(g, p.xmin, rate, exponent));
        // A nonzero wait resets the counter; reaching kMaxMovesWithoutAdvance zero waits in a row
        // throws.
        if (seconds != 0) {
            moves_without_advance[a] = 0;
        } else if (++moves_without_advance[a] == kMaxMovesWithoutAdvance) {
            throw InvalidInput(kClockStuckMessage);
        }
        const std::int64_t next_event = clamp_time(static_cast<__int128>(t) + seconds);
        if (next_event < p.end_ts) queue.emplace(next_event, a);
    }
    // Every pending move is stamped before end_ts, so this final commit flushes them all.
    commit_pending_events(pending, pending_head, due, states, p.end_ts, latitudes, longitudes, out);
    return out;
}

}  // namespace korvane::models
