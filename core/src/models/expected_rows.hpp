// The rows an agent simulator's clock makes before its horizon, charged before
// any agent runs. Waits are drawn in hours, and the clock moves by their whole
// seconds: a wait under a second still makes a row without moving it, so the
// law of the whole seconds decides how many rows a horizon holds, not the
// mean wait.
#pragma once

#include <cstdint>

namespace korvane::models {

// What the whole seconds W = floor(3600 t) of waits t drawn by
// sample_waiting_time_hours(xmin, rate, exponent) do to a clock that stops
// after H seconds, with V = min(W, H). Each figure is a bound in the direction
// that makes a charge larger, and holds for the sampler as it computes in
// doubles: a draw that rounds to xmin is xmin, and accepted; one whose
// t / xmin overflows is rejected; -log(1 - u) reaches only 52 log 2; u1 = 0
// or u2 = 0 comes once in 2^52 draws (u2 = 0 accepts any positive power); and
// the grid of u1 holds one point fewer past a threshold than the law at most.
// For the laws in use each is the law's own value to about 10^-10. Where the
// roundings of a wait decide its whole seconds (scales of a few ulps near a
// second, or powers that accept only waits a few ulps above xmin) they are
// counted on the grid of the sampler's draws (sampler_grid.hpp), within a few
// per cent.
struct WholeSecondWaits {
    // At most E[V]: the clock's mean step.
    double mean_step_s;
    // At least E[V^2].
    double mean_square_step_s2;
    // At least P(W >= 1): the share of waits that move the clock at all.
    double step_probability;
    // At most P(W >= H): the share of waits that pass the horizon at once.
    double horizon_probability;
    // The sampler's acceptance of an attempt lies within these.
    double least_acceptance;
    double most_acceptance;
    // No wait has more whole seconds than this (infinite where they pass the
    // doubles).
    double longest_step_s;
};

// Averages over a gamma law of the closed forms of exponential waits (the
// power law is a mixture of exponentials), each a sum over a fixed grid in
// log scale: about a hundred terms for the laws in use and at most a few
// thousand at the edges of the doubles; never NaN, and bounded by a count of
// terms past which the figures are bounds that err toward more rows. Closed
// forms where the law is one: an exponent of at most 0 (exponential waits), a
// scale of 0 (every wait xmin), seconds beyond the doubles (every wait but
// xmin passes any horizon), and proposals whose t / xmin overflows before
// their longest (incomplete gamma functions). Parameters as checked by
// check_waiting_time_parameters, or a rate of 1 / tau for tau positive and
// finite (so the rate may be infinite); horizon_s at least 1.
WholeSecondWaits whole_second_waits(double xmin, double rate, double exponent, double horizon_s);

// Whether a run's agents may get to their horizon. Where they do not, with a
// probability of the contrary under 2^-64 (or under 2^-20 for a stall that
// would take a second or more to reach), every run ends in one of two errors,
// and the one an agent is likelier to meet first is raised before any agent
// moves.
enum class ClockOutlook {
    advances,
    // Waits almost never reach a second: the run ends in the
    // kClockStuckMessage error.
    stalls,
    // The sampler gives up on a wait (rejected_draws_message).
    sampler_gives_up,
};

// Throws the error a run of that outlook ends in: kClockStuckMessage, or the
// sampler's rejected_draws_message.
void raise_clock_outlook(ClockOutlook outlook);

// How a simulator draws an agent's waits. EPR draws them one after another
// from the agent's stream. GeoSim draws the first from a copy of the stream,
// which the agent's decisions and later waits then read again from its start.
enum class WaitDraws {
    sequential,
    first_rewalked,
};

// The rows, per agent, that agents are expected to make from start_ts to
// end_ts, at least and at most about twice as many: per agent its start row
// and one per step of the clock, or the rows it makes before it stops with
// the stuck-clock error or the sampler's, when those are fewer. Waits drawn
// again from the draws of the first (WaitDraws::first_rewalked) may repeat
// it, or be accepted at pairs of its draws: their rows are counted on their own.
struct ExpectedRows {
    double rows_per_agent;
    ClockOutlook outlook;
};

// Those rows from the law of the waits (the bound of the shortest step
// included), or the start row alone where the run would stall or the sampler
// give up, which the count of agents decides. Parameters as checked by
// check_agent_waiting_time_parameters.
ExpectedRows expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin,
                           double tau, double beta, WaitDraws draws);

// Charges to a MemoryBudget the expected rows of n_agents agents, bytes_per_row
// each, and refuses the run with MemoryError (SizeOverflow) before any agent
// moves when they could not fit. Where every wait is a second or more, the
// rows of the shortest step bound them from above and are charged first: the
// law is evaluated only when those would not fit, or when the sampler may
// fail. Returns ClockOutlook::stalls or ClockOutlook::sampler_gives_up where
// the run would end in that error, having charged only the agents' start
// rows: the caller raises it where its agents would have started.
// Parameters as checked by check_agent_waiting_time_parameters.
[[nodiscard]] ClockOutlook charge_expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts,
                                                double xmin, double tau, double beta, WaitDraws draws,
                                                std::uint64_t bytes_per_row);

}  // namespace korvane::models
