// The rows an agent simulator's clock makes before its horizon, charged before
// any agent runs. Waits are drawn in hours, and the clock moves by their whole
// seconds: a wait under a second still makes a row without moving it, so the
// law of the whole seconds decides how many rows a horizon holds, not the
// mean wait.
#pragma once

#include <cstdint>

namespace korvane::models {

// What the whole seconds W = floor(3600 t) of waits t drawn by
// sample_waiting_time_hours(xmin, rate, exponent) do to a clock.
struct WholeSecondWaits {
    // E[W] = sum over k >= 1 of P(3600 t >= k): the clock's mean step.
    double mean_step_s;
    // P(W >= 1): the share of waits that move the clock at all.
    double step_probability;
    // The share of the sampler's attempts it accepts.
    double acceptance;
};

// As averages over a gamma law of the closed forms of exponential waits (the
// power law is a mixture of exponentials), each a sum over a fixed grid in
// log scale: about a hundred terms for the laws in use, a few thousand at the
// edges of the doubles, and never NaN.
// Closed forms where the law is one: an exponent of at most 0 (exponential
// waits), a scale of 0 (every wait xmin), and seconds beyond the doubles
// (every wait passes any horizon: mean_step_s is infinite). Parameters as
// checked by check_waiting_time_parameters, or a rate of 1 / tau for tau
// positive and finite (so the rate may be infinite).
WholeSecondWaits whole_second_waits(double xmin, double rate, double exponent);

// Whether a run's agents may get to their horizon.
enum class ClockOutlook {
    advances,
    // Waits almost never reach a second: every run would end in the
    // kClockStuckMessage error, with a probability of the contrary under 2^-64.
    stalls,
};

// Charges to a MemoryBudget the rows, bytes_per_row each, that n_agents agents
// are expected to make from start_ts to end_ts, and refuses the run with
// MemoryError (SizeOverflow) before any agent moves when they could not fit:
// per agent its start row and one per step of the clock, or the rows it makes
// before it stops with the stuck-clock error or the sampler's, when those are
// fewer. Where every wait is a second or more, the rows of the shortest step
// bound them from above and are charged first, and the law of the waits is
// evaluated only when those would not fit. Returns ClockOutlook::stalls
// where the run would end in the stuck-clock error, having charged only the
// agents' start rows: the caller raises it where its agents would have
// started. Parameters as checked by check_agent_waiting_time_parameters.
[[nodiscard]] ClockOutlook charge_expected_rows(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts,
                                                double xmin, double tau, double beta, std::uint64_t bytes_per_row);

}  // namespace korvane::models
