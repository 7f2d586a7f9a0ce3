// model_geosim_simulate_agents and model_sts_epr_simulate_agents with their
// Arrow forms: one body per simulator over the two column front-ends. Both hold
// the interpreter lock; GeoSim runs on the calling thread, STS-EPR's windows on
// the pool.
#include "models/geosim.hpp"

#include <optional>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "models/simulator_columns.hpp"
#include "models/sts_epr.hpp"

namespace korvane::py {

namespace {

using U64s = std::vector<std::uint64_t>;

std::optional<std::span<const std::uint64_t>> as_span(const std::optional<U64s>& values) {
    if (!values) return std::nullopt;
    return std::span<const std::uint64_t>(*values);
}

// An index column read as unsigned (negative values 0), after its type and layout checks.
template <class Columns, class Column>
U64s clamped(Column& column, const char* name) {
    return models::clamp_to_non_negative_u64(Columns::values(column, name));
}

template <class Columns, class Column>
std::optional<U64s> clamped_optional(std::optional<Column>& column, const char* name) {
    if (!column) return std::nullopt;
    return clamped<Columns>(*column, name);
}

template <class Columns>
PyObject* simulate_geosim_agents_body(const Arguments& args) {
    auto lat = args.get(0, Columns::template take<double>);
    auto lng = args.get(1, Columns::template take<double>);
    auto starts = args.get(2, Columns::template take<std::int64_t>);
    auto neighbors = args.get(3, Columns::template take<std::int64_t>);
    models::GeoSimParameters p{};
    p.rho = args.get(4, to_f64);
    p.gamma = args.get(5, to_f64);
    p.alpha = args.get(6, to_f64);
    p.beta = args.get(7, to_f64);
    p.tau = args.get(8, to_f64);
    p.xmin = args.get(9, to_f64);
    p.start_ts = args.get(10, to_i64);
    p.end_ts = args.get(11, to_i64);
    p.indipendency_window_s = args.get(12, to_i64);
    p.dt_update_mob_sim_s = args.get(13, to_i64);
    const std::uint64_t n_agents = args.get(14, to_u64);
    const auto master_seed = args.get_or(15, std::optional<std::uint64_t>(), to_u64);
    auto starting = take_optional_column<Columns, std::int64_t>(args, 16);

    const auto lat_v = Columns::values(lat, "latitudes");
    const auto lng_v = Columns::values(lng, "longitudes");
    const U64s starts_u = clamped<Columns>(starts, "neighbor_starts");
    const U64s neighbors_u = clamped<Columns>(neighbors, "neighbors");
    const auto starting_u = clamped_optional<Columns>(starting, "starting_locs");
    return Columns::trajectories(models::simulate_geosim_agents(lat_v, lng_v, starts_u, neighbors_u, p, n_agents,
                                                                master_seed, as_span(starting_u)));
}

template <class Columns>
PyObject* simulate_sts_epr_agents_body(const Arguments& args) {
    PlaceColumns<Columns> places(args);
    auto distances = args.get(3, Columns::template take<double>);
    auto starts = args.get(4, Columns::template take<std::int64_t>);
    auto neighbors = args.get(5, Columns::template take<std::int64_t>);
    auto diary_ts = args.get(6, Columns::template take<std::int64_t>);
    auto diary_locs = args.get(7, Columns::template take<std::int32_t>);
    auto diary_starts = args.get(8, Columns::template take<std::int64_t>);
    auto diary_ends = args.get(9, Columns::template take<std::int64_t>);
    models::StsEprParameters p{};
    p.rho = args.get(10, to_f64);
    p.gamma = args.get(11, to_f64);
    p.alpha = args.get(12, to_f64);
    p.start_ts = args.get(13, to_i64);
    p.end_ts = args.get(14, to_i64);
    p.indipendency_window_s = args.get(15, to_i64);
    p.dt_update_mob_sim_s = args.get(16, to_i64);
    const std::uint64_t n_agents = args.get(17, to_u64);
    const auto master_seed = args.get_or(18, std::optional<std::uint64_t>(), to_u64);
    auto starting = take_optional_column<Columns, std::int64_t>(args, 19);
    p.starting_locs_mode_relevance = args.get_or(20, false, to_bool);

    const auto v = places.values();
    const auto distances_v = Columns::values(distances, "distances");
    const U64s starts_u = clamped<Columns>(starts, "neighbor_starts");
    const U64s neighbors_u = clamped<Columns>(neighbors, "neighbors");
    const auto diary_ts_v = Columns::values(diary_ts, "diary_timestamps");
    const auto diary_locs_v = Columns::values(diary_locs, "diary_abs_locs");
    const U64s diary_starts_u = clamped<Columns>(diary_starts, "diary_starts");
    const U64s diary_ends_u = clamped<Columns>(diary_ends, "diary_ends");
    const auto starting_u = clamped_optional<Columns>(starting, "starting_locs");

    const models::DiaryRanges diaries{diary_ts_v, diary_locs_v, diary_starts_u, diary_ends_u};
    auto trajectories = compute_with_lock([&] {
        return models::simulate_sts_epr_agents(v.latitudes, v.longitudes, v.relevances, distances_v, starts_u,
                                               neighbors_u, diaries, p, n_agents, master_seed, as_span(starting_u));
    });
    return Columns::trajectories(std::move(trajectories));
}

constexpr const char* kGeoSimParams =
    "(latitudes, longitudes, neighbor_starts, neighbors, rho, gamma, alpha, beta, tau, xmin, start_ts, end_ts, "
    "indipendency_window_s, dt_update_mob_sim_s, n_agents, master_seed=None, starting_locs=None)";
constexpr const char* kStsEprParams =
    "(latitudes, longitudes, relevances, distances, neighbor_starts, neighbors, diary_timestamps, diary_abs_locs, "
    "diary_starts, diary_ends, rho, gamma, alpha, start_ts, end_ts, indipendency_window_s, dt_update_mob_sim_s, "
    "n_agents, master_seed=None, starting_locs=None, starting_locs_mode_relevance=False)";

}  // namespace

// GeoSim agents over n >= 2 places linked by a friendship graph (neighbor_starts, neighbors as
// model_social_graph_edges_to_csr gives them, int64). Every agent waits truncated power-law times (xmin hours,
// exponent 1 + beta, cut-off tau hours); at each event it explores with probability rho * S ** -gamma or
// returns, copying with probability alpha first a friend picked by mobility similarity (recomputed every
// dt_update_mob_sim_s seconds), else choosing alone (a uniform unvisited place, or a visited one by its
// visits). A move becomes visible only indipendency_window_s seconds after it. Returns NumPy arrays (agent ids
// from 1, latitudes, longitudes, times): start rows, then moves in (time, agent) order as they become visible.
KORVANE_FUNCTION(model_geosim_simulate_agents, "model_geosim_simulate_agents", kGeoSimParams, "",
                 simulate_geosim_agents_body<NumpyColumns>);

// model_geosim_simulate_agents over Arrow columns (Float64 places, Int64 graph and starts), returning Arrow
// arrays.
KORVANE_FUNCTION(model_geosim_simulate_agents_arrow, "model_geosim_simulate_agents_arrow", kGeoSimParams, "",
                 simulate_geosim_agents_body<ArrowColumns>);

// STS-EPR agents over n >= 3 places following diaries (as model_ditras_simulate_agents takes them) and a
// friendship graph: abstract location 0 returns the agent to its start, any other entry is decided as in
// GeoSim, exploring by relevance x relevance x distance ** -2 (great-circle through cached gravity rows, or
// the flat n x n `distances`, floored at 0.001). Agents decide in windows of indipendency_window_s seconds on
// the states of the window's start, in parallel; reproducible from master_seed for any number of threads.
// Starts not given are drawn uniformly or, with starting_locs_mode_relevance, by relevance. Returns NumPy
// arrays (agent ids from 1, latitudes, longitudes, times): start rows, then each window's moves in (time,
// agent) order.
KORVANE_FUNCTION(model_sts_epr_simulate_agents, "model_sts_epr_simulate_agents", kStsEprParams, "",
                 simulate_sts_epr_agents_body<NumpyColumns>);

// model_sts_epr_simulate_agents over Arrow columns, returning Arrow arrays.
KORVANE_FUNCTION(model_sts_epr_simulate_agents_arrow, "model_sts_epr_simulate_agents_arrow", kStsEprParams, "",
                 simulate_sts_epr_agents_body<ArrowColumns>);

}  // namespace korvane::py
