#include "models/markov_diary.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "models/shared.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"
#include "utils/random.hpp"

namespace korvane::models {

namespace {

constexpr std::uint64_t kSecondsPerDay = 86400;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
// Keeps the diary streams of a batch apart from the simulators' agent streams.
constexpr std::uint64_t kDiaryStream = 0x7eb08eda39c9cb72ULL;

// S = 2 * slots_per_day, or nothing when it exceeds 64 bits.
std::optional<std::uint64_t> state_count(std::uint64_t slots_per_day) {
    if (slots_per_day > std::numeric_limits<std::uint64_t>::max() / 2) return std::nullopt;
    return 2 * slots_per_day;
}

// S x S, or nothing when it exceeds 64 bits.
std::optional<std::uint64_t> chain_entries(std::uint64_t slots_per_day) {
    const auto s = state_count(slots_per_day);
    std::uint64_t entries;
    if (!s || __builtin_mul_overflow(*s, *s, &entries)) return std::nullopt;
    return entries;
}

// The rows of a matrix of `length` entries: S entries each, or the whole
// matrix as one row when S is longer.
std::uint64_t chunk_length(std::uint64_t length, std::uint64_t slots_per_day) {
    check_slots_per_day(slots_per_day);
    const auto s = state_count(slots_per_day);
    return !s || *s > length ? std::max<std::uint64_t>(length, 1) : *s;
}

template <class Row>
std::vector<double> transform_rows(std::span<const double> matrix, std::uint64_t slots_per_day, Row&& row) {
    const std::uint64_t chunk = chunk_length(matrix.size(), slots_per_day);
    std::vector<double> out(matrix.begin(), matrix.end());
    for (std::uint64_t begin = 0; begin < out.size(); begin += chunk)
        row(std::span<double>(out).subspan(begin, std::min<std::uint64_t>(chunk, out.size() - begin)));
    return out;
}

// Row r of a cumulative matrix of S states, or InvalidInput when the matrix
// does not hold it wholly.
std::span<const double> chain_row(std::span<const double> matrix, std::uint64_t r, std::uint64_t slots_per_day) {
    const auto s = state_count(slots_per_day);
    // r < S, so (r + 1) * S fits 128 bits whenever S fits 64.
    if (!s || static_cast<unsigned __int128>(r + 1) * *s > matrix.size())
        throw InvalidInput(fmt::format("cdf_matrix must have length {} but got {}", chain_entries_text(slots_per_day),
                                       matrix.size()));
    return matrix.subspan(r * *s, *s);
}

std::int64_t wrapping_add(std::int64_t t, std::uint64_t seconds) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(t) + seconds);
}

// The merged diary as the walk streams its entries: at most `limit` entries
// are taken, and an entry repeating the last kept abstract location is dropped.
class DiaryWriter {
public:
    explicit DiaryWriter(std::uint64_t limit) : remaining_(limit) {}

    std::uint64_t remaining() const { return remaining_; }

    void emit(std::int64_t t, std::int32_t location) {
        --remaining_;
        if (!diary_.abstract_locations.empty() && diary_.abstract_locations.back() == location) return;
        diary_.timestamps.push_back(t);
        diary_.abstract_locations.push_back(location);
    }

    // k <= remaining() entries of one location, `step` seconds apart, the
    // first `step` after t; returns the time of the last.
    std::int64_t emit_run(std::int64_t t, std::uint64_t step, std::uint64_t k, std::int32_t location) {
        t = wrapping_add(t, step);
        emit(t, location);
        remaining_ -= k - 1;  // repeats of one location are merged away
        return wrapping_add(t, step * (k - 1));
    }

    MarkovDiary take() { return std::move(diary_); }

private:
    std::uint64_t remaining_;
    MarkovDiary diary_;
};

// The always-at-base chain (row (k, base) jumps to (k + 1, base) with
// certainty, every other row is empty) as a caller of the batch would hold it:
// its S x S entries must be countable in bytes.
void check_default_chain_size(std::uint64_t slots_per_day) {
    const auto entries = chain_entries(slots_per_day);
    if (!entries || *entries > std::numeric_limits<std::size_t>::max() / sizeof(double)) {
        throw SizeOverflow(fmt::format("slots_per_day={} makes a chain of {} entries, more bytes than 64 bits hold",
                                       slots_per_day, chain_entries_text(slots_per_day)));
    }
}

// ---- fitting ----

// slot = floor(timestamp / slot_ns), also for negative timestamps.
std::int64_t floor_slot(std::int64_t timestamp_ns, std::int64_t slot_ns) {
    const std::int64_t q = timestamp_ns / slot_ns;
    return (timestamp_ns % slot_ns != 0 && timestamp_ns < 0) ? q - 1 : q;
}

// The counts of one slot sequence given as runs of equal values, added into a
// chain's S x S counts exactly as update_chain_counts adds the expanded
// sequence, but in time proportional to the runs (and the slots of a day),
// not to the slots they span.
class RunCounter {
public:
    RunCounter(std::span<double> counts, std::uint64_t slots_per_day, std::uint64_t shift)
        : counts_(counts), spd_(slots_per_day), s_(2 * slots_per_day), shift_(shift % slots_per_day) {}

    // A run of `length` slots of `value` starting at time-line index `start`;
    // runs come in time order, without gaps, consecutive values differing.
    void add_run(std::uint64_t start, std::uint64_t length, std::uint64_t value) {
        const bool base = value == 1;
        if (!has_previous_) {
            // A sequence that starts away: the rest of its first stay is one transition.
            if (!base && length >= 2) add(slot_of(start), false, (slot_of(start) + length - 1) % spd_, false);
        } else {
            // From the last slot of the previous run into this run.
            const std::uint64_t from = slot_of(start - 1);
            if (base)
                add(from, previous_base_, (from + 1) % spd_, true);
            else
                add(from, previous_base_, (from + length) % spd_, false);
        }
        if (base && length >= 2) add_base_steps(start, length - 1);
        has_previous_ = true;
        previous_base_ = base;
    }

private:
    std::uint64_t slot_of(std::uint64_t index) const { return (shift_ + index % spd_) % spd_; }

    void add(std::uint64_t from_slot, bool from_base, std::uint64_t to_slot, bool to_base, double n = 1.0) {
        const std::uint64_t r = 2 * from_slot + (from_base ? 1 : 0);
        const std::uint64_t c = 2 * to_slot + (to_base ? 1 : 0);
        counts_[r * s_ + c] += n;
    }

    // `steps` base-to-base steps from index `start` on: every slot of the day
    // receives the whole days among them, the first steps % spd slots one more.
    void add_base_steps(std::uint64_t start, std::uint64_t steps) {
        const std::uint64_t days = steps / spd_, rest = steps % spd_;
        const std::uint64_t first = slot_of(start);
        const std::uint64_t slots = days == 0 ? rest : spd_;
        for (std::uint64_t o = 0; o < slots; ++o) {
            const std::uint64_t slot = (first + o) % spd_;
            add(slot, true, (slot + 1) % spd_, true, static_cast<double>(days + (o < rest ? 1 : 0)));
        }
    }

    std::span<double> counts_;
    std::uint64_t spd_, s_, shift_;
    bool has_previous_ = false;
    bool previous_base_ = false;
};

// Per-worker scratch of the fit, reused from user to user.
struct UserScratch {
    struct Location {
        std::int64_t code;
        std::uint64_t count = 0;
        std::uint64_t rank = 0;  // 1 = the base
    };
    boost::unordered_flat_map<std::int64_t, std::uint32_t> local;  // code -> index in first-seen order
    std::vector<Location> locations;
    std::vector<std::uint32_t> by_rank;
    std::vector<std::pair<std::int64_t, std::uint32_t>> visits;  // (slot, local location)
};

// One user's rows (indices in input order) counted into `counts`.
void count_user(std::span<const std::uint64_t> rows, std::span<const std::int64_t> timestamps_ns,
                std::span<const std::int64_t> loc_codes, std::int64_t slot_ns, std::uint64_t slots_per_day,
                UserScratch& scratch, std::span<double> counts) {
    if (rows.empty()) return;
    scratch.local.clear();
    scratch.locations.clear();
    scratch.visits.clear();
    for (const std::uint64_t row : rows) {
        const std::int64_t code = loc_codes[row];
        const auto [it, inserted] = scratch.local.try_emplace(code, static_cast<std::uint32_t>(scratch.locations.size()));
        if (inserted) scratch.locations.push_back({code});
        scratch.locations[it->second].count += 1;
        scratch.visits.emplace_back(floor_slot(timestamps_ns[row], slot_ns), it->second);
    }
    // Ranks: more rows first, then seen earlier (local indices are in first-seen order).
    auto& by_rank = scratch.by_rank;
    by_rank.resize(scratch.locations.size());
    for (std::uint32_t k = 0; k < by_rank.size(); ++k) by_rank[k] = k;
    std::stable_sort(by_rank.begin(), by_rank.end(), [&](std::uint32_t a, std::uint32_t b) {
        return scratch.locations[a].count > scratch.locations[b].count;
    });
    for (std::uint64_t r = 0; r < by_rank.size(); ++r) scratch.locations[by_rank[r]].rank = r + 1;

    std::sort(scratch.visits.begin(), scratch.visits.end());
    const std::int64_t first = scratch.visits.front().first;
    const std::int64_t last = scratch.visits.back().first;
    if (first == last) return;  // a sequence of one slot has no transition
    // The time line fits: slots of at least one second keep |slot| below 2^34.
    const auto index_of = [first](std::int64_t slot) { return static_cast<std::uint64_t>(slot - first); };
    const std::uint64_t shift =
        static_cast<std::uint64_t>(((first % static_cast<std::int64_t>(slots_per_day)) +
                                    static_cast<std::int64_t>(slots_per_day)) %
                                   static_cast<std::int64_t>(slots_per_day));
    RunCounter counter(counts, slots_per_day, shift);

    // Each observed slot takes its most frequent location (ties: the better
    // rank); it holds until the next observed slot. Equal neighbours merge.
    std::uint64_t run_start = 0, run_value = 0;
    bool open = false;
    const auto& visits = scratch.visits;
    for (std::size_t k = 0; k < visits.size();) {
        const std::int64_t slot = visits[k].first;
        std::uint64_t best_count = 0, best_rank = 0;
        while (k < visits.size() && visits[k].first == slot) {
            const std::uint32_t location = visits[k].second;
            std::uint64_t n = 0;
            for (; k < visits.size() && visits[k].first == slot && visits[k].second == location; ++k) ++n;
            const std::uint64_t rank = scratch.locations[location].rank;
            if (n > best_count || (n == best_count && rank < best_rank)) {
                best_count = n;
                best_rank = rank;
            }
        }
        const std::uint64_t index = index_of(slot);
        if (!open) {
            run_start = index, run_value = best_rank, open = true;
        } else if (best_rank != run_value) {
            counter.add_run(run_start, index - run_start, run_value);
            run_start = index, run_value = best_rank;
        }
    }
    counter.add_run(run_start, index_of(last) + 1 - run_start, run_value);
}

}  // namespace

void check_slots_per_day(std::uint64_t slots_per_day) {
    if (slots_per_day == 0) throw InvalidInput("slots_per_day must be at least 1");
}

std::string chain_entries_text(std::uint64_t slots_per_day) {
    // 4 * spd^2 may need 130 bits: spd^2 in 128 bits, times 4 in decimal.
    unsigned __int128 square = static_cast<unsigned __int128>(slots_per_day) * slots_per_day;
    std::string digits;  // least significant first
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(square % 10)));
        square /= 10;
    } while (square != 0);
    int carry = 0;
    for (char& d : digits) {
        const int v = (d - '0') * 4 + carry;
        d = static_cast<char>('0' + v % 10);
        carry = v / 10;
    }
    if (carry != 0) digits.push_back(static_cast<char>('0' + carry));
    return {digits.rbegin(), digits.rend()};
}

std::vector<double> normalize_chain_rows(std::span<const double> matrix, std::uint64_t slots_per_day) {
    return transform_rows(matrix, slots_per_day, [](std::span<double> row) {
        double sum = -0.0;
        for (const double x : row) sum += x;
        if (sum > 0.0)
            for (double& x : row) x /= sum;
    });
}

std::vector<double> build_cdf_rows(std::span<const double> matrix, std::uint64_t slots_per_day) {
    return transform_rows(matrix, slots_per_day, [](std::span<double> row) {
        double acc = 0.0;
        for (double& x : row) x = acc += x;
    });
}

void update_chain_counts(std::span<const std::uint64_t> values, std::uint64_t shift, std::span<double> counts,
                         std::uint64_t slots_per_day) {
    const auto entries = chain_entries(slots_per_day);
    if (!entries || counts.size() < *entries)
        throw InvalidInput(fmt::format("counts must have length {} but got {}", chain_entries_text(slots_per_day),
                                       counts.size()));
    check_slots_per_day(slots_per_day);
    const std::uint64_t n = values.size();
    if (n < 2) return;
    const std::uint64_t spd = slots_per_day, s = 2 * spd;
    std::uint64_t i = 0;
    while (i + 1 < n) {
        const std::uint64_t slot = static_cast<std::uint64_t>((static_cast<unsigned __int128>(shift) + i) % spd);
        const std::uint64_t next_slot = slot + 1 == spd ? 0 : slot + 1;
        const std::uint64_t r = 2 * slot + (values[i] == 1 ? 1 : 0);
        if (values[i + 1] == 1) {
            counts[r * s + 2 * next_slot + 1] += 1.0;
            i += 1;
        } else {
            std::uint64_t length = 1;
            while (i + 1 + length < n && values[i + 1 + length] == values[i + 1]) ++length;
            counts[r * s + 2 * ((slot + length % spd) % spd)] += 1.0;
            i += length;
        }
    }
}

namespace {

// A walk makes up to one entry per slot of diary_length before the entries
// merge: a length whose entries could not be held in memory is refused
// (MemoryError) before any walk, rather than running for hours.
void check_diary_length(std::uint64_t diary_length) {
    MemoryBudget().charge(diary_length, sizeof(std::int64_t) + sizeof(std::int32_t), "entries");
}

MarkovDiary walk_markov_diary(std::span<const double> cdf_matrix, std::uint64_t diary_length, std::int64_t start_ts,
                              std::uint64_t seed, std::uint64_t slots_per_day) {
    check_slots_per_day(slots_per_day);
    Xoshiro256pp g(seed);
    if (diary_length == 0) return {};
    const std::uint64_t spd = slots_per_day;
    const std::uint64_t step = kSecondsPerDay / spd;

    DiaryWriter diary(diary_length);
    std::int64_t t = start_ts;
    diary.emit(t, 0);
    std::uint32_t away = 1;  // the number of the next away stay of this excursion
    std::uint64_t slot = 0, flag = 1;
    unsigned __int128 elapsed = 0;
    const auto has_mass = [](std::span<const double> row) {
        const double total = row.back();
        return total > 0.0 && std::isfinite(total);
    };
    for (;;) {
        const std::span<const double> row = chain_row(cdf_matrix, 2 * slot + flag, spd);
        if (flag == 1 && !has_mass(row)) {
            // Base rows without mass move the walk one slot at a time, without
            // draws, and their entries merge into one: a run of them is taken at
            // once (the default chain's whole walk is one run).
            const unsigned __int128 left = diary_length - elapsed;
            std::uint64_t k = 1;
            while (k < left) {
                if (k == spd) {  // no base row has mass: the run lasts to the end
                    k = static_cast<std::uint64_t>(left);
                    break;
                }
                if (has_mass(chain_row(cdf_matrix, 2 * ((slot + k) % spd) + 1, spd))) break;
                ++k;
            }
            if (diary.remaining() > 0) {
                t = diary.emit_run(t, step, std::min(k, diary.remaining()), 0);
                away = 1;
            }
            elapsed += k;
            if (elapsed >= diary_length) break;
            slot = static_cast<std::uint64_t>((static_cast<unsigned __int128>(slot) + k) % spd);
            continue;
        }
        const double total = row.back();
        const std::uint64_t next = total > 0.0 && std::isfinite(total) ? sample_index_from_cdf(g, row)
                                                                       : 2 * ((slot + 1) % spd) + flag;
        const std::uint64_t next_slot = next / 2, next_flag = next % 2;
        // A row reaches S < 2^64 entries, so slot + spd fits.
        const std::uint64_t advance = next_slot > slot ? next_slot - slot : next_slot + spd - slot;
        if (diary.remaining() > 0) {
            if (next_flag == 1) {
                t = wrapping_add(t, step);
                diary.emit(t, 0);
                away = 1;
            } else {
                t = diary.emit_run(t, step, std::min(advance, diary.remaining()), static_cast<std::int32_t>(away));
                away += 1;
            }
        }
        elapsed += advance;
        if (elapsed >= diary_length) break;
        slot = next_slot;
        flag = next_flag;
    }
    return diary.take();
}

}  // namespace

MarkovDiary generate_markov_diary(std::span<const double> cdf_matrix, std::uint64_t diary_length,
                                  std::int64_t start_ts, std::uint64_t seed, std::uint64_t slots_per_day) {
    check_slots_per_day(slots_per_day);
    check_diary_length(diary_length);
    return walk_markov_diary(cdf_matrix, diary_length, start_ts, seed, slots_per_day);
}

std::uint64_t diary_agent_seed(std::uint64_t master_seed, std::uint64_t agent_index) {
    return splitmix64_finalize(agent_seed_key(master_seed, agent_index) ^ kDiaryStream);
}

DiaryBatch batch_generate_diaries(std::optional<std::span<const double>> cdf_matrix, std::uint64_t diary_length,
                                  std::int64_t start_ts, std::uint64_t n_agents, std::uint64_t master_seed,
                                  std::uint64_t slots_per_day) {
    check_slots_per_day(slots_per_day);
    // The batch's size follows from its arguments: each agent's diary and list
    // slots and, from a chain, up to one entry per slot of its walk (the
    // always-at-base chain's diary is one entry). A batch that could not be
    // held is refused before the first walk, not after hours of them.
    MemoryBudget budget;
    budget.charge(n_agents, sizeof(MarkovDiary) + 2 * sizeof(std::uint64_t), "agents");
    const std::uint64_t entries_per_agent = diary_length == 0 ? 0 : cdf_matrix ? diary_length : 1;
    budget.charge(checked_mul(n_agents, entries_per_agent), sizeof(std::int64_t) + sizeof(std::int32_t), "entries");
    std::vector<MarkovDiary> diaries(n_agents);
    if (diary_length > 0 && n_agents > 0) {
        check_diary_length(diary_length);
        if (!cdf_matrix) check_default_chain_size(slots_per_day);
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n_agents), [&](const tbb::blocked_range<std::uint64_t>& r) {
            for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
                // The always-at-base chain's walk draws once per slot and never
                // leaves the base: its diary is the first entry alone.
                diaries[i] = cdf_matrix ? walk_markov_diary(*cdf_matrix, diary_length, start_ts,
                                                            diary_agent_seed(master_seed, i), slots_per_day)
                                        : MarkovDiary{{start_ts}, {0}};
            }
        });
    }
    DiaryBatch batch;
    batch.diary_starts.resize(n_agents);
    batch.diary_ends.resize(n_agents);
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < n_agents; ++i) {
        batch.diary_starts[i] = total;
        total = checked_add<std::uint64_t>(total, diaries[i].timestamps.size());
        batch.diary_ends[i] = total;
    }
    batch.diary_timestamps.resize(total);
    batch.diary_abs_locs.resize(total);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n_agents), [&](const tbb::blocked_range<std::uint64_t>& r) {
        for (std::uint64_t i = r.begin(); i != r.end(); ++i) {
            std::copy(diaries[i].timestamps.begin(), diaries[i].timestamps.end(),
                      batch.diary_timestamps.begin() + static_cast<std::ptrdiff_t>(batch.diary_starts[i]));
            std::copy(diaries[i].abstract_locations.begin(), diaries[i].abstract_locations.end(),
                      batch.diary_abs_locs.begin() + static_cast<std::ptrdiff_t>(batch.diary_starts[i]));
        }
    });
    return batch;
}

std::vector<double> fit_markov_diary(std::span<const std::int64_t> uids, std::span<const std::int64_t> timestamps_ns,
                                     std::span<const std::int64_t> loc_codes, std::uint64_t n_individuals,
                                     std::uint64_t slots_per_day) {
    if (uids.size() != timestamps_ns.size() || uids.size() != loc_codes.size())
        throw InvalidInput("uids, timestamps_ns, and loc_codes must have the same length");
    if (std::any_of(uids.begin(), uids.end(), [](std::int64_t v) { return v < 0; }))
        throw InvalidInput("uids must contain non-negative factorized codes");
    if (std::any_of(loc_codes.begin(), loc_codes.end(), [](std::int64_t v) { return v < 0; }))
        throw InvalidInput("loc_codes must contain non-negative factorized codes");
    check_slots_per_day(slots_per_day);
    if (slots_per_day > kSecondsPerDay) throw InvalidInput("slots_per_day must be at most 86400");
    const std::uint64_t s = 2 * slots_per_day;
    const std::int64_t slot_ns = static_cast<std::int64_t>(kSecondsPerDay / slots_per_day) * kNanosecondsPerSecond;

    std::vector<double> counts(s * s, 0.0);
    if (uids.empty() || n_individuals == 0) return counts;

    // Each user's rows in input order, as one index list with offsets.
    const std::uint64_t max_uid = static_cast<std::uint64_t>(*std::max_element(uids.begin(), uids.end()));
    const std::uint64_t n_users = std::min(max_uid, n_individuals - 1) + 1;
    std::vector<std::uint64_t> offsets(checked_add<std::uint64_t>(n_users, 1), 0);
    for (const std::int64_t u : uids)
        if (static_cast<std::uint64_t>(u) < n_users) ++offsets[static_cast<std::uint64_t>(u) + 1];
    for (std::uint64_t u = 0; u < n_users; ++u) offsets[u + 1] += offsets[u];
    std::vector<std::uint64_t> rows(offsets.back());
    {
        std::vector<std::uint64_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::uint64_t k = 0; k < uids.size(); ++k) {
            const auto u = static_cast<std::uint64_t>(uids[k]);
            if (u < n_users) rows[fill[u]++] = k;
        }
    }

    // Counts are whole numbers, exact in float64, so the order in which the
    // workers' partial sums meet does not change a bit.
    tbb::enumerable_thread_specific<std::vector<double>> partial([&] { return std::vector<double>(s * s, 0.0); });
    tbb::enumerable_thread_specific<UserScratch> scratch;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n_users), [&](const tbb::blocked_range<std::uint64_t>& r) {
        auto& mine = partial.local();
        auto& work = scratch.local();
        for (std::uint64_t u = r.begin(); u != r.end(); ++u)
            count_user(std::span<const std::uint64_t>(rows).subspan(offsets[u], offsets[u + 1] - offsets[u]),
                       timestamps_ns, loc_codes, slot_ns, slots_per_day, work, mine);
    });
    for (const auto& part : partial)
        for (std::uint64_t k = 0; k < counts.size(); ++k) counts[k] += part[k];
    return build_cdf_rows(normalize_chain_rows(counts, slots_per_day), slots_per_day);
}

}  // namespace korvane::models
