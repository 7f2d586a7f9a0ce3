// Markov diaries: a person's day as a chain over (slot of the day, at base or
// away) states. A chain is fitted from observed visits, turned into cumulative
// rows and walked to generate diaries of timed abstract locations (0 = the
// base, k >= 1 = the k-th away stay of an excursion), which the agent
// simulators turn into real places.
//
// A chain over `slots_per_day` slots has S = 2 * slots_per_day states, state
// 2 * slot + flag (flag 1 = at base), and is held row-major as S x S doubles:
// counts, probabilities or cumulative rows. A transition into an away state
// records a whole away stay: its slot is the slot in which the stay ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvane::models {

// One diary: entries in time order, no two neighbours with the same abstract location.
struct MarkovDiary {
    std::vector<std::int64_t> timestamps;
    std::vector<std::int32_t> abstract_locations;
};

// The diaries of n agents back to back; agent i's entries are
// [diary_starts[i], diary_ends[i]) of both value columns.
struct DiaryBatch {
    std::vector<std::int64_t> diary_timestamps;
    std::vector<std::int32_t> diary_abs_locs;
    std::vector<std::uint64_t> diary_starts;
    std::vector<std::uint64_t> diary_ends;
};

// Throws InvalidInput "slots_per_day must be at least 1" for 0.
void check_slots_per_day(std::uint64_t slots_per_day);

// S x S in decimal, exact for any slots_per_day (it may exceed 64 bits).
std::string chain_entries_text(std::uint64_t slots_per_day);

// The matrix cut into rows of S entries (the last row may be shorter; a row
// longer than the matrix makes it one row), each divided by its left-to-right
// sum when that sum is positive, else left as it is.
std::vector<double> normalize_chain_rows(std::span<const double> matrix, std::uint64_t slots_per_day);

// The matrix cut into rows as above, each replaced by its running sums.
std::vector<double> build_cdf_rows(std::span<const double> matrix, std::uint64_t slots_per_day);

// Adds the transitions of one slot sequence (1 = at base, anything else away;
// consecutive equal away values are one stay) whose first value falls in slot
// `shift` of the day. Every base step counts one transition to the next slot;
// every away run one transition, into the away state of its last slot. Throws
// InvalidInput when counts holds fewer than S x S entries (before anything
// else) and for slots_per_day 0; entries past S x S are never touched.
void update_chain_counts(std::span<const std::uint64_t> values, std::uint64_t shift, std::span<double> counts,
                         std::uint64_t slots_per_day);

// One diary walked from (slot 0, at base) over `diary_length` slots, starting at
// start_ts, one draw per row with mass; a row without mass keeps the flag and
// moves one slot on. Entries are 86400 / slots_per_day seconds apart (timestamps
// wrap); an away stay fills every slot up to the one it ends in, and entries
// from the diary_length-th on are cut. Throws InvalidInput for slots_per_day 0
// and when the walk reaches a row that the matrix does not wholly hold, and
// SizeOverflow (MemoryError) for a diary_length whose entries (12 bytes each)
// would pass the machine's memory.
MarkovDiary generate_markov_diary(std::span<const double> cdf_matrix, std::uint64_t diary_length,
                                  std::int64_t start_ts, std::uint64_t seed, std::uint64_t slots_per_day);

// The seed of agent i's diary in a batch: the agent key of derive_agent_seed
// with a stream constant of its own, apart from the simulators' streams.
std::uint64_t diary_agent_seed(std::uint64_t master_seed, std::uint64_t agent_index);

// n_agents diaries on the pool, agent i from diary_agent_seed(master_seed, i),
// collected in agent order. Without a matrix, the chain of a person who never
// leaves the base, whose walks are known without walking: each diary is the
// entry (start_ts, 0) alone (MemoryError-kind errors when the chain's S x S
// entries could not be counted in bytes). The batch is charged to the memory
// budget first, as n_agents diaries of diary_length entries from a chain
// (one entry each without one): MemoryError-kind errors when it cannot fit.
DiaryBatch batch_generate_diaries(std::optional<std::span<const double>> cdf_matrix, std::uint64_t diary_length,
                                  std::int64_t start_ts, std::uint64_t n_agents, std::uint64_t master_seed,
                                  std::uint64_t slots_per_day);

// One chain for a population from visits (user code, epoch nanoseconds,
// location code; any row order), users of code n_individuals or more ignored:
// per user, each slot between its first and last visit takes the location with
// most visits in it (ties: the user's more visited location, then the earlier
// seen, then the smaller code; empty slots the previous slot's), the user's
// most visited location being the base; the transitions of all users are
// counted, normalised and returned as S x S cumulative rows. Users run on the
// pool; memory grows with the rows, not with the users' time spans. Throws
// InvalidInput for unequal lengths, negative codes and slots_per_day outside
// [1, 86400].
std::vector<double> fit_markov_diary(std::span<const std::int64_t> uids, std::span<const std::int64_t> timestamps_ns,
                                     std::span<const std::int64_t> loc_codes, std::uint64_t n_individuals,
                                     std::uint64_t slots_per_day);

}  // namespace korvane::models
