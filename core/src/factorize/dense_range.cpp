#include "factorize/dense_range.hpp"

#include <new>

#include <tbb/parallel_sort.h>

namespace korvane::factorize {

std::uint64_t dense_chunk_length(std::uint64_t rows, std::size_t threads) {
    const std::uint64_t parts = 8 * std::uint64_t{std::max<std::size_t>(threads, 1)};
    return std::max((rows + parts - 1) / parts, kMinDenseChunk);
}

ZeroedCells::ZeroedCells(std::uint64_t count)
    : cells_(static_cast<std::uint32_t*>(std::calloc(std::max<std::uint64_t>(count, 1), sizeof(std::uint32_t)))),
      size_(count) {
    if (!cells_) throw std::bad_alloc();
}

namespace {

void append_used_slots(std::span<const std::uint32_t> cells, std::uint64_t first, std::uint64_t last,
                       UsedSlot* out) {
    for (std::uint64_t i = first; i < last; ++i)
        if (const std::uint32_t c = cells[i]; c != 0) *out++ = {static_cast<std::uint32_t>(~c), static_cast<std::uint32_t>(i)};
}

}  // namespace

std::vector<UsedSlot> collect_used_slots(std::span<const std::uint32_t> cells, bool parallel) {
    std::vector<UsedSlot> used;
    if (!parallel || cells.size() < kParallelSlots) {
        used.reserve(std::min<std::size_t>(cells.size(), 1 << 20));
        for (std::uint64_t i = 0; i < cells.size(); ++i)
            if (const std::uint32_t c = cells[i]; c != 0)
                used.push_back({static_cast<std::uint32_t>(~c), static_cast<std::uint32_t>(i)});
        return used;
    }
    // Count per piece, then fill each piece's part of one vector: the records
    // land in slot order however the pieces are scheduled.
    const std::uint64_t pieces = 8 * current_thread_count();
    const std::uint64_t length = (cells.size() + pieces - 1) / pieces;
    std::vector<std::uint64_t> starts(pieces + 1, 0);
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        const std::uint64_t first = std::min(cells.size(), p * length), last = std::min(cells.size(), first + length);
        starts[p + 1] = static_cast<std::uint64_t>(std::count_if(cells.begin() + first, cells.begin() + last,
                                                                 [](std::uint32_t c) { return c != 0; }));
    });
    for (std::uint64_t p = 0; p < pieces; ++p) starts[p + 1] += starts[p];
    used.resize(starts[pieces]);
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        const std::uint64_t first = std::min(cells.size(), p * length), last = std::min(cells.size(), first + length);
        append_used_slots(cells, first, last, used.data() + starts[p]);
    });
    return used;
}

void sort_used_slots_by_row(std::vector<UsedSlot>& used, std::uint64_t rows, bool parallel) {
    const auto by_row = [](const UsedSlot& a, const UsedSlot& b) { return a.first_row < b.first_row; };
    if (!parallel || used.size() <= kParallelSortElements) return std::sort(used.begin(), used.end(), by_row);
    // Each record's index + 1 at its first row, then the rows in order.
    ZeroedCells at_row(rows);
    const auto slots = at_row.span();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, used.size()), [&](const auto& range) {
        for (std::size_t i = range.begin(); i != range.end(); ++i) {
            check_invariant(used[i].first_row < rows, "first row outside the column");
            slots[used[i].first_row] = static_cast<std::uint32_t>(i + 1);
        }
    });
    const std::uint64_t pieces = 8 * current_thread_count();
    const std::uint64_t length = (rows + pieces - 1) / pieces;
    std::vector<std::uint64_t> starts(pieces + 1, 0);
    const auto piece = [&](std::uint64_t p) {
        const std::uint64_t first = std::min(rows, p * length);
        return slots.subspan(first, std::min(rows, first + length) - first);
    };
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        const auto part = piece(p);
        starts[p + 1] = static_cast<std::uint64_t>(std::count_if(part.begin(), part.end(), [](std::uint32_t i) { return i != 0; }));
    });
    for (std::uint64_t p = 0; p < pieces; ++p) starts[p + 1] += starts[p];
    check_invariant(starts[pieces] == used.size(), "first rows must be distinct");
    std::vector<UsedSlot> sorted(used.size());
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        std::uint64_t at = starts[p];
        for (const std::uint32_t i : piece(p))
            if (i != 0) sorted[at++] = used[i - 1];
    });
    used = std::move(sorted);
}

DenseNumbering number_used_slots(std::vector<UsedSlot> used, std::uint32_t null_cell, std::span<std::uint32_t> cells,
                                 bool sort, bool parallel, std::uint64_t rows) {
    DenseNumbering out;
    const std::uint64_t first_null_row = static_cast<std::uint32_t>(~null_cell);
    if (!sort) {
        if (null_cell != 0) used.push_back({first_null_row, kNullMarker});
        sort_used_slots_by_row(used, rows, parallel);
    }
    // Record i gets code i; codes are distinct, so the cells are written in parallel.
    if (!used.empty()) check_code_limit(used.size() - 1);
    out.representatives.reserve(used.size() + 1);
    out.representatives.resize(used.size());
    const auto assign = [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const UsedSlot& u = used[i];
            out.representatives[i] = u.first_row;
            if (u.slot == kNullMarker) {
                out.null_code = static_cast<std::uint32_t>(i);
                continue;
            }
            check_invariant(u.slot < cells.size(), "used slot outside the table");
            cells[u.slot] = static_cast<std::uint32_t>(i);
        }
    };
    if (parallel && used.size() >= kParallelSlots)
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, used.size(), 4096),
                          [&](const auto& range) { assign(range.begin(), range.end()); });
    else
        assign(0, used.size());
    if (sort && null_cell != 0) out.null_code = push_new_code(out.representatives, first_null_row);
    return out;
}

}  // namespace korvane::factorize
