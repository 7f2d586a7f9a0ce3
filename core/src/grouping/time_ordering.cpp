#include "grouping/time_ordering.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <numeric>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/guarded_sort.hpp"
#include "utils/huge_pages.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

constexpr std::size_t kScanChunk = 16384;
// All per-chunk tables together stay within this many bytes (unless a single
// one is larger); an entry holds two counters.
constexpr std::uint64_t kHistogramBudget = 128 << 20;
constexpr std::size_t kMinCountingChunk = 16384;
constexpr std::size_t kParallelSortMin = 65536;
constexpr std::size_t kLongestFirstMaxGroups = 8192;

bool is_null(std::int64_t t) { return t == kNullTimestamp; }

std::uint32_t bit_length(std::uint64_t v) { return static_cast<std::uint32_t>(std::bit_width(v)); }

template <class T, class Less>
void insertion_sort(std::span<T> v, Less less) {
    for (std::size_t i = 1; i < v.size(); ++i) {
        const T x = v[i];
        std::size_t j = i;
        for (; j > 0 && less(x, v[j - 1]); --j) v[j] = v[j - 1];
        v[j] = x;
    }
}

// ---- key plan ---------------------------------------------------------------

struct TimestampRange {
    std::int64_t min = std::numeric_limits<std::int64_t>::max();  // over non-null values
    std::int64_t max = std::numeric_limits<std::int64_t>::min();  // a null never raises it
    bool any_null = false;
};

TimestampRange timestamp_min_max(std::span<const std::int64_t> timestamps) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, timestamps.size(), kScanChunk), TimestampRange{},
        [&](const tbb::blocked_range<std::size_t>& r, TimestampRange acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const std::int64_t t = timestamps[i];
                if (is_null(t)) {
                    acc.any_null = true;
                } else {
                    acc.min = std::min(acc.min, t);
                    acc.max = std::max(acc.max, t);
                }
            }
            return acc;
        },
        [](TimestampRange a, const TimestampRange& b) {
            a.min = std::min(a.min, b.min);
            a.max = std::max(a.max, b.max);
            a.any_null = a.any_null || b.any_null;
            return a;
        });
}

// Whether every non-null timestamp is a multiple of h (truncating remainder, so
// negative multiples pass). The first failure stops the remaining chunks.
bool timestamps_divisible_by(std::span<const std::int64_t> timestamps, std::int64_t h) {
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, timestamps.size(), kScanChunk),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          if (failed.load(std::memory_order_relaxed)) return;
                          for (std::size_t i = r.begin(); i != r.end(); ++i) {
                              const std::int64_t t = timestamps[i];
                              if (!is_null(t) && t % h != 0) {
                                  failed.store(true, std::memory_order_relaxed);
                                  return;
                              }
                          }
                      });
    return !failed.load();
}

// The key of one row under a plan with a constant divisor.
template <std::uint64_t Divisor>
struct PackedTimeKey {
    std::uint64_t min;
    std::uint64_t null_offset;
    std::uint32_t row_bits;

    std::uint64_t operator()(std::int64_t t, std::uint64_t row) const {
        const std::uint64_t prefix =
            is_null(t) ? 0 : (static_cast<std::uint64_t>(t) - min) / Divisor + null_offset;
        return (prefix << row_bits) | row;
    }
};

// Calls f with the key maker of the plan's divisor (one instance per divisor).
template <class F>
decltype(auto) with_packed_time_key(const PackedTimeKeyPlan& plan, F&& f) {
    const auto min = static_cast<std::uint64_t>(plan.min_timestamp);
    switch (plan.divisor) {
        case 1000000000: return f(PackedTimeKey<1000000000>{min, plan.null_offset, plan.row_bits});
        case 1000000: return f(PackedTimeKey<1000000>{min, plan.null_offset, plan.row_bits});
        case 1000: return f(PackedTimeKey<1000>{min, plan.null_offset, plan.row_bits});
        case 1: return f(PackedTimeKey<1>{min, plan.null_offset, plan.row_bits});
        default: panic(fmt::format("unexpected packed key divisor {}", plan.divisor));
    }
}

// ---- counting sort by uid code ------------------------------------------------

struct CountingChunks {
    std::size_t length;  // rows per chunk (the last may be shorter)
    std::size_t count;
};

CountingChunks counting_chunks(std::size_t n, std::uint64_t table_size, std::size_t counter_bytes) {
    const auto threads = static_cast<std::uint64_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::uint64_t histogram_bytes = checked_mul<std::uint64_t>(counter_bytes, table_size);
    const std::uint64_t fit = std::max<std::uint64_t>(1, kHistogramBudget / histogram_bytes);
    const std::uint64_t per_group = std::max<std::uint64_t>(1, n / table_size);
    const std::uint64_t k = std::min({threads, fit, per_group});
    const std::size_t length = std::max<std::size_t>((n + k - 1) / k, kMinCountingChunk);
    return {length, (n + length - 1) / length};
}

// The codes are read twice, to count and to place the rows. A code rewritten
// in between (an Arrow column changed while the call ran) would move a row to
// another group's positions: InvalidInput instead.
[[noreturn]] void codes_changed() { input_changed("the uid codes"); }

// Scatters make(row) of every row into `out` so that the groups follow each
// other in code order and each keeps ascending row order; returns the range of
// each code that occurs. Codes must be below table_size. Counter holds a count
// of rows, so it must be wide enough for n. Every chunk writes only the
// positions it counted for each group, so a row whose code changed since the
// count finds its group's share of the chunk full (or the code out of range)
// and fails; when none fails, every position is written exactly once.
template <class Counter, class Make>
std::vector<RowRange> scatter_rows_by_group(std::span<const std::uint32_t> codes, std::uint64_t table_size,
                                            Make make, std::span<std::uint64_t> out) {
    const std::size_t n = codes.size();
    // Per chunk and group: the count, then the next position and where the
    // chunk's share ends, side by side for the scatter's one random access.
    struct Entry {
        Counter next;
        Counter limit;
    };
    const CountingChunks chunks = counting_chunks(n, table_size, sizeof(Entry));
    const std::size_t groups = static_cast<std::size_t>(table_size);
    // On huge pages when large: the passes reach it at random.
    std::vector<Entry, HugePageAllocator<Entry>> entries(checked_mul<std::uint64_t>(chunks.count, table_size));
    auto chunk_rows = [&](std::size_t c) {
        return std::pair{c * chunks.length, std::min(n, (c + 1) * chunks.length)};
    };

    // One histogram per chunk, in chunk order.
    tbb::parallel_for(std::size_t{0}, chunks.count, [&](std::size_t c) {
        Entry* histogram = entries.data() + c * groups;
        const auto [begin, end] = chunk_rows(c);
        for (std::size_t j = begin; j < end; ++j) {
            const std::uint32_t code = codes[j];
            if (code >= groups) codes_changed();
            ++histogram[code].next;
        }
    });

    // Each chunk's entry becomes the write position of its first row of the
    // group: the group's start plus the rows of that group in earlier chunks;
    // its limit is where the next chunk's rows of the group begin.
    std::vector<RowRange> ranges;
    Counter start = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        Counter running = start;
        for (std::size_t c = 0; c < chunks.count; ++c) {
            Entry& entry = entries[c * groups + g];
            const Counter rows = entry.next;
            entry.next = running;
            running += rows;
            entry.limit = running;
        }
        if (running != start) ranges.push_back({start, running});
        start = running;
    }

    tbb::parallel_for(std::size_t{0}, chunks.count, [&](std::size_t c) {
        Entry* slots = entries.data() + c * groups;
        const auto [begin, end] = chunk_rows(c);
        for (std::size_t j = begin; j < end; ++j) {
            const std::uint32_t code = codes[j];
            if (code >= groups || slots[code].next == slots[code].limit) codes_changed();
            out[slots[code].next++] = make(j);
        }
    });
    return ranges;
}

// Counters of 32 bits keep the tables small; a call with 2^32 rows or more
// needs 64-bit counters so that no count or position wraps.
template <class Make>
std::vector<RowRange> scatter_rows_by_group(std::span<const std::uint32_t> codes, std::uint64_t table_size,
                                            Make make, std::span<std::uint64_t> out) {
    if (codes.size() <= std::numeric_limits<std::uint32_t>::max())
        return scatter_rows_by_group<std::uint32_t>(codes, table_size, make, out);
    return scatter_rows_by_group<std::uint64_t>(codes, table_size, make, out);
}

// The checks shared by both groupings; returns the size of the per-group tables.
// They are sized by the largest code present, not by num_groups: codes above it
// have no rows, and a huge num_groups then costs nothing.
std::uint64_t checked_table_size(std::uint32_t largest_code, std::uint64_t num_groups) {
    if (num_groups == 0) throw InvalidInput("num_groups must be greater than zero when uid codes are not empty");
    if (largest_code >= num_groups) throw InvalidInput("uid code must be less than num_groups");
    return std::uint64_t{largest_code} + 1;
}

// ---- sorts inside groups --------------------------------------------------------

void sort_packed_keys(std::span<std::uint64_t> keys) {
    if (keys.size() < 2 || std::is_sorted(keys.begin(), keys.end())) return;
    if (keys.size() <= 24)
        insertion_sort(keys, std::less<>());
    else if (keys.size() < kParallelSortMin)
        std::sort(keys.begin(), keys.end());
    else
        parallel_radix_sort(keys);
}

// ---- input already in order ----------------------------------------------------

enum class InputOrder { none, ascending, descending };

// What one chunk of the order scan found, comparing each of its rows with the
// row before it.
struct ChunkScan {
    bool ascending = false;
    bool descending = false;
    bool ties = false;  // adjacent rows with equal (code, timestamp)
    std::vector<std::uint64_t> code_changes;  // rows whose code differs from the row before
};

// Output position p holds row n-1-p of reversed rows; every stretch of equal
// (code, timestamp) is put back in row order (ties keep ascending row indices).
// Each chunk reverses the stretches that start inside it, reading keys by row so
// that no chunk reads what another one writes. Where a chunk's last stretch
// ends is where the next chunk with a start has its first one, found before
// any is reversed: the chunks then agree on their borders, and no two reverse
// overlapping positions, even if the keys change while they read them.
void restore_tie_order(std::span<const std::uint32_t> codes, std::span<const std::int64_t> timestamps,
                       std::span<std::uint64_t> out) {
    const std::size_t n = out.size();
    // Whether position p (p > 0) holds the same key as position p - 1.
    auto ties_before = [&](std::size_t p) {
        const std::size_t row_a = n - p, row_b = n - 1 - p;
        return (codes.empty() || codes[row_a] == codes[row_b]) && timestamps[row_a] == timestamps[row_b];
    };
    const std::size_t chunks = (n + kScanChunk - 1) / kScanChunk;
    // The first stretch start of each chunk (n when none), then, from the back,
    // the first start of any later chunk.
    std::vector<std::size_t> first_start(chunks + 1, n);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const std::size_t end = std::min(n, (c + 1) * kScanChunk);
        std::size_t p = c * kScanChunk;
        while (p < end && p > 0 && ties_before(p)) ++p;
        if (p < end) first_start[c] = p;
    });
    for (std::size_t c = chunks; c-- > 0;) first_start[c] = std::min(first_start[c], first_start[c + 1]);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const std::size_t begin = c * kScanChunk, end = std::min(n, begin + kScanChunk);
        if (first_start[c] >= end) return;  // inside a stretch that started earlier
        for (std::size_t p = first_start[c]; p < end;) {
            std::size_t stop = p + 1;
            while (stop < end && ties_before(stop)) ++stop;
            if (stop == end) stop = first_start[c + 1];
            std::reverse(out.begin() + p, out.begin() + stop);
            p = stop;
        }
    });
}

// Whether the rows are already in (code, timestamp) order, or exactly the
// reverse, and if so their order in `out` and (for grouped rows) one range per
// run of equal codes, in code order; in one pass. A null is the smallest
// timestamp, so plain integer comparison orders it first. Codes are empty for a
// single group. Fixed chunks compare each row with the one before and, while
// their rows are in cache, write their part of the order (the identity, or the
// reverse once a row descends) and note where the code changes. The scan stops
// early once neither order can hold, so unordered input costs little (`out` is
// then partly written).
InputOrder order_if_ordered(std::span<const std::uint32_t> codes, std::span<const std::int64_t> timestamps,
                            std::span<std::uint64_t> out, std::vector<RowRange>* ranges) {
    const std::size_t n = timestamps.size();
    const bool grouped = !codes.empty();
    const std::size_t chunks = (n + kScanChunk - 1) / kScanChunk;
    std::vector<ChunkScan> scans(chunks);
    std::atomic<bool> hopeless{false};
    // Row i goes to position i of ascending rows, n-1-i of descending ones.
    auto write_chunk = [&](std::size_t c, bool ascending) {
        const std::size_t begin = c * kScanChunk, end = std::min(n, begin + kScanChunk);
        if (ascending)
            for (std::size_t i = begin; i < end; ++i) out[i] = i;
        else
            for (std::size_t i = begin; i < end; ++i) out[n - 1 - i] = i;
    };
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        if (hopeless.load(std::memory_order_relaxed)) return;
        const std::size_t begin = c * kScanChunk, end = std::min(n, begin + kScanChunk);
        bool up = true, down = true, tie = false;
        for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i) {
            const std::uint32_t ca = grouped ? codes[i - 1] : 0, cb = grouped ? codes[i] : 0;
            const std::int64_t ta = timestamps[i - 1], tb = timestamps[i];
            const bool less = ca < cb || (ca == cb && ta < tb);
            const bool equal = ca == cb && ta == tb;
            up &= less || equal;
            down &= !less;
            tie |= equal;
        }
        if (!(up || down)) {
            hopeless.store(true, std::memory_order_relaxed);
            return;
        }
        ChunkScan& scan = scans[c];
        scan.ascending = up;
        scan.descending = down;
        scan.ties = tie;
        // A chunk of ties only fits either order: it waits for the whole.
        if (up != down) write_chunk(c, up);
        if (grouped)
            for (std::size_t i = std::max<std::size_t>(begin, 1); i < end; ++i)
                if (codes[i - 1] != codes[i]) scan.code_changes.push_back(i);
    });
    if (hopeless.load()) return InputOrder::none;
    bool ascending = true, descending = true, ties = false;
    for (const ChunkScan& scan : scans) {
        ascending &= scan.ascending;
        descending &= scan.descending;
        ties |= scan.ties;
    }
    if (!(ascending || descending)) return InputOrder::none;
    const InputOrder order = ascending ? InputOrder::ascending : InputOrder::descending;
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        if (scans[c].ascending && scans[c].descending) write_chunk(c, order == InputOrder::ascending);
    });
    if (order == InputOrder::descending && ties) restore_tie_order(codes, timestamps, out);
    if (ranges != nullptr) {
        // Runs of equal codes in row order; reversed rows give them in reverse.
        std::size_t runs = 1;
        for (const ChunkScan& scan : scans) runs += scan.code_changes.size();
        ranges->resize(runs);
        std::uint64_t start = 0;
        std::size_t g = 0;
        auto add_run = [&](std::uint64_t end) {
            (*ranges)[order == InputOrder::ascending ? g : runs - 1 - g] =
                order == InputOrder::ascending ? RowRange{start, end} : RowRange{n - end, n - start};
            ++g;
            start = end;
        };
        for (const ChunkScan& scan : scans)
            for (const std::uint64_t change : scan.code_changes) add_run(change);
        add_run(n);
    }
    return order;
}

}  // namespace

void sort_groups_by_time(std::span<const std::span<std::uint64_t>> slices, TimeSortElement kind,
                         std::span<const std::int64_t> timestamps) {
    auto sort_one = [&](std::span<std::uint64_t> slice) {
        if (kind == TimeSortElement::packed_keys)
            sort_packed_keys(slice);
        else
            sort_rows_by_time(slice, timestamps);
    };
    if (slices.size() >= 2 && slices.size() <= kLongestFirstMaxGroups) {
        // Longest first, so that one long group does not finish last; this only
        // schedules work.
        std::vector<std::uint32_t> order(slices.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return slices[a].size() > slices[b].size(); });
        tbb::parallel_for(
            tbb::blocked_range<std::size_t>(0, order.size(), 1),
            [&](const tbb::blocked_range<std::size_t>& r) {
                for (std::size_t i = r.begin(); i != r.end(); ++i) sort_one(slices[order[i]]);
            },
            tbb::simple_partitioner());
    } else {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, slices.size()),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) sort_one(slices[i]);
                          });
    }
}

std::uint32_t max_uid_code(std::span<const std::uint32_t> uid_codes) {
    return tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, uid_codes.size(), kScanChunk), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc = std::max(acc, uid_codes[i]);
            return acc;
        },
        [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
}

PackedTimeKeyPlan plan_packed_time_keys(std::span<const std::int64_t> timestamps) {
    const std::uint64_t n = timestamps.size();
    check_invariant(n > 0, "a key plan needs at least one row");
    const TimestampRange seen = timestamp_min_max(timestamps);
    PackedTimeKeyPlan plan;
    plan.row_bits = bit_length(n - 1);
    // Prefixes must stay below this so that they fit above the row bits.
    const unsigned __int128 limit =
        n >= 2 ? (unsigned __int128){1} << (64 - plan.row_bits) : std::numeric_limits<std::uint64_t>::max();

    if (seen.max < seen.min) {  // every timestamp is null: keys are row indices
        plan.packable = true;
        return plan;
    }
    const std::uint64_t range = static_cast<std::uint64_t>(seen.max) - static_cast<std::uint64_t>(seen.min);
    const std::uint64_t l = seen.any_null ? 1 : 0;
    auto pack_with = [&](std::uint64_t divisor) {
        plan.packable = true;
        plan.min_timestamp = seen.min;
        plan.null_offset = l;
        plan.divisor = divisor;
        return plan;
    };
    for (const std::uint64_t h : {1000000000ull, 1000000ull, 1000ull}) {
        if ((unsigned __int128){range / h} + l < limit &&
            timestamps_divisible_by(timestamps, static_cast<std::int64_t>(h)))
            return pack_with(h);
    }
    if ((unsigned __int128){range} + l < limit) return pack_with(1);
    return plan;
}

UninitVector<std::uint64_t> build_packed_time_keys(std::span<const std::int64_t> timestamps,
                                                  const PackedTimeKeyPlan& plan) {
    check_invariant(plan.packable, "packed keys need a packable plan");
    UninitVector<std::uint64_t> keys(timestamps.size());
    with_packed_time_key(plan, [&](auto key) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, timestamps.size(), kScanChunk),
                          [&](const tbb::blocked_range<std::size_t>& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) keys[i] = key(timestamps[i], i);
                          });
    });
    return keys;
}

std::vector<std::span<std::uint64_t>> split_into_group_slices(std::span<std::uint64_t> buffer,
                                                             std::span<const RowRange> group_ranges) {
    std::vector<std::span<std::uint64_t>> slices;
    slices.reserve(group_ranges.size());
    for (const RowRange& r : group_ranges) slices.push_back(buffer.subspan(r.start, r.end - r.start));
    return slices;
}

void sort_rows_by_time(std::span<std::uint64_t> rows, std::span<const std::int64_t> timestamps) {
    // Row indices are distinct, so this is a strict total order and the sort
    // yields the one sorted permutation. The timestamps are read in place at
    // every comparison: rewritten meanwhile, they leave the sort in its range.
    auto earlier = [timestamps](std::uint64_t a, std::uint64_t b) {
        const std::int64_t ta = timestamps[a], tb = timestamps[b];
        return ta < tb || (ta == tb && a < b);
    };
    guarded_sort(rows.begin(), rows.end(), earlier, rows.size() >= kParallelSortMin);
}

void unpack_row_indices(std::span<std::uint64_t> keys, std::uint32_t row_bits) {
    const std::uint64_t mask = row_bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << row_bits) - 1;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, keys.size(), kScanChunk),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t i = r.begin(); i != r.end(); ++i) keys[i] &= mask;
                      });
}

GroupedRows order_rows_by_group_and_time(std::span<const std::uint32_t> uid_codes,
                                         std::span<const std::int64_t> timestamps, std::uint64_t num_groups) {
    if (uid_codes.empty()) return {};
    if (uid_codes.size() != timestamps.size())
        throw InvalidInput(fmt::format("uid codes and timestamps must have the same length (got {} and {})",
                                       uid_codes.size(), timestamps.size()));
    GroupedRows result;
    result.sorted_indices.resize(uid_codes.size());
    advise_huge_pages(result.sorted_indices.data(), result.sorted_indices.size() * sizeof(std::uint64_t));
    const InputOrder order = order_if_ordered(uid_codes, timestamps, result.sorted_indices, &result.group_ranges);
    if (order != InputOrder::none) {
        checked_table_size(order == InputOrder::ascending ? uid_codes.back() : uid_codes.front(), num_groups);
        return result;
    }
    result.group_ranges.clear();
    const std::uint64_t table_size = checked_table_size(max_uid_code(uid_codes), num_groups);
    const PackedTimeKeyPlan plan = plan_packed_time_keys(timestamps);

    if (plan.packable) {
        with_packed_time_key(plan, [&](auto key) {
            result.group_ranges = scatter_rows_by_group(
                uid_codes, table_size, [&](std::size_t j) { return key(timestamps[j], j); }, result.sorted_indices);
        });
    } else {
        result.group_ranges = scatter_rows_by_group(
            uid_codes, table_size, [](std::size_t j) { return std::uint64_t{j}; }, result.sorted_indices);
    }
    const auto slices = split_into_group_slices(result.sorted_indices, result.group_ranges);
    sort_groups_by_time(slices, plan.packable ? TimeSortElement::packed_keys : TimeSortElement::row_indices,
                        timestamps);
    if (plan.packable) unpack_row_indices(result.sorted_indices, plan.row_bits);
    return result;
}

UninitVector<std::uint64_t> order_rows_by_time(std::span<const std::int64_t> timestamps) {
    if (timestamps.empty()) return {};
    UninitVector<std::uint64_t> rows(timestamps.size());
    advise_huge_pages(rows.data(), rows.size() * sizeof(std::uint64_t));
    if (order_if_ordered({}, timestamps, rows, nullptr) != InputOrder::none) return rows;
    const PackedTimeKeyPlan plan = plan_packed_time_keys(timestamps);
    if (plan.packable) {
        rows = build_packed_time_keys(timestamps, plan);
    } else {
        std::iota(rows.begin(), rows.end(), std::uint64_t{0});
    }
    const std::span<std::uint64_t> whole[] = {rows};
    sort_groups_by_time(whole, plan.packable ? TimeSortElement::packed_keys : TimeSortElement::row_indices,
                        timestamps);
    if (plan.packable) unpack_row_indices(rows, plan.row_bits);
    return rows;
}

GroupedRows group_rows_by_uid_code(std::span<const std::uint32_t> uid_codes, std::uint64_t num_groups) {
    if (uid_codes.empty()) return {};
    const std::uint64_t table_size = checked_table_size(max_uid_code(uid_codes), num_groups);
    GroupedRows result;
    result.sorted_indices.resize(uid_codes.size());
    result.group_ranges = scatter_rows_by_group(
        uid_codes, table_size, [](std::size_t j) { return std::uint64_t{j}; }, result.sorted_indices);
    return result;
}

}  // namespace korvane
