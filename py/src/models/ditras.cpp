// model_ditras_simulate_agents and model_ditras_simulate_agents_arrow: one body
// over the two column front-ends.
#include "models/ditras.hpp"

#include <optional>
#include <string>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "models/simulator_columns.hpp"

namespace korvane::py {

namespace {

// Holds the interpreter lock throughout; the agents run on the pool meanwhile.
template <class Columns>
PyObject* simulate_ditras_agents_body(const Arguments& args) {
    PlaceColumns<Columns> places(args);
    auto diary_ts = args.get(3, Columns::template take<std::int64_t>);
    auto diary_locs = args.get(4, Columns::template take<std::int32_t>);
    auto diary_starts = args.get(5, Columns::template take<std::int64_t>);
    auto diary_ends = args.get(6, Columns::template take<std::int64_t>);
    const std::string deterrence_type = args.get(7, to_string);
    models::DitrasParameters p{};
    p.deterrence_type = deterrence_type;
    p.deterrence_arg = args.get(8, to_f64);
    p.origin_exp = args.get(9, to_f64);
    p.destination_exp = args.get(10, to_f64);
    p.rho = args.get(11, to_f64);
    p.gamma = args.get(12, to_f64);
    p.start_ts = args.get(13, to_i64);
    p.end_ts = args.get(14, to_i64);
    const std::uint64_t n_agents = args.get(15, to_u64);
    const auto master_seed = args.get_or(16, std::optional<std::uint64_t>(), to_u64);
    auto starting = take_optional_column<Columns, std::int64_t>(args, 17);

    const auto v = places.values();
    const auto diary_ts_v = Columns::values(diary_ts, "diary_timestamps");
    const auto diary_locs_v = Columns::values(diary_locs, "diary_abs_locs");
    const auto diary_starts_v = Columns::values(diary_starts, "diary_starts");
    const auto diary_ends_v = Columns::values(diary_ends, "diary_ends");
    const auto starting_v = optional_values<Columns>(starting, "starting_locs");

    auto trajectories = compute_with_lock([&] {
        const std::vector<std::uint64_t> starts = models::clamp_to_non_negative_u64(diary_starts_v);
        const std::vector<std::uint64_t> ends = models::clamp_to_non_negative_u64(diary_ends_v);
        std::optional<std::vector<std::uint64_t>> starting_u;
        if (starting_v) starting_u = models::clamp_to_non_negative_u64(*starting_v);
        const models::DiaryRanges diaries{diary_ts_v, diary_locs_v, starts, ends};
        return models::simulate_ditras_agents(v.latitudes, v.longitudes, v.relevances, diaries, p, n_agents, master_seed,
                                              starting_u ? std::optional<std::span<const std::uint64_t>>(*starting_u)
                                                         : std::nullopt);
    });
    return Columns::trajectories(std::move(trajectories));
}

constexpr const char* kDitrasParams =
    "(latitudes, longitudes, relevances, diary_timestamps, diary_abs_locs, diary_starts, diary_ends, "
    "deterrence_type, deterrence_arg, origin_exp, destination_exp, rho, gamma, start_ts, end_ts, n_agents, "
    "master_seed=None, starting_locs=None)";

}  // namespace

// DITRAS agents over n locations following diaries (the arrays of markov_diary_batch_generate, its two index
// lists as int64 arrays; agent i follows entries diary_starts[i]:diary_ends[i]). Each agent starts at
// starting_locs[i] (clamped into the locations) or a seeded random location with a row at start_ts; every
// later entry of its range before end_ts gives a row at the entry's time: abstract location 0 at the start
// location, any other value at a location chosen by exploration (an unvisited location from the gravity model
// seen from where the agent is; deterrence_type, deterrence_arg, origin_exp, destination_exp as in
// model_gravity_od_row_numpy), tried first with probability rho * S ** -gamma (S: distinct locations visited),
// or preferential return to a visited location other than the start, in proportion to its visits. Reproducible
// from master_seed for any number of threads. Returns NumPy arrays (agent ids from 1, latitudes, longitudes,
// times), grouped by agent, in diary order.
KORVANE_FUNCTION(model_ditras_simulate_agents, "model_ditras_simulate_agents", kDitrasParams, "",
                 simulate_ditras_agents_body<NumpyColumns>);

// model_ditras_simulate_agents over Arrow columns (Float64 locations, Int64 timestamps, Int32 abstract
// locations, Int64 index arrays), returning Arrow arrays (Int64 agent ids, Float64 latitudes, Float64
// longitudes, Int64 times).
KORVANE_FUNCTION(model_ditras_simulate_agents_arrow, "model_ditras_simulate_agents_arrow", kDitrasParams, "",
                 simulate_ditras_agents_body<ArrowColumns>);

}  // namespace korvane::py
