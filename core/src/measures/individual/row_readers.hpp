// Readers of the rows an indexed grouping lists, for the gathers that visit
// them in listed order: the columns in place, a copy staged on huge pages when
// long columns are read at random, or epoch milliseconds converted to seconds
// as they are read. Their prefetch is always inlined: a call to a function
// that only prefetches looks free of effects, and GCC drops it.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "grouping/row_filter.hpp"
#include "measures/individual/row_blocks.hpp"
#include "utils/huge_pages.hpp"
#include "utils/memory_budget.hpp"
#include "utils/time_units.hpp"

namespace korvane {

// Whether the positions read their rows at random: sampled neighbouring
// positions that mostly stay within a page of each other (sorted or reversed
// tables) are read in place.
inline bool reads_at_random(std::span<const std::uint64_t> positions) {
    constexpr std::size_t kSamples = 1024;
    constexpr std::uint64_t kPageRows = 4096 / sizeof(double);
    if (positions.size() < 2) return false;
    const std::size_t step = std::max<std::size_t>(1, (positions.size() - 1) / kSamples);
    std::size_t near = 0, seen = 0;
    for (std::size_t p = 0; p + 1 < positions.size(); p += step, ++seen) {
        const std::uint64_t a = positions[p], b = positions[p + 1];
        near += (a < b ? b - a : a - b) < kPageRows;
    }
    return 2 * near < seen;
}

// The K columns read in place.
template <std::size_t K>
struct ColumnRows {
    std::array<std::span<const double>, K> columns;

    std::uint64_t rows() const { return columns[0].size(); }
    [[gnu::always_inline]] void prefetch(std::uint64_t row) const {
        for (const auto& c : columns) __builtin_prefetch(&c[row]);
    }
    double value(std::uint64_t row, std::size_t c) const { return columns[c][row]; }
};

// The K columns copied row by row onto huge pages (a row's values side by
// side), in blocks on the pool: a row read at random then costs one cache line
// and rarely a TLB miss.
template <std::size_t K>
struct StagedRows {
    UninitHugeVector<double> values;

    explicit StagedRows(const std::array<std::span<const double>, K>& columns) : values(K * columns[0].size()) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, columns[0].size(), std::size_t{1} << 16),
                          [&](const auto& r) {
                              for (std::size_t i = r.begin(); i != r.end(); ++i) {
                                  for (std::size_t c = 0; c < K; ++c) values[K * i + c] = columns[c][i];
                              }
                          });
    }
    std::uint64_t rows() const { return values.size() / K; }
    [[gnu::always_inline]] void prefetch(std::uint64_t row) const { __builtin_prefetch(&values[K * row]); }
    double value(std::uint64_t row, std::size_t c) const { return values[K * row + c]; }
};

// Epoch milliseconds read in place as seconds (seconds_from_ms, so the values
// equal those of a converted column). Never staged: a converted copy would
// cost a full pass, more than the TLB misses of reading one column in place.
struct MillisecondRows {
    std::span<const std::int64_t> millis;

    std::uint64_t rows() const { return millis.size(); }
    [[gnu::always_inline]] void prefetch(std::uint64_t row) const { __builtin_prefetch(&millis[row]); }
    double value(std::uint64_t row, std::size_t) const { return seconds_from_ms(millis[row]); }
};

// How many listed rows ahead a walk over scattered rows asks for its rows.
inline constexpr std::size_t kRowsReadAhead = 32;

// The K values of the row listed at position p, and whether it is usable (the
// filter allows it and every value is finite); a position outside the rows is
// InvalidInput (the index validator's message), checked as it is read, since
// the positions are read in place. Asks first for the row listed a few
// positions on, when that is before `stop` and within the rows, so that the
// reads of a walk over scattered rows overlap.
template <std::size_t K, class Rows>
[[gnu::always_inline]] inline bool read_listed_row(const Rows& rows, const RowFilter& allowed,
                                                   std::span<const std::uint64_t> positions, std::size_t p,
                                                   std::size_t stop, std::array<double, K>& values) {
    if (p + kRowsReadAhead < stop && positions[p + kRowsReadAhead] < rows.rows()) {
        rows.prefetch(positions[p + kRowsReadAhead]);
        allowed.prefetch(positions[p + kRowsReadAhead]);
    }
    const std::uint64_t row = positions[p];
    if (row >= rows.rows()) index_out_of_rows();
    bool keep = allowed.usable(row);
    for (std::size_t c = 0; c < K; ++c) {
        values[c] = rows.value(row, c);
        keep = keep && std::isfinite(values[c]);
    }
    return keep;
}

// Calls visit(rows) with a reader of the columns: a copy staged on huge pages
// when the positions read long columns at random (charged to the budget and
// released on return), the columns themselves otherwise.
template <std::size_t K, class Visit>
decltype(auto) with_row_reader(const std::array<std::span<const double>, K>& columns,
                               std::span<const std::uint64_t> positions, MemoryBudget& budget, Visit&& visit) {
    const std::size_t rows = columns[0].size();
    if (rows >= row_blocking().staged_column_rows && positions.size() >= rows / 2 && reads_at_random(positions)) {
        budget.charge(rows, K * sizeof(double), "rows");
        return visit(StagedRows<K>(columns));
    }
    return visit(ColumnRows<K>{columns});
}

}  // namespace korvane
