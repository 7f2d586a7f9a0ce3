// Per-day contact graphs built from contact events.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "social/pair_key.hpp"
#include "utils/memory_budget.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

// The edges of one window: canonical pairs (first < second), ascending and
// each once. Builders of windows from other sources bring theirs into this
// form with sort_window_pairs.
using WindowPairs = std::vector<PairKey>;

// One contact graph per window, in window order. Windows built here are the
// consecutive UTC days from the first day touched to the last, empty days
// included; window_starts_ms holds one start per window.
struct EventGraphs {
    std::vector<WindowPairs> windows;
    std::vector<std::int64_t> window_starts_ms;
};

// The column form of EventGraphs: the edges of window w are the positions
// edge_offsets[w] up to edge_offsets[w + 1] of edge_from and edge_to.
struct EventGraphsCsr {
    std::vector<std::int64_t> window_starts_ms;
    std::vector<std::uint64_t> edge_offsets;
    UninitVector<std::uint32_t> edge_from;
    UninitVector<std::uint32_t> edge_to;
};

// Sorts the keys ascending and drops repeats, in place.
void sort_window_pairs(WindowPairs& pairs);

// Windows are numbered by 32 bits: at most this many (some twelve million
// years of days).
inline constexpr std::uint64_t kWindowLimit = std::uint64_t{1} << 32;

// The windows of EventGraphs that hold an edge, each with its position among
// all window_count windows (ascending); the others are empty. What needs only
// the number of windows never lays out the empty ones.
struct ContactWindows {
    std::uint64_t window_count = 0;
    std::int64_t first_day = 0;  // the UTC day of window 0
    std::vector<std::uint64_t> positions;
    std::vector<WindowPairs> windows;
};

// The contact graphs of validated events (see validate_event_graph_input):
// users a != b are joined in the window of day d when a day piece of a stay of
// a and one of b at the same location overlap by at least min_contact_ms, a
// day piece being the part of a stay within that day, kept only when it lasts
// at least min_contact_ms. The day pieces are charged to `budget` before any
// is made, and the pairs of a bucket (a location on a day) of many pieces
// before they are made, counted by the same sweep: data whose graphs cannot
// be held (a crowd at one place, more than kWindowLimit windows) fails with a
// MemoryError-kind exception (SizeOverflow) early. Parallel on the current
// arena; the result does not depend on it.
ContactWindows build_contact_windows(std::span<const std::uint32_t> users, std::span<const std::uint32_t> locations,
                                     std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms,
                                     std::int64_t min_contact_ms, MemoryBudget& budget);

// The bytes of one window laid out in EventGraphs, and in the column form.
inline constexpr std::uint64_t kWindowBytes = sizeof(WindowPairs) + sizeof(std::int64_t);
inline constexpr std::uint64_t kCsrWindowBytes = 2 * sizeof(std::uint64_t);

// Every window laid out, the empty ones included. A stray time far from the
// others makes millions: callers charge them (kWindowBytes each, with what
// else they lay out per window) before, so that such data fails at once.
EventGraphs spread_over_windows(ContactWindows&& held);

// The column form of the events' contact graphs, every window charged first.
EventGraphsCsr build_event_graphs_csr(std::span<const std::uint32_t> users, std::span<const std::uint32_t> locations,
                                      std::span<const std::int64_t> starts_ms, std::span<const std::int64_t> ends_ms,
                                      std::int64_t min_contact_ms, MemoryBudget& budget);

// The column form, its edges charged to `budget` first (its windows, which
// the caller laid out, are the caller's to charge); the windows must hold
// canonical, sorted, unique pairs.
EventGraphsCsr event_graphs_to_csr(const EventGraphs& graphs, MemoryBudget& budget);

// Event graphs from a column form whose offsets passed window_offsets_valid
// and whose endpoints are below node_count: per window, self pairs dropped,
// each pair canonical, repeats merged; the window starts copied as given.
// Offsets or endpoints that no longer pass when read (a caller rewrote them)
// throw InvalidInput.
EventGraphs event_graphs_from_csr(std::uint64_t node_count, std::span<const std::int64_t> window_starts_ms,
                                  std::span<const std::uint64_t> edge_offsets,
                                  std::span<const std::uint32_t> edge_from, std::span<const std::uint32_t> edge_to);

// The first and the second elements of the pairs, in their order.
struct EdgeColumns {
    std::vector<std::uint32_t> edge_from;
    std::vector<std::uint32_t> edge_to;
};
EdgeColumns split_edge_pairs(std::span<const PairKey> pairs);

}  // namespace korvane
