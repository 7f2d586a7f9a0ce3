// model_epr_simulate_agents and model_epr_simulate_agents_arrow: one body over
// the two column front-ends.
#include "models/epr.hpp"

#include <optional>
#include <string>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "models/simulator_columns.hpp"

namespace korvane::py {

namespace {

// Holds the interpreter lock throughout; the agents run on the pool meanwhile.
template <class Columns>
PyObject* simulate_epr_agents_body(const Arguments& args) {
    // Arguments 0 to 2 are the place columns of kEprParams, so the scalar parameters start at
    // index 3.
    PlaceColumns<Columns> places(args);
    // Value-initialized, so any field not assigned below starts at zero.
    models::EprParameters p{};
    p.rho = args.get(3, to_f64);
    p.gamma = args.get(4, to_f64);
    p.beta = args.get(5, to_f64);
    p.tau = args.get(6, to_f64);
    p.xmin = args.get(7, to_f64);
    p.start_ts = args.get(8, to_i64);
    p.end_ts = args.get(9, to_i64);
    // Kept in a named local that lives until the simulation returns.
    const std::string deterrence_type = args.get(10, to_string);
    p.deterrence_type = deterrence_type;
    p.deterrence_arg = args.get(11, to_f64);
    p.origin_exp = args.get(12, to_f64);
    p.destination_exp = args.get(13, to_f64);
    const std::uint64_t n_agents = args.get(14, to_u64);
    // When the argument is omitted, random_state is an empty optional and is passed on to the
    // simulator as is.
    const auto random_state = args.get_or(15, std::optional<std::uint64_t>(), to_u64);
    // The column is optional at slot 16. When it is absent, starting_v below is empty.
    auto starting = take_optional_column<Columns, std::int64_t>(args, 16);

    // These views point into places and starting, which stay alive on this frame through the
    // computation.
    const auto v = places.values();
    const auto starting_v = optional_values<Columns>(starting, "starting_locs");

    // Every argument is read and typed before this call, so a conversion error raises before any
    // agent is simulated.
    auto trajectories = compute_with_lock([&] {
        return models::simulate_epr_agents(v.latitudes, v.longitudes, v.relevances, p, n_agents, random_state,
                                           starting_v);
    });
    // Columns::trajectories turns the result into NumPy or Arrow arrays, depending on which
    // front-end instantiated this body.
    return Columns::trajectories(std::move(trajectories));
}

// The order in this string must match the argument indices read above, so changing one requires
// changing the other.
constexpr const char* kEprParams =
    "(latitudes, longitudes, relevances, rho, gamma, beta, tau, xmin, start_ts, end_ts, deterrence_type, "
    "deterrence_arg, origin_exp, destination_exp, n_agents, random_state=None, starting_locs=None)";

}  // namespace

// The NumPy registration uses NumpyColumns for both input reading and output building.
KORVANE_FUNCTION(model_epr_simulate_agents, "model_epr_simulate_agents", kEprParams,
                 "Exploration and preferential return agents over n locations. Each agent starts at "
                 "starting_locs[i] (clamped into the locations) or a seeded random location, at start_ts, and "
                 "after each stop waits a truncated power-law time (xmin hours, exponent 1 + beta, cut-off tau "
                 "hours); while the clock is before end_ts it explores with probability rho * S ** -gamma (S: "
                 "distinct locations visited), drawing a destination from the gravity model seen from where it "
                 "is (deterrence_type, deterrence_arg, origin_exp, destination_exp as in "
                 "model_gravity_od_row_numpy), and otherwise returns to a visited location in proportion to its "
                 "visits. Reproducible from random_state for any number of threads; agent k does not depend on "
                 "n_agents. Returns NumPy arrays (agent ids from 1, latitudes, longitudes, arrival times in epoch "
                 "seconds), grouped by agent, in time order.",
                 simulate_epr_agents_body<NumpyColumns>);

// This registration shares the parameter string and the body with the NumPy one, so both take the
// same arguments. Only the column front-end differs.
KORVANE_FUNCTION(model_epr_simulate_agents_arrow, "model_epr_simulate_agents_arrow", kEprParams,
                 "model_epr_simulate_agents over Float64 Arrow columns (and an Int64 starting_locs), returning "
                 "Arrow arrays (Int64 agent ids, Float64 latitudes, Float64 longitudes, Int64 arrival times).",
                 simulate_epr_agents_body<ArrowColumns>);

}  // namespace korvane::py
