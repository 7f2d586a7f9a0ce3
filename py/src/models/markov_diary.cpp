// The Markov diary functions: the chain operations on NumPy arrays, the fit
// and the batch generator over the two column front-ends, one diary.
// All hold the interpreter lock; the fit and the batch run on the pool meanwhile.
#include "models/markov_diary.hpp"

#include <optional>
#include <vector>

#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "models/simulator_columns.hpp"
#include "numpy/numpy.hpp"

namespace korvane::py {

namespace {

using numpy::Array;

PyObject* markov_diary_update_chain_body(const Arguments& args) {
    const auto values = args.get(0, Array<std::uint64_t>::take);
    const std::uint64_t shift = args.get(1, to_u64);
    const auto counts = args.get(2, Array<double>::take);
    const std::uint64_t slots_per_day = args.get_or(3, std::uint64_t{24}, to_u64);
    const auto values_v = values.values();
    const auto counts_v = counts.values();
    std::vector<double> updated(counts_v.begin(), counts_v.end());
    models::update_chain_counts(values_v, shift, updated, slots_per_day);
    return numpy::array_from_vector(std::move(updated));
}

template <std::vector<double> (*Rows)(std::span<const double>, std::uint64_t)>
PyObject* chain_rows_body(const Arguments& args) {
    const auto matrix = args.get(0, Array<double>::take);
    const std::uint64_t slots_per_day = args.get_or(1, std::uint64_t{24}, to_u64);
    return numpy::array_from_vector(Rows(matrix.values(), slots_per_day));
}

template <class Columns>
PyObject* markov_diary_fit_body(const Arguments& args) {
    auto uids = args.get(0, Columns::template take<std::int64_t>);
    auto timestamps = args.get(1, Columns::template take<std::int64_t>);
    auto locations = args.get(2, Columns::template take<std::int64_t>);
    const std::uint64_t n_individuals = args.get(3, to_u64);
    const std::uint64_t slots_per_day = args.get_or(4, std::uint64_t{24}, to_u64);
    const auto uids_v = Columns::values(uids, "uids");
    const auto timestamps_v = Columns::values(timestamps, "timestamps_ns");
    const auto locations_v = Columns::values(locations, "loc_codes");
    auto chain = compute_with_lock([&] {
        return models::fit_markov_diary(uids_v, timestamps_v, locations_v, n_individuals, slots_per_day);
    });
    return Columns::array(std::move(chain));
}

template <class Columns>
PyObject* markov_diary_batch_generate_body(const Arguments& args) {
    // cdf_matrix is required, but None stands for the always-at-base chain.
    std::optional<typename Columns::template Column<double>> matrix;
    if (args[0] != Py_None) matrix.emplace(args.get(0, Columns::template take<double>));
    const std::uint64_t diary_length = args.get(1, to_u64);
    const std::int64_t start_ts = args.get(2, to_i64);
    const std::uint64_t n_agents = args.get(3, to_u64);
    const std::uint64_t master_seed = args.get(4, to_u64);
    const std::uint64_t slots_per_day = args.get_or(5, std::uint64_t{24}, to_u64);
    const auto matrix_v = optional_values<Columns>(matrix, "cdf_matrix");
    auto batch = compute_with_lock([&] {
        return models::batch_generate_diaries(matrix_v, diary_length, start_ts, n_agents, master_seed, slots_per_day);
    });
    return tuple_of({Ref::steal(Columns::array(std::move(batch.diary_timestamps))),
                     Ref::steal(Columns::array(std::move(batch.diary_abs_locs))),
                     Ref::steal(u64_list(batch.diary_starts)), Ref::steal(u64_list(batch.diary_ends))});
}

PyObject* markov_diary_generate_body(const Arguments& args) {
    const auto matrix = args.get(0, Array<double>::take);
    const std::uint64_t diary_length = args.get(1, to_u64);
    const std::int64_t start_ts = args.get(2, to_i64);
    const std::uint64_t seed = args.get(3, to_u64);
    const std::uint64_t slots_per_day = args.get_or(4, std::uint64_t{24}, to_u64);
    auto diary = models::generate_markov_diary(matrix.values(), diary_length, start_ts, seed, slots_per_day);
    return tuple_of({Ref::steal(numpy::array_from_vector(std::move(diary.timestamps))),
                     Ref::steal(numpy::array_from_vector(std::move(diary.abstract_locations)))});
}

constexpr const char* kFitParams = "(uids, timestamps_ns, loc_codes, n_individuals, slots_per_day=24)";
constexpr const char* kBatchParams = "(cdf_matrix, diary_length, start_ts, n_agents, master_seed, slots_per_day=24)";

}  // namespace

// Adds the transitions of one slot sequence (uint64; 1 = at base, any other value away, equal neighbours away
// one stay) whose first value falls in slot `shift` of the day to a copy of the S x S float64 counts (S = 2 *
// slots_per_day, state 2 * slot + 1 at base, 2 * slot away) and returns the copy. A base step counts one
// transition to the next slot, an away stay one transition into the away state of its last slot.
KORVANE_FUNCTION(markov_diary_update_chain, "markov_diary_update_chain",
                 "(values, shift, counts, slots_per_day=24)", "", markov_diary_update_chain_body);

// Each row of 2 * slots_per_day entries (the last may be shorter) divided by its left-to-right sum when that
// is positive, else left as it is; a new float64 array.
KORVANE_FUNCTION(markov_diary_normalize, "markov_diary_normalize", "(counts, slots_per_day=24)", "",
                 chain_rows_body<models::normalize_chain_rows>);

// Each row of 2 * slots_per_day entries (the last may be shorter) replaced by its running sums; a new float64
// array.
KORVANE_FUNCTION(markov_diary_build_cdf, "markov_diary_build_cdf", "(probs, slots_per_day=24)", "",
                 chain_rows_body<models::build_cdf_rows>);

// A diary chain fitted from visits (int64 user codes, epoch nanoseconds, int64 location codes, any row order;
// users of code n_individuals or more ignored): per user, each slot from the first to the last visit takes its
// most visited location (empty slots the previous one's), the user's most visited location being the base, and
// the transitions of all users are counted, normalised and returned as S x S cumulative rows (float64).
KORVANE_FUNCTION(markov_diary_fit_from_arrays, "markov_diary_fit_from_arrays", kFitParams, "",
                 markov_diary_fit_body<NumpyColumns>);

// markov_diary_fit_from_arrays over Int64 Arrow columns, returning a Float64 Arrow array.
KORVANE_FUNCTION(markov_diary_fit_from_arrow, "markov_diary_fit_from_arrow", kFitParams, "",
                 markov_diary_fit_body<ArrowColumns>);

// n_agents diaries walked from the cumulative chain (None: a person who never leaves the base), agent i from
// its own seed derived from master_seed, over diary_length slots from start_ts (epoch seconds, 86400 //
// slots_per_day apart). Returns (timestamps int64, abstract locations int32, starts, ends): agent i's entries
// are starts[i]:ends[i]; location 0 is the base, k the k-th away stay of an excursion.
KORVANE_FUNCTION(markov_diary_batch_generate, "markov_diary_batch_generate", kBatchParams, "",
                 markov_diary_batch_generate_body<NumpyColumns>);

// markov_diary_batch_generate over a Float64 Arrow chain (or None), returning Int64 and Int32 Arrow arrays and
// the two lists.
KORVANE_FUNCTION(markov_diary_batch_generate_arrow, "markov_diary_batch_generate_arrow", kBatchParams, "",
                 markov_diary_batch_generate_body<ArrowColumns>);

// One diary walked from the cumulative chain with the given seed: (timestamps int64, abstract locations int32).
KORVANE_FUNCTION(markov_diary_generate, "markov_diary_generate",
                 "(cdf_matrix, diary_length, start_ts, seed, slots_per_day=24)", "", markov_diary_generate_body);

}  // namespace korvane::py
