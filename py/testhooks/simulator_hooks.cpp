// Hooks of korvane._testhooks that expose what the agent simulators charge
// before their agents move, and how their runs end when no error is raised
// before they start, so that the tests can hold the one against the other.
#include <string>
#include <string_view>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "models/epr.hpp"
#include "models/expected_rows.hpp"
#include "models/geosim.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

const char* outlook_name(models::ClockOutlook outlook) {
    switch (outlook) {
        case models::ClockOutlook::advances: return "advances";
        case models::ClockOutlook::stalls: return "stalls";
        case models::ClockOutlook::sampler_gives_up: return "gives up";
    }
    return "";
}

// The figures of whole_second_waits, in the order of its fields.
PyObject* whole_second_waits_body(const Arguments& args) {
    const double xmin = args.get(0, to_f64), rate = args.get(1, to_f64), exponent = args.get(2, to_f64);
    const double horizon_s = args.get(3, to_f64);
    const models::WholeSecondWaits w = models::whole_second_waits(xmin, rate, exponent, horizon_s);
    return f64_list(std::vector<double>{w.mean_step_s, w.mean_square_step_s2, w.step_probability,
                                        w.horizon_probability, w.least_acceptance, w.most_acceptance,
                                        w.longest_step_s});
}

// The rows per agent a simulator charges, and its outlook ("advances",
// "stalls" or "gives up"): GeoSim's where first_rewalked is true, EPR's otherwise.
PyObject* expected_rows_body(const Arguments& args) {
    const std::uint64_t n_agents = args.get(0, to_u64);
    const std::int64_t start_ts = args.get(1, to_i64), end_ts = args.get(2, to_i64);
    const double xmin = args.get(3, to_f64), tau = args.get(4, to_f64), beta = args.get(5, to_f64);
    const auto draws = args.get(6, to_bool) ? models::WaitDraws::first_rewalked : models::WaitDraws::sequential;
    const models::ExpectedRows rows = models::expected_rows(n_agents, start_ts, end_ts, xmin, tau, beta, draws);
    return tuple_of({Ref::steal(from_f64(rows.rows_per_agent)),
                     Ref::steal(checked(PyUnicode_FromString(outlook_name(rows.outlook))))});
}

// The runs of tests/models/test_simulator_horizons.py: three places, seed 1,
// and for GeoSim a ring of agents (each one's neighbours the one before it
// and the one after it).
constexpr double kLatitudes[] = {45.0, 45.1, 45.2};
constexpr double kLongitudes[] = {7.0, 7.1, 7.2};

struct Ending {
    const char* kind;  // "rows", "stalls" or "gives up"
    std::uint64_t rows;
};

Ending epr_ending(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin, double tau,
                  double beta) {
    const std::vector<double> relevances{1.0, 1.0, 1.0};
    const models::GravityModel model =
        models::build_gravity_model(kLatitudes, kLongitudes, relevances, "power_law", -2.0, 1.0, 1.0);
    const models::EprRun run{model,    3,      0.6, 0.21, 1.0 + beta, 1.0 / tau, xmin, start_ts, end_ts, 1,
                             std::nullopt, models::epr_capacity_hint(start_ts, end_ts, xmin)};
    models::AgentVisitState visits = models::new_agent_visit_state(3, start_ts);
    std::uint64_t rows = 0;
    for (std::uint64_t i = 0; i < n_agents; ++i) rows += models::simulate_epr_agent(run, visits, i).size();
    return {"rows", rows};
}

Ending geosim_ending(std::uint64_t n_agents, std::int64_t start_ts, std::int64_t end_ts, double xmin, double tau,
                     double beta) {
    std::vector<std::uint64_t> starts, neighbors;
    for (std::uint64_t a = 0; a <= n_agents; ++a) starts.push_back(2 * a);
    for (std::uint64_t a = 0; a < n_agents; ++a) {
        neighbors.push_back((a + n_agents - 1) % n_agents);
        neighbors.push_back((a + 1) % n_agents);
    }
    const models::GeoSimParameters p{0.6, 0.21, 0.5, beta, tau, xmin, start_ts, end_ts, 3'600, 6 * 3'600};
    return {"rows",
            models::run_geosim_events(kLatitudes, kLongitudes, starts, neighbors, p, n_agents, 1, std::nullopt).size()};
}

// How a run of "epr" or "geosim" ends where no error is raised before its
// agents move (no memory is charged either): ("rows", rows), ("stalls", None)
// or ("gives up", None). EPR's agents run one after another.
PyObject* simulated_ending_body(const Arguments& args) {
    const std::string simulator = args.get(0, to_string);
    const std::uint64_t n_agents = args.get(1, to_u64);
    const std::int64_t start_ts = args.get(2, to_i64), end_ts = args.get(3, to_i64);
    const double xmin = args.get(4, to_f64), tau = args.get(5, to_f64), beta = args.get(6, to_f64);
    if (simulator != "epr" && simulator != "geosim") raise_value_error("unknown simulator");
    models::check_agent_waiting_time_parameters(xmin, tau, beta);
    if (n_agents == 0) raise_value_error("n_agents must be positive");
    const Ending ending = compute_without_lock([&]() -> Ending {
        try {
            return simulator == "epr" ? epr_ending(n_agents, start_ts, end_ts, xmin, tau, beta)
                                      : geosim_ending(n_agents, start_ts, end_ts, xmin, tau, beta);
        } catch (const InvalidInput& e) {
            return {std::string_view(e.what()) == models::kClockStuckMessage ? "stalls" : "gives up", 0};
        }
    });
    const bool has_rows = std::string_view(ending.kind) == "rows";
    return tuple_of({Ref::steal(checked(PyUnicode_FromString(ending.kind))),
                     has_rows ? Ref::steal(from_u64(ending.rows)) : Ref::borrow(Py_None)});
}

}  // namespace

KORVANE_FUNCTION(whole_second_waits, "whole_second_waits", "(xmin, rate, exponent, horizon_s)", "",
                 whole_second_waits_body);
KORVANE_FUNCTION(expected_rows, "expected_rows", "(n_agents, start_ts, end_ts, xmin, tau, beta, first_rewalked)", "",
                 expected_rows_body);
KORVANE_FUNCTION(simulated_ending, "simulated_ending", "(simulator, n_agents, start_ts, end_ts, xmin, tau, beta)", "",
                 simulated_ending_body);

}  // namespace korvane::py
