/*
 * Runs the STS-EPR agent simulation window by window. simulate_sts_epr_agents validates the
 * inputs, gives each agent a visit state and an AgentRecord, and writes one start row per agent;
 * the record holds the agent's own generator, social edges and diary cursor. In each window,
 * advance_window runs for every agent in parallel, reading only the shared visit states as they
 * stood at the window start and appending its decisions to that agent's record; individual_explore
 * supplies exploration targets. Only after every task finishes are the window's events merged,
 * sorted by (time, agent) and applied to the states and the output, so the next window sees them.
 */
#include "models/sts_epr.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {

namespace {

// One agent's private working state; touched by one task per window.
struct AgentRecord {
    ChoiceScratch scratch;
    ExplorationCandidates explore;
    std::vector<std::pair<std::uint64_t, std::int64_t>> events;  // (location, time) of this window
    std::vector<std::uint64_t> neighbours;
    std::vector<double> similarity;
    std::vector<std::int64_t> next_refresh_ts;
    // Replaced per agent with a stream derived from the master seed and the agent's index, so an
    // agent's draws do not depend on which thread runs it.
    Xoshiro256pp generator{0};
    std::uint64_t diary_start = 0, diary_end = 0;
    // Offset of the next unread diary entry from diary_start. It starts at 1 because the first
    // entry is never read; the agent's start row at start_ts stands in its place.
    std::uint64_t cursor = 1;
};

// Read-only inputs shared by every agent task of one run.
struct StsEprRun {
    std::span<const double> relevances;
    std::span<const double> distances;
    const GravityModel* model;  // none with a distance matrix
    const DiaryRanges& diaries;
    const StsEprParameters& p;
    std::uint64_t n;
};

// An unvisited place other than the agent's current and start place, weighted
// by relevance x relevance x distance^-2 from the current place.
std::optional<std::uint64_t> individual_explore(const StsEprRun& run, const AgentVisitState& agent,
                                                AgentRecord& record) {
    Xoshiro256pp& g = record.generator;
    const std::uint64_t current = agent.current_location;
    const auto eligible = [&](std::uint64_t j) {
        return agent.visit_counts[j] == 0 && j != current && j != agent.start_location;
    };
    // With no distance matrix, candidates and weights come from the cached gravity row of the
    // current place, filtered by the same eligibility test.
    if (run.model != nullptr) {
        const CdfRow row = origin_cdf_row(*run.model, current);
        return explore_eligible_location(
            g, *row, eligible,
            [](Xoshiro256pp& gen, const ExplorationCandidates& c) {
                return pick_from_cumulative(gen, c.locations, c.cumulative);
            },
            record.explore);
    }
    // Otherwise the cumulative weights are built over the matrix row of the current place, reusing
    // the record's vectors between decisions.
    auto& c = record.explore;
    c.locations.clear();
    c.cumulative.clear();
    const std::span<const double> row = run.distances.subspan(current * run.n, run.n);
    double running = 0.0;
    bool weighted = false;
    for (std::uint64_t j = 0; j < run.n; ++j) {
        if (!eligible(j)) continue;
        // Distances are floored at 0.001 so that zero or tiny distances still give a finite
        // weight: 0.0005 becomes 0.001, a factor of 1e6.
        const double d = row[j] > 0.001 ? row[j] : 0.001;  // NaN too
        const double w = run.relevances[current] * ((1.0 / (d * d)) * run.relevances[j]);
        weighted = weighted || w > 0.0;
        running += w;
        c.locations.push_back(j);
        c.cumulative.push_back(running);
    }
    // Nothing is eligible when every place is visited or is the current or start place.
    if (c.locations.empty()) return std::nullopt;
    // When every eligible weight is zero, for instance because the current place has relevance 0,
    // the cumulative sums cannot pick one, so an eligible place is drawn uniformly.
    if (!weighted) return c.locations[uniform_index_below(g, c.locations.size())];
    return pick_from_cumulative(g, c.locations, c.cumulative);
}

// Agent i's diary entries before t1, decided on the states of the window start.
void advance_window(const StsEprRun& run, std::span<const AgentVisitState> states, AgentRecord& record,
                    std::uint64_t i, std::int64_t t1) {
    const AgentVisitState& agent = states[i];
    // Views over this agent's own edge vectors, which only this agent's task touches within a
    // window.
    const SocialEdges edges{record.neighbours, record.similarity, record.next_refresh_ts};
    // k is recomputed from the cursor on each pass. The loop stops at the diary end or at the
    // first entry at or after t1, leaving that entry for a later window.
    for (std::uint64_t k = record.diary_start + record.cursor; k < record.diary_end; k = record.diary_start + record.cursor) {
        const std::int64_t t = run.diaries.timestamps[k];
        if (t >= t1) break;
        std::uint64_t location = agent.start_location;
        // Abstract location 0 sends the agent back to its start without any draw from its
        // generator.
        if (run.diaries.abstract_locations[k] != 0) {
            location = choose_next_location(
                agent, record.generator, run.p.rho, run.p.gamma, run.p.alpha,
                [&](SocialChoiceMode mode) {
                    return social_choice_location(agent, edges, states, mode, t, run.p.dt_update_mob_sim_s,
                                                  record.generator, record.scratch);
                },
                [&] { return individual_explore(run, agent, record); }, record.scratch);
        }
        // Decisions are buffered, not applied. `agent` still holds the window-start state, so
        // every entry of this agent in the window is decided from the same current place and visit
        // counts.
        record.events.emplace_back(location, t);
        ++record.cursor;
    }
}

// The next diary time of any agent, or nothing when every diary is done.
std::optional<std::int64_t> next_entry_time(std::span<const AgentRecord> records, const DiaryRanges& diaries) {
    std::optional<std::int64_t> next;
    for (const AgentRecord& r : records) {
        const std::uint64_t k = r.diary_start + r.cursor;
        // Finds the minimum over all agents of their next unread timestamp, which the main loop
        // uses to skip windows with no entry.
        if (k < r.diary_end && (!next || diaries.timestamps[k] < *next)) next = diaries.timestamps[k];
    }
    return next;
}

// The relevance-weighted (or uniform) start of an agent without a given one.
std::uint64_t drawn_start(Xoshiro256pp& g, std::span<const double> relevances, bool by_relevance) {
    const std::uint64_t r = relevances.size();
    if (!by_relevance) return uniform_index_below(g, r);
    double total = 0.0;
    for (const double v : relevances) total += v;
    // A non-positive total relevance falls back to a uniform draw.
    if (total <= 0.0) return uniform_index_below(g, r);
    // The target is total times u, and the first j whose running sum exceeds it wins. For example,
    // relevances {1, 3} with u = 0.5 give a target of 2; the running sums are 1 and then 4, so
    // index 1 is chosen.
    const double target = total * uniform_unit_f64(g);
    double running = 0.0;
    for (std::uint64_t j = 0; j < r; ++j) {
        running += relevances[j];
        if (running > target) return j;
    }
    // Reached only when rounding keeps every running sum at or below the target.
    return r - 1;
}

}  // namespace

SimulatedTrajectories simulate_sts_epr_agents(std::span<const double> latitudes, std::span<const double> longitudes,
                                              std::span<const double> relevances, std::span<const double> distances,
                                              std::span<const std::uint64_t> neighbor_starts,
                                              std::span<const std::uint64_t> neighbors, const DiaryRanges& diaries,
                                              const StsEprParameters& p, std::uint64_t n_agents,
                                              std::optional<std::uint64_t> master_seed,
                                              std::optional<std::span<const std::uint64_t>> starting_locs) {
    const std::uint64_t n = latitudes.size();
    if (n < 3) throw InvalidInput("need at least 3 locations");
    // n*n is computed in 128 bits so that a huge place count cannot wrap around and pass the
    // length check.
    const unsigned __int128 cells = static_cast<unsigned __int128>(n) * n;
    if (!distances.empty() && distances.size() != cells)
        throw InvalidInput(fmt::format("distances must be empty or have length n_locations*n_locations={}, got {}",
                                       cells, distances.size()));
    check_neighbor_starts_length(neighbor_starts.size(), n_agents);
    if (p.indipendency_window_s < 1) throw InvalidInput("indipendency_window_s must be at least 1");
    check_same_length_as_coordinates(longitudes.size(), n, "longitudes");
    check_same_length_as_coordinates(relevances.size(), n, "relevances");
    check_social_graph(neighbor_starts, neighbors, n_agents);
    // Agents past the end of the diary range columns get the empty range (0, 0) and never move.
    const auto range_of = [&](std::uint64_t i) {
        return std::pair{i < diaries.starts.size() ? diaries.starts[i] : 0, i < diaries.ends.size() ? diaries.ends[i] : 0};
    };
    for (std::uint64_t i = 0; i < n_agents; ++i) {
        const auto [begin, end] = range_of(i);
        if (end <= begin || end - begin < 2) continue;  // no entry after the first is read
        if (end > diaries.timestamps.size())
            throw InvalidInput("diary ranges must be ordered and within diary_timestamps");
        if (end > diaries.abstract_locations.size()) throw InvalidInput("diary ranges must be within diary_abs_locs");
    }
    const std::uint64_t seed = master_seed ? *master_seed : draw_master_seed();
    // Exploration over great-circle distances when no matrix is given: d^-2 x relevance x relevance.
    std::unique_ptr<const GravityModel> model;
    if (distances.empty())
        model.reset(new GravityModel(build_gravity_model(latitudes, longitudes, relevances, "power_law", -2.0, 1.0, 1.0)));
    const StsEprRun run{relevances, distances, model.get(), diaries, p, n};

    // The size check comes before any allocation sized by n_agents.
    check_agent_states_fit(n_agents, n, sizeof(AgentVisitState) + sizeof(AgentRecord));
    std::vector<AgentVisitState> states;
    states.reserve(n_agents);
    std::vector<AgentRecord> records(n_agents);
    SimulatedTrajectories out;
    for (std::uint64_t i = 0; i < n_agents; ++i) {
        AgentRecord& r = records[i];
        r.scratch = new_choice_scratch();
        r.events.reserve(32);
        const auto range = neighbour_range(neighbor_starts, neighbors, i);
        r.neighbours.assign(range.begin(), range.end());
        r.similarity.assign(range.size(), 0.0);
        r.next_refresh_ts.assign(range.size(), p.start_ts);
        // Each agent's stream derives from the master seed and its index, so results do not depend
        // on thread count or scheduling.
        r.generator = Xoshiro256pp(derive_agent_seed(seed, i).agent);
        std::tie(r.diary_start, r.diary_end) = range_of(i);
        // A given start is clamped to the last place. Agents beyond the end of starting_locs draw
        // their start instead, which uses their own generator before the first window.
        const std::uint64_t start = starting_locs && i < starting_locs->size()
                                        ? std::min((*starting_locs)[i], n - 1)
                                        : drawn_start(r.generator, relevances, p.starting_locs_mode_relevance);
        states.push_back(new_agent_visit_state(n, p.start_ts));
        states.back().current_location = states.back().start_location = start;
        states.back().record_visit(start);
    }
    const auto append_row = [&](std::uint64_t agent, std::uint64_t location, std::int64_t t) {
        // Agent ids in the output are 1-based.
        out.agent_ids.push_back(static_cast<std::int64_t>(agent + 1));
        out.latitudes.push_back(latitudes[location]);
        out.longitudes.push_back(longitudes[location]);
        out.arrival_ts.push_back(t);
    };
    for (std::uint64_t i = 0; i < n_agents; ++i) append_row(i, states[i].start_location, p.start_ts);

    struct Event {
        std::int64_t time;
        std::uint64_t agent;
        std::uint64_t location;
    };
    std::vector<Event> events;
    std::int64_t t0 = p.start_ts;
    while (t0 < p.end_ts) {
        // Windows in which no diary entry falls change nothing: skip to the
        // window that holds the next entry, on the same window boundaries.
        const auto next = next_entry_time(records, diaries);
        if (!next || *next >= p.end_ts) break;
        // t0 advances by whole windows to the one holding the next entry. For example, t0 = 0, a
        // window of 600 and next = 1500 give t0 = 1200. An entry earlier than t0 leaves t0 as it
        // is and is read in this window.
        if (*next >= t0) t0 = clamp_time(static_cast<__int128>(t0) + (static_cast<__int128>(*next) - t0) /
                                                                      p.indipendency_window_s * p.indipendency_window_s);
        // The window ends one window length later, clamped to end_ts, so entries at or after
        // end_ts are never read.
        const std::int64_t t1 = std::min(p.end_ts, clamp_time(static_cast<__int128>(t0) + p.indipendency_window_s));
        // Each task writes only its own agent's record and only reads the shared states, which are
        // not written until the loop after this one.
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n_agents), [&](const tbb::blocked_range<std::uint64_t>& r) {
            for (std::uint64_t i = r.begin(); i != r.end(); ++i) advance_window(run, states, records[i], i, t1);
        });
        events.clear();
        for (std::uint64_t i = 0; i < n_agents; ++i) {
            for (const auto& [location, t] : records[i].events) events.push_back({t, i, location});
            records[i].events.clear();
        }
        // The sort is stable: an agent's events share its index and were gathered in decision
        // order, so events at equal times keep that order.
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return a.time != b.time ? a.time < b.time : a.agent < b.agent;
        });
        // Applying the events in this order makes each agent's latest move set its current place
        // for the next window.
        for (const Event& e : events) {
            states[e.agent].record_visit(e.location);
            states[e.agent].current_location = e.location;
            append_row(e.agent, e.location, e.time);
        }
        t0 = t1;
    }
    return out;
}

}  // namespace korvane::models
