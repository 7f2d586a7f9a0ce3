// The dense path for integer, date and timestamp columns whose valid values
// span a small range: one cell per value between min and max records the value's
// first row (as its 32-bit complement, so "smallest row" is an atomic unsigned
// maximum over a zero-filled table); the used cells are numbered and every row
// reads its code by direct indexing. No hashing.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "factorize/result.hpp"
#include "factorize/zeroed_cells.hpp"
#include "utils/errors.hpp"

namespace korvane::factorize {

// Column types up to 4,294,967,294 rows take the dense path, so every row's
// complement is non-zero and 0 can mean "no row".
inline constexpr std::uint64_t kDenseMaxRows = 0xFFFFFFFEull;
inline constexpr std::uint64_t kDenseMaxCells = std::uint64_t{1} << 26;
inline constexpr std::uint64_t kMinDenseChunk = 8192;
inline constexpr std::uint64_t kParallelSlots = 100'000;

// Rows per chunk of the dense passes: about 8 chunks per thread, at least 8192.
std::uint64_t dense_chunk_length(std::uint64_t rows, std::size_t threads);

template <std::integral T>
struct ValueRange {
    T min;
    T max;
};

template <std::integral T>
std::optional<ValueRange<T>> combine_ranges(std::optional<ValueRange<T>> a, std::optional<ValueRange<T>> b) {
    if (!a) return b;
    if (!b) return a;
    return ValueRange<T>{std::min(a->min, b->min), std::max(a->max, b->max)};
}

// Min and max of values without looking at validity; `values` is not empty.
// Separate accumulators and no branches so the compiler vectorises it.
template <std::integral T>
ValueRange<T> min_max(std::span<const T> values) {
    constexpr std::size_t kLanes = 16;
    T lo[kLanes], hi[kLanes];
    std::fill_n(lo, kLanes, values[0]);
    std::fill_n(hi, kLanes, values[0]);
    std::size_t i = 0;
    for (; i + kLanes <= values.size(); i += kLanes)
        for (std::size_t j = 0; j < kLanes; ++j) {
            lo[j] = values[i + j] < lo[j] ? values[i + j] : lo[j];
            hi[j] = values[i + j] > hi[j] ? values[i + j] : hi[j];
        }
    for (; i < values.size(); ++i) lo[0] = std::min(lo[0], values[i]), hi[0] = std::max(hi[0], values[i]);
    return {*std::min_element(lo, lo + kLanes), *std::max_element(hi, hi + kLanes)};
}

// Min and max over the valid rows [begin, end); null rows are not read.
template <std::integral T>
std::optional<ValueRange<T>> valid_min_max_rows(std::span<const T> values, const Validity& validity,
                                                std::uint64_t begin, std::uint64_t end) {
    std::optional<ValueRange<T>> range;
    for (std::uint64_t r = begin; r < end; ++r) {
        if (!validity.valid(r)) continue;
        const T v = values[r];
        if (!range)
            range = ValueRange<T>{v, v};
        else
            range->min = std::min(range->min, v), range->max = std::max(range->max, v);
    }
    return range;
}

// The value range of the valid rows, or nothing when every row is null.
template <std::integral T>
std::optional<ValueRange<T>> valid_min_max(std::span<const T> values, const Validity& validity, bool parallel) {
    const std::uint64_t n = values.size();
    if (n == 0) return std::nullopt;
    if (validity) validity.check_covers(n);
    const auto chunk_range = [&](std::uint64_t begin, std::uint64_t end) -> std::optional<ValueRange<T>> {
        if (validity) return valid_min_max_rows(values, validity, begin, end);
        return min_max(values.subspan(begin, end - begin));
    };
    if (!parallel) return chunk_range(0, n);
    const std::uint64_t length = dense_chunk_length(n, current_thread_count());
    const std::uint64_t chunks = (n + length - 1) / length;
    return tbb::parallel_reduce(
        tbb::blocked_range<std::uint64_t>(0, chunks, 1), std::optional<ValueRange<T>>{},
        [&](const auto& range, std::optional<ValueRange<T>> acc) {
            for (std::uint64_t c = range.begin(); c != range.end(); ++c)
                acc = combine_ranges(acc, chunk_range(c * length, std::min(n, (c + 1) * length)));
            return acc;
        },
        combine_ranges<T>);
}

// Cell i stands for min + i: 0 when no valid row holds the value, else NOT of
// its first row; null_cell likewise for the null rows.
template <std::integral T>
struct FirstOccurrenceTable {
    T min;
    ZeroedCells cells;
    std::uint32_t null_cell = 0;
};

// The slot of value v: v - min after widening both by the type's signedness;
// for 64-bit types the wrapping difference, exact because v lies in [min, max].
template <std::integral T>
std::uint64_t slot_of(T value, T min) {
    return static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(min);
}

// Raises cell to max(cell, NOT row); the load settles every repeat of a value
// within a chunk without a locked operation.
inline void mark_cell(std::uint32_t& cell, std::uint64_t row) {
    std::atomic_ref<std::uint32_t> ref(cell);
    const std::uint32_t candidate = ~static_cast<std::uint32_t>(row);
    std::uint32_t seen = ref.load(std::memory_order_relaxed);
    while (seen < candidate && !ref.compare_exchange_weak(seen, candidate, std::memory_order_relaxed)) {
    }
}

template <std::integral T>
void mark_first_occurrence_rows(std::span<const T> values, const Validity& validity, FirstOccurrenceTable<T>& table,
                                std::uint64_t begin, std::uint64_t end) {
    std::uint32_t* cells = table.cells.data();
    const std::uint64_t count = table.cells.size();
    // The table covers the range the first pass found: a value outside it was
    // rewritten since.
    const auto mark_value = [&](std::uint64_t r) {
        const std::uint64_t i = slot_of(values[r], table.min);
        if (i >= count) column_changed();
        mark_cell(cells[i], r);
    };
    if (validity) {
        for (std::uint64_t r = begin; r < end; ++r) {
            if (validity.valid(r))
                mark_value(r);
            else
                mark_cell(table.null_cell, r);
        }
    } else {
        for (std::uint64_t r = begin; r < end; ++r) mark_value(r);
    }
}

// Marks every row, chunk by chunk, on the pool when `parallel`.
template <std::integral T>
void mark_first_occurrence(std::span<const T> values, const Validity& validity, bool parallel,
                           FirstOccurrenceTable<T>& table) {
    const std::uint64_t n = values.size();
    check_invariant(n <= kDenseMaxRows, "too many rows for the dense path");
    if (validity) validity.check_covers(n);
    if (!parallel) return mark_first_occurrence_rows(values, validity, table, 0, n);
    const std::uint64_t length = dense_chunk_length(n, current_thread_count());
    const std::uint64_t chunks = (n + length - 1) / length;
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks, 1), [&](const auto& range) {
        for (std::uint64_t c = range.begin(); c != range.end(); ++c)
            mark_first_occurrence_rows(values, validity, table, c * length, std::min(n, (c + 1) * length));
    });
}

struct UsedSlot {
    std::uint64_t first_row;
    std::uint32_t slot;  // kNullMarker for the null category
};

// One record per non-zero cell, in ascending slot (so value) order; split over
// the pool when `parallel` and the table has at least 100,000 cells.
std::vector<UsedSlot> collect_used_slots(std::span<const std::uint32_t> cells, bool parallel);

// Numbers the categories (value order with the null category last, or first
// appearance), overwrites each used cell with its code and returns the
// representatives and the null code.
struct DenseNumbering {
    std::vector<std::uint64_t> representatives;
    std::uint32_t null_code = 0;
};
DenseNumbering number_used_slots(std::vector<UsedSlot> used, std::uint32_t null_cell, std::span<std::uint32_t> cells,
                                 bool sort, bool parallel, std::uint64_t rows);

// codes[j] = code of row start_row + j: its cell's code, or the null code.
template <std::integral T>
void write_dense_codes(std::span<const T> values, const Validity& validity, std::span<const std::uint32_t> cells, T min,
                       std::uint32_t null_code, std::uint64_t start_row, std::span<std::uint32_t> out) {
    check_invariant(start_row + out.size() <= values.size(), "chunk outside the column");
    const std::uint64_t count = cells.size();
    const T* v = values.data() + start_row;
    if (validity) {
        validity.check_covers(start_row + out.size());
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (!validity.valid(start_row + j)) {
                out[j] = null_code;
                continue;
            }
            const std::uint64_t i = slot_of(v[j], min);
            if (i >= count) column_changed();
            out[j] = cells[i];
        }
    } else {
        for (std::size_t j = 0; j < out.size(); ++j) {
            const std::uint64_t i = slot_of(v[j], min);
            if (i >= count) column_changed();
            out[j] = cells[i];
        }
    }
}

// The whole dense path. Declines (nothing) for 2^32 - 1 rows or more and, when
// `limit_span` (32- and 64-bit types), for a span not below min(4 n, 2^26).
template <std::integral T>
std::optional<FactorizationResult> factorize_dense_range(std::span<const T> values, const Validity& validity,
                                                         bool sort) {
    constexpr bool limit_span = sizeof(T) >= 4;
    const std::uint64_t n = values.size();
    if (n == 0) return FactorizationResult{};
    if (n > kDenseMaxRows) return std::nullopt;
    const std::size_t threads = current_thread_count();
    const bool parallel = n >= kParallelRows && threads >= 2;
    const auto range = valid_min_max(values, validity, parallel);
    if (!range) return FactorizationResult{CodeVector(n, 0), {0}};
    const std::uint64_t span = static_cast<std::uint64_t>(range->max) - static_cast<std::uint64_t>(range->min);
    if (limit_span && span >= std::min(4 * n, kDenseMaxCells)) return std::nullopt;

    FirstOccurrenceTable<T> table{range->min, ZeroedCells(span + 1)};
    mark_first_occurrence(values, validity, parallel, table);
    auto numbering = number_used_slots(collect_used_slots(table.cells.span(), parallel), table.null_cell,
                                       table.cells.span(), sort, parallel, n);

    FactorizationResult out;
    out.codes.resize(n);
    const std::uint64_t length = dense_chunk_length(n, threads);
    const std::uint64_t chunks = (n + length - 1) / length;
    const auto write_chunk = [&](std::uint64_t c) {
        const std::uint64_t begin = c * length, end = std::min(n, begin + length);
        write_dense_codes(values, validity, table.cells.span(), table.min, numbering.null_code, begin,
                          std::span(out.codes).subspan(begin, end - begin));
    };
    if (parallel)
        tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, chunks, 1), [&](const auto& r) {
            for (std::uint64_t c = r.begin(); c != r.end(); ++c) write_chunk(c);
        });
    else
        for (std::uint64_t c = 0; c < chunks; ++c) write_chunk(c);
    out.representatives = std::move(numbering.representatives);
    return out;
}

}  // namespace korvane::factorize
