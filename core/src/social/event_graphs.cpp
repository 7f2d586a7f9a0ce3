#include "social/event_graphs.hpp"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/parallel_sort.h>

#include "social/contact_adjacency.hpp"
#include "social/contact_events.hpp"
#include "utils/checked.hpp"
#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/radix_sort.hpp"

namespace korvane {

namespace {

constexpr const char* kTimes = "starts_ms and ends_ms";

// Windows are UTC days; day d covers [d × kDayMs, (d + 1) × kDayMs).
constexpr std::int64_t kDayMs = kMillisecondsPerDay;

constexpr std::int64_t day_of(std::int64_t ms) { return epoch_day(ms, kDayMs); }

// The part of one stay within one day, in the bucket (window << 32 |
// location) that is swept together.
struct Piece {
    std::uint64_t bucket;
    std::int64_t start;
    std::int64_t end;
    std::uint32_t user;
};

std::uint64_t bucket_of(std::uint64_t window, std::uint32_t location) { return window << 32 | location; }
std::uint64_t window_of(std::uint64_t bucket) { return bucket >> 32; }

bool starts_before(const Piece& a, const Piece& b) { return a.start < b.start; }

// Groups the pieces by bucket, in bucket order. When the window, the location
// and the piece's position fit one 64-bit key together, a radix sort of those
// keys orders them; otherwise a comparison sort does.
void sort_by_bucket(UninitVector<Piece>& pieces, std::uint64_t window_count) {
    const std::size_t n = pieces.size();
    if (n < 2) return;
    const std::uint32_t max_location = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, 1 << 14), std::uint32_t{0},
        [&](const tbb::blocked_range<std::size_t>& r, std::uint32_t acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) acc = std::max(acc, static_cast<std::uint32_t>(pieces[i].bucket));
            return acc;
        },
        [](std::uint32_t a, std::uint32_t b) { return std::max(a, b); });
    const unsigned index_bits = std::bit_width(n - 1), location_bits = std::bit_width(max_location);
    if (index_bits + location_bits + std::bit_width(window_count - 1) > 63) {
        tbb::parallel_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.bucket < b.bucket; });
        return;
    }
    UninitVector<std::uint64_t> keys(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const std::uint64_t location = static_cast<std::uint32_t>(pieces[i].bucket);
            keys[i] = (window_of(pieces[i].bucket) << (location_bits + index_bits)) | (location << index_bits) | i;
        }
    });
    parallel_radix_sort(keys);
    const std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;
    UninitVector<Piece> sorted(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) sorted[i] = pieces[keys[i] & index_mask];
    });
    pieces.swap(sorted);
}

// How many day pieces of [start, end) last at least min_contact_ms, without
// walking the days: a stray time far from the others must cost a size check,
// not a loop over billions of days.
std::uint64_t kept_piece_count(std::int64_t start, std::int64_t end, std::int64_t min_contact_ms) {
    if (start == end) return 0;
    const std::int64_t first = day_of(start), last = day_of(end - 1);
    if (first == last) return end - start >= min_contact_ms ? 1 : 0;
    std::uint64_t count = ((first + 1) * kDayMs - start >= min_contact_ms ? 1 : 0) +
                          (end - last * kDayMs >= min_contact_ms ? 1 : 0);
    if (kDayMs >= min_contact_ms) count += static_cast<std::uint64_t>(last - first - 1);
    return count;
}

// Writes the kept day pieces of one row from `out` on, day by day; windows
// count from first_day.
void cut_row(std::uint32_t user, std::uint32_t location, std::int64_t start, std::int64_t end,
             std::int64_t min_contact_ms, std::int64_t first_day, Piece* out) {
    if (start == end) return;
    const std::int64_t last = day_of(end - 1);
    for (std::int64_t d = day_of(start); d <= last; ++d) {
        const std::int64_t piece_start = std::max(start, d * kDayMs);
        const std::int64_t piece_end = std::min(end, (d + 1) * kDayMs);
        if (piece_end - piece_start >= min_contact_ms) {
            *out++ = {bucket_of(static_cast<std::uint64_t>(d - first_day), location), piece_start, piece_end, user};
        }
    }
}

// Working memory of the sweep, reused from bucket to bucket and left empty
// after each: the open pieces as a min-heap of (end, user), and the users with
// an open piece, each with its number of open pieces.
struct SweepScratch {
    std::vector<std::pair<std::int64_t, std::uint32_t>> open;
    std::vector<std::uint32_t> active;
    std::vector<std::uint32_t> open_pieces;
    boost::unordered_flat_map<std::uint32_t, std::uint32_t> slot;  // user -> index into active

    void open_piece(std::int64_t end, std::uint32_t user) {
        open.emplace_back(end, user);
        std::push_heap(open.begin(), open.end(), std::greater<>());
        const auto [it, inserted] = slot.try_emplace(user, static_cast<std::uint32_t>(active.size()));
        if (inserted) {
            active.push_back(user);
            open_pieces.push_back(1);
        } else {
            ++open_pieces[it->second];
        }
    }

    void close_first_piece() {
        std::pop_heap(open.begin(), open.end(), std::greater<>());
        const std::uint32_t user = open.back().second;
        open.pop_back();
        const auto it = slot.find(user);
        const std::uint32_t i = it->second;
        if (--open_pieces[i] != 0) return;
        slot.erase(it);
        if (i + 1 != active.size()) {
            active[i] = active.back();
            open_pieces[i] = open_pieces.back();
            slot[active[i]] = i;
        }
        active.pop_back();
        open_pieces.pop_back();
    }

    void clear() {
        for (const std::uint32_t user : active) slot.erase(user);
        active.clear();
        open_pieces.clear();
        open.clear();
    }
};

// The sweep over one bucket (pieces in order of start): calls
// meets(p, active) for each piece p with the users of the pieces still open
// when it starts, p's own user possibly among them. A piece still open when a
// later one starts at s overlaps it by at least min_contact_ms exactly when it
// ends at or after s + min_contact_ms, since every kept piece lasts that
// long; pieces closed for one start can never qualify for a later one.
template <class Meets>
void sweep_bucket(std::span<const Piece> pieces, std::int64_t min_contact_ms, SweepScratch& scratch, Meets&& meets) {
    for (const Piece& p : pieces) {
        // No overflow: p lasts at least min_contact_ms, so p.start + min_contact_ms <= p.end.
        const std::int64_t open_until = p.start + min_contact_ms;
        while (!scratch.open.empty() && scratch.open.front().first < open_until) scratch.close_first_piece();
        meets(p, std::span<const std::uint32_t>(scratch.active));
        scratch.open_piece(p.end, p.user);
    }
    scratch.clear();
}

// How many pairs bucket_contact_edges appends for the bucket before it
// drops repeats, found without making them.
std::uint64_t bucket_contact_pair_count(std::span<const Piece> pieces, std::int64_t min_contact_ms,
                                        SweepScratch& scratch) {
    std::uint64_t count = 0;
    sweep_bucket(pieces, min_contact_ms, scratch, [&](const Piece& p, std::span<const std::uint32_t> active) {
        count += active.size() - (scratch.slot.contains(p.user) ? 1 : 0);
    });
    return count;
}

// Appends the contact pairs of one bucket (pieces in order of start) to
// `pairs`, ascending and each once.
void bucket_contact_edges(std::span<const Piece> pieces, std::int64_t min_contact_ms, SweepScratch& scratch,
                          WindowPairs& pairs) {
    if (pieces.size() < 2) return;
    if (pieces.size() == 2) {
        const Piece &a = pieces[0], &b = pieces[1];
        if (a.user != b.user && a.end >= b.start + min_contact_ms) pairs.push_back(canonical_pair_key(a.user, b.user));
        return;
    }
    const std::size_t first = pairs.size();
    sweep_bucket(pieces, min_contact_ms, scratch, [&](const Piece& p, std::span<const std::uint32_t> active) {
        for (const std::uint32_t v : active) {
            if (v != p.user) pairs.push_back(canonical_pair_key(p.user, v));
        }
    });
    const std::span<PairKey> found(pairs.data() + first, pairs.size() - first);
    if (found.size() > (std::size_t{1} << 16)) {
        parallel_radix_sort(found);
    } else {
        std::sort(found.begin(), found.end());
    }
    pairs.erase(std::unique(pairs.begin() + static_cast<std::ptrdiff_t>(first), pairs.end()), pairs.end());
}

// Buckets of this many pieces or more have their pairs counted and charged
// before they are made (a crowd at one place can have billions); smaller ones
// are charged with what they made, a chunk's together.
constexpr std::size_t kCountedBucketPieces = 256;

// The bytes of one contact pair while the graphs are built: in its chunk's
// list and in its window's.
constexpr std::uint64_t kPairBytes = 2 * sizeof(PairKey);

// Buckets are swept in chunks of consecutive buckets of about this many
// pieces; a chunk never splits a bucket.
constexpr std::size_t kChunkPieces = 1 << 14;

// The pairs one chunk found, in bucket order: the pairs of window `window`
// end at position `end`.
struct WindowSegment {
    std::uint64_t window;
    std::size_t end;
};
struct ChunkPairs {
    WindowPairs pairs;
    std::vector<WindowSegment> segments;
};

}  // namespace

void sort_window_pairs(WindowPairs& pairs) {
    // A window of one bucket is in order already.
    if (std::adjacent_find(pairs.begin(), pairs.end(), std::greater_equal<>()) == pairs.end()) return;
    if (pairs.size() > (1 << 16)) {
        tbb::parallel_sort(pairs.begin(), pairs.end());
    } else {
        std::sort(pairs.begin(), pairs.end());
    }
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

ContactWindows build_contact_windows(std::span<const std::uint32_t> users, std::span<const std::uint32_t> locations,
                                     std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms,
                                     std::int64_t min_contact_ms, MemoryBudget& budget) {
    const std::size_t n = users.size();
    ContactWindows graphs;
    if (n == 0) return graphs;
    // Each pass reads the times anew: a caller that rewrites them while the
    // call runs gets an error once a row no longer passes the checks, or no
    // longer fits what an earlier pass found, never pieces placed for other
    // times.
    const auto row_times = [&](std::size_t i) {
        const std::int64_t start = starts_ms[i], end = ends_ms[i];
        if (!event_times_valid(start, end)) input_changed(kTimes);
        return std::pair(start, end);
    };

    // Days touched by any row, zero-length rows included.
    using DayRange = std::pair<std::int64_t, std::int64_t>;
    const auto [first_day, last_day] = tbb::parallel_reduce(
        tbb::blocked_range<std::size_t>(0, n, 1 << 14),
        DayRange(std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()),
        [&](const tbb::blocked_range<std::size_t>& r, DayRange acc) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) {
                const auto [start, end] = row_times(i);
                acc.first = std::min(acc.first, start);
                acc.second = std::max(acc.second, end);
            }
            return acc;
        },
        [](DayRange a, DayRange b) { return DayRange(std::min(a.first, b.first), std::max(a.second, b.second)); });
    const std::int64_t first = day_of(first_day), last = day_of(last_day - 1);
    const std::uint64_t window_count = last >= first ? static_cast<std::uint64_t>(last - first) + 1 : 0;
    // Window indices must fit the upper half of a bucket key (4 billion days,
    // some twelve million years).
    if (window_count > kWindowLimit) {
        throw SizeOverflow(
            fmt::format("the events span {} days, more daily windows than 32 bits can number", window_count));
    }
    graphs.window_count = window_count;
    graphs.first_day = first;
    // A row's times, checked again, with the number of its kept pieces; its
    // days must lie among the windows.
    struct RowPieces {
        std::int64_t start, end;
        std::uint64_t count;
    };
    const auto row_pieces = [&](std::size_t i) {
        const auto [start, end] = row_times(i);
        if (start != end && (day_of(start) < first || day_of(end - 1) > last)) input_changed(kTimes);
        return RowPieces{start, end, kept_piece_count(start, end, min_contact_ms)};
    };

    // Every row's pieces get their place before any is cut.
    std::vector<std::uint64_t> piece_offsets(n + 1);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 14), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) piece_offsets[i + 1] = row_pieces(i).count;
    });
    for (std::size_t i = 0; i < n; ++i) piece_offsets[i + 1] = checked_add(piece_offsets[i + 1], piece_offsets[i]);
    const std::uint64_t piece_count = piece_offsets[n];
    // The pieces, their copy in bucket order and the keys of that sort.
    budget.charge(piece_count, 2 * sizeof(Piece) + 2 * sizeof(std::uint64_t), "event days");
    UninitVector<Piece> pieces(piece_count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1 << 12), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            // cut_row writes as many pieces as kept_piece_count counts.
            const RowPieces row = row_pieces(i);
            if (row.count != piece_offsets[i + 1] - piece_offsets[i]) input_changed(kTimes);
            cut_row(users[i], locations[i], row.start, row.end, min_contact_ms, first, pieces.data() + piece_offsets[i]);
        }
    });
    std::vector<std::uint64_t>().swap(piece_offsets);
    sort_by_bucket(pieces, window_count);

    // Chunks of whole buckets, swept in parallel.
    std::vector<std::size_t> chunk_starts{0};
    for (std::size_t i = 0, chunk_start = 0; i < pieces.size();) {
        std::size_t j = i + 1;
        while (j < pieces.size() && pieces[j].bucket == pieces[i].bucket) ++j;
        if (j - chunk_start >= kChunkPieces && j < pieces.size()) {
            chunk_starts.push_back(j);
            chunk_start = j;
        }
        i = j;
    }
    chunk_starts.push_back(pieces.size());
    const std::size_t chunk_count = chunk_starts.size() - 1;
    std::vector<ChunkPairs> chunks(chunk_count);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunk_count, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        SweepScratch scratch;
        for (std::size_t c = r.begin(); c != r.end(); ++c) {
            ChunkPairs& out = chunks[c];
            const std::size_t end = chunk_starts[c + 1];
            std::uint64_t uncharged = 0;  // the pairs of the chunk's small buckets, charged together
            for (std::size_t i = chunk_starts[c]; i < end;) {
                std::size_t j = i + 1;
                while (j < end && pieces[j].bucket == pieces[i].bucket) ++j;
                // The order among pieces of equal start does not show: each
                // of them finds the others open, whichever comes first.
                std::sort(pieces.begin() + i, pieces.begin() + j, starts_before);
                const std::span<const Piece> bucket(pieces.data() + i, j - i);
                const std::size_t before = out.pairs.size();
                if (bucket.size() >= kCountedBucketPieces) {
                    const std::uint64_t count = bucket_contact_pair_count(bucket, min_contact_ms, scratch);
                    budget.charge(count, kPairBytes, "pairs");
                    out.pairs.reserve(checked_add<std::uint64_t>(before, count));
                }
                bucket_contact_edges(bucket, min_contact_ms, scratch, out.pairs);
                if (bucket.size() < kCountedBucketPieces) uncharged += out.pairs.size() - before;
                if (out.pairs.size() != before) {
                    const std::uint64_t window = window_of(pieces[i].bucket);
                    if (!out.segments.empty() && out.segments.back().window == window) {
                        out.segments.back().end = out.pairs.size();
                    } else {
                        out.segments.push_back({window, out.pairs.size()});
                    }
                }
                i = j;
            }
            budget.charge(uncharged, kPairBytes, "pairs");
        }
    });
    UninitVector<Piece>().swap(pieces);

    // Each window gathers its segments (consecutive, as chunks follow day
    // order) and becomes a sorted set.
    struct Span {
        std::uint64_t window;
        std::size_t chunk, begin, end;
    };
    std::vector<Span> spans;
    for (std::size_t c = 0; c < chunk_count; ++c) {
        std::size_t begin = 0;
        for (const WindowSegment& s : chunks[c].segments) {
            spans.push_back({s.window, c, begin, s.end});
            begin = s.end;
        }
    }
    std::vector<std::size_t> window_spans;  // starts of the runs of spans of one window
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i == 0 || spans[i].window != spans[i - 1].window) window_spans.push_back(i);
    }
    window_spans.push_back(spans.size());
    const std::size_t held = window_spans.size() - 1;
    graphs.positions.resize(held);
    graphs.windows.resize(held);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, held, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k != r.end(); ++k) {
            graphs.positions[k] = spans[window_spans[k]].window;
            WindowPairs& window = graphs.windows[k];
            for (std::size_t s = window_spans[k]; s < window_spans[k + 1]; ++s) {
                const WindowPairs& from = chunks[spans[s].chunk].pairs;
                window.insert(window.end(), from.begin() + spans[s].begin, from.begin() + spans[s].end);
            }
            sort_window_pairs(window);
        }
    });
    return graphs;
}

EventGraphs spread_over_windows(ContactWindows&& held) {
    EventGraphs graphs;
    graphs.windows.resize(held.window_count);
    graphs.window_starts_ms.resize(held.window_count);
    for (std::uint64_t k = 0; k < held.window_count; ++k) {
        graphs.window_starts_ms[k] = (held.first_day + static_cast<std::int64_t>(k)) * kDayMs;
    }
    for (std::size_t k = 0; k < held.windows.size(); ++k) graphs.windows[held.positions[k]] = std::move(held.windows[k]);
    return graphs;
}

EventGraphsCsr build_event_graphs_csr(std::span<const std::uint32_t> users, std::span<const std::uint32_t> locations,
                                      std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms,
                                      std::int64_t min_contact_ms, MemoryBudget& budget) {
    ContactWindows held = build_contact_windows(users, locations, starts_ms, ends_ms, min_contact_ms, budget);
    budget.charge(held.window_count, kWindowBytes + kCsrWindowBytes, "windows");
    return event_graphs_to_csr(spread_over_windows(std::move(held)), budget);
}

EventGraphsCsr event_graphs_to_csr(const EventGraphs& graphs, MemoryBudget& budget) {
    const std::size_t window_count = graphs.windows.size();
    std::uint64_t edges = 0;
    for (const WindowPairs& pairs : graphs.windows) edges += pairs.size();
    budget.charge(edges, 2 * sizeof(std::uint32_t), "edges");
    EventGraphsCsr csr;
    csr.window_starts_ms = graphs.window_starts_ms;
    csr.edge_offsets.resize(window_count + 1);
    for (std::size_t w = 0; w < window_count; ++w) {
        csr.edge_offsets[w + 1] = csr.edge_offsets[w] + graphs.windows[w].size();
    }
    csr.edge_from.resize(csr.edge_offsets[window_count]);
    csr.edge_to.resize(csr.edge_offsets[window_count]);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, window_count), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t w = r.begin(); w != r.end(); ++w) {
            const WindowPairs& pairs = graphs.windows[w];
            std::uint64_t at = csr.edge_offsets[w];
            for (std::size_t i = 0; i < pairs.size(); ++i, ++at) {
                check_invariant(pair_first(pairs[i]) < pair_second(pairs[i]) && (i == 0 || pairs[i - 1] < pairs[i]),
                                "window pairs must be canonical, sorted and unique");
                csr.edge_from[at] = pair_first(pairs[i]);
                csr.edge_to[at] = pair_second(pairs[i]);
            }
        }
    });
    return csr;
}

EventGraphs event_graphs_from_csr(std::uint64_t node_count, std::span<const std::int64_t> window_starts_ms,
                                  std::span<const std::uint64_t> edge_offsets,
                                  std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to) {
    EventGraphs graphs;
    graphs.window_starts_ms.assign(window_starts_ms.begin(), window_starts_ms.end());
    graphs.windows.resize(edge_offsets.size() - 1);
    const std::uint64_t edges = std::min(edge_from.size(), edge_to.size());
    tbb::parallel_for(std::size_t{0}, graphs.windows.size(), [&](std::size_t w) {
        // The offsets and ids were checked before, but are read here anew: a
        // caller that rewrote them meanwhile gets an error, not a window read
        // out of its columns or an id beyond the nodes.
        const std::uint64_t begin = edge_offsets[w], end = edge_offsets[w + 1];
        if (begin > end || end > edges) input_changed("edge_offsets");
        WindowPairs& pairs = graphs.windows[w];
        pairs.reserve(end - begin);
        for (std::uint64_t i = begin; i < end; ++i) {
            const std::uint32_t from = edge_from[i], to = edge_to[i];
            if (from >= node_count || to >= node_count) throw InvalidInput(kEndpointBeyondNodes);
            if (from != to) pairs.push_back(canonical_pair_key(from, to));
        }
        sort_window_pairs(pairs);
    });
    return graphs;
}

EdgeColumns split_edge_pairs(std::span<const PairKey> pairs) {
    EdgeColumns columns;
    columns.edge_from.resize(pairs.size());
    columns.edge_to.resize(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        columns.edge_from[i] = pair_first(pairs[i]);
        columns.edge_to[i] = pair_second(pairs[i]);
    }
    return columns;
}

}  // namespace korvane
