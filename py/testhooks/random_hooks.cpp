// Hooks of korvane._testhooks that expose the generator and the agent primitives,
// so that the tests can hold them against their Python transcription.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "models/shared.hpp"
#include "utils/random.hpp"

namespace korvane::py {

namespace {

// `count` draws of one kind ("u64", "unit", "unit53" or "index" below `bound`)
// from a generator seeded with `seed`, then the generator's next output.
PyObject* random_draws_body(const Arguments& args) {
    // The seed fully sets the generator, so the same arguments always give the same draws.
    Xoshiro256pp g(args.get(0, to_u64));
    const std::string kind = args.get(1, to_string);
    const std::uint64_t count = args.get(2, to_u64);
    // bound defaults to 0 and is read only by the "index" kind.
    const std::uint64_t bound = args.get_or<std::uint64_t>(3, 0, to_u64);
    std::vector<double> reals;
    std::vector<std::uint64_t> integers;
    // kind is checked inside the loop. With count 0 an unknown kind is never rejected, and the
    // result is an empty integer list.
    for (std::uint64_t k = 0; k < count; ++k) {
        if (kind == "u64") integers.push_back(g.next_u64());
        else if (kind == "unit") reals.push_back(uniform_unit_f64(g));
        else if (kind == "unit53") reals.push_back(uniform_unit_f64_53bit(g));
        else if (kind == "index") integers.push_back(uniform_index_below(g, bound));
        else raise_value_error("unknown draw kind");
    }
    // The unit kinds return floats. "u64" and "index" return unsigned integers.
    Ref draws = Ref::steal(kind == "unit" || kind == "unit53" ? f64_list(reals) : u64_list(integers));
    // The extra output after the draws shows how many outputs those draws consumed.
    return tuple_of({std::move(draws), Ref::steal(from_u64(g.next_u64()))});
}

PyObject* random_state_body(const Arguments& args) {
    // Returns the state words of a freshly seeded generator, before any draw.
    const auto state = Xoshiro256pp(args.get(0, to_u64)).state();
    return u64_list(state);
}

// sample_index_from_cdf on a generator seeded with `seed`; returns the index
// and the generator's next output (which shows the draws consumed).
PyObject* sample_index_from_cdf_body(const Arguments& args) {
    Xoshiro256pp g(args.get(0, to_u64));
    // The row is read as a vector of floats, and the sampler is given that vector.
    const std::vector<double> row = args.get(1, [](PyObject* o) { return to_vector(o, to_f64); });
    const std::uint64_t index = models::sample_index_from_cdf(g, row);
    return tuple_of({Ref::steal(from_u64(index)), Ref::steal(from_u64(g.next_u64()))});
}

PyObject* agent_seeds_body(const Arguments& args) {
    // Returns the agent seed and the start-location seed, in that order.
    const auto seeds = models::derive_agent_seed(args.get(0, to_u64), args.get(1, to_u64));
    return tuple_of({Ref::steal(from_u64(seeds.agent)), Ref::steal(from_u64(seeds.start_location))});
}

PyObject* agent_start_location_body(const Arguments& args) {
    std::optional<std::vector<std::int64_t>> starts;
    // None leaves starts empty, so the sampler receives no list of starting locations.
    if (args[0] != Py_None) starts = args.get(0, [](PyObject* o) { return to_vector(o, to_i64); });
    std::optional<std::span<const std::int64_t>> view;
    // The span views the vector in starts, which outlives the call below.
    if (starts) view = std::span<const std::int64_t>(*starts);
    // Arguments 1 to 3 are agent_index, n and seed, in the order of the text signature.
    return from_u64(
        models::agent_start_location(view, args.get(1, to_u64), args.get(2, to_u64), args.get(3, to_u64)));
}

PyObject* waiting_times_hours_body(const Arguments& args) {
    Xoshiro256pp g(args.get(0, to_u64));
    const double xmin = args.get(1, to_f64), rate = args.get(2, to_f64), exponent = args.get(3, to_f64);
    const std::uint64_t count = args.get(4, to_u64);
    std::vector<double> values;
    // All count samples come one after another from the same generator, so each draw depends on
    // the ones before it.
    for (std::uint64_t k = 0; k < count; ++k) values.push_back(models::sample_waiting_time_hours(g, xmin, rate, exponent));
    return f64_list(values);
}

// Takes no arguments and returns whatever draw_master_seed produces.
PyObject* draw_master_seed_body(const Arguments&) { return from_u64(draw_master_seed()); }

}  // namespace

KORVANE_FUNCTION(random_draws, "random_draws", "(seed, kind, count, bound=0)", "", random_draws_body);
KORVANE_FUNCTION(random_state, "random_state", "(seed)", "", random_state_body);
KORVANE_FUNCTION(sample_index_from_cdf, "sample_index_from_cdf", "(seed, row)", "", sample_index_from_cdf_body);
KORVANE_FUNCTION(agent_seeds, "agent_seeds", "(master_seed, agent_index)", "", agent_seeds_body);
KORVANE_FUNCTION(agent_start_location, "agent_start_location", "(starting_locs, agent_index, n, seed)", "",
                 agent_start_location_body);
KORVANE_FUNCTION(waiting_times_hours, "waiting_times_hours", "(seed, xmin, rate, exponent, count)", "",
                 waiting_times_hours_body);
KORVANE_FUNCTION(draw_master_seed, "draw_master_seed", "()", "", draw_master_seed_body);

}  // namespace korvane::py
