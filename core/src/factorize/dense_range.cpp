/*
 * Provides the non-template steps of the dense path: the chunk length of its passes, gathering the
 * used cells into records, and numbering them. Numbering overwrites each used cell's complemented
 * first row with its code, which the code-writing pass then reads. The records come in slot order;
 * numbering keeps that order with the null category last, or reorders them by first row.
 */
#include "factorize/dense_range.hpp"

#include "factorize/row_order.hpp"

namespace korvane::factorize {

std::uint64_t dense_chunk_length(std::uint64_t rows, std::size_t threads) {
    // A thread count of 0 counts as 1. With 1,000,000 rows and 4 threads there are 32 parts of
    // 31,250 rows; with 100,000 rows and 8 threads, 1,563 is raised to 8,192.
    const std::uint64_t parts = 8 * std::uint64_t{std::max<std::size_t>(threads, 1)};
    return std::max((rows + parts - 1) / parts, kMinDenseChunk);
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
        // Both ends are clamped to the table size, so pieces past its end are empty.
        const std::uint64_t first = std::min(cells.size(), p * length), last = std::min(cells.size(), first + length);
        starts[p + 1] = static_cast<std::uint64_t>(std::count_if(cells.begin() + first, cells.begin() + last,
                                                                 [](std::uint32_t c) { return c != 0; }));
    });
    // The prefix sum turns counts into each piece's starting index; starts[pieces] is the total
    // record count.
    for (std::uint64_t p = 0; p < pieces; ++p) starts[p + 1] += starts[p];
    used.resize(starts[pieces]);
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        const std::uint64_t first = std::min(cells.size(), p * length), last = std::min(cells.size(), first + length);
        append_used_slots(cells, first, last, used.data() + starts[p]);
    });
    return used;
}

DenseNumbering number_used_slots(std::vector<UsedSlot> used, std::uint32_t null_cell, std::span<std::uint32_t> cells,
                                 bool sort, bool parallel, std::uint64_t rows) {
    DenseNumbering out;
    // Meaningful only when `null_cell` is non-zero, that is, when some row is null.
    const std::uint64_t first_null_row = static_cast<std::uint32_t>(~null_cell);
    // Unsorted, the null record joins the row ordering so the null category takes its code by
    // first appearance; sorted, it is appended last instead.
    if (!sort && null_cell != 0) used.push_back({first_null_row, kNullMarker});
    if (!used.empty()) check_code_limit(used.size() - 1);
    // One extra slot leaves room for the null representative pushed in the sorted case.
    out.representatives.reserve(used.size() + 1);
    out.representatives.resize(used.size());
    // The record at position p gets code p; codes are distinct, so cells are written in parallel.
    const auto assign = [&](std::uint64_t p, std::uint64_t first_row, std::uint32_t slot) {
        out.representatives[p] = first_row;
        // The null record has no cell to overwrite; only its position is kept as the null code.
        if (slot == kNullMarker) {
            out.null_code = static_cast<std::uint32_t>(p);
            return;
        }
        check_invariant(slot < cells.size(), "used slot outside the table");
        cells[slot] = static_cast<std::uint32_t>(p);
    };
    const auto row_of = [](const UsedSlot& u) { return u.first_row; };
    const auto slot_of_record = [](const UsedSlot& u) { return u.slot; };
    if (!sort) {
        visit_in_row_order(used, rows, parallel, row_of, slot_of_record, assign);
    } else if (parallel && used.size() >= kParallelSlots) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, used.size(), 4096), [&](const auto& range) {
            for (std::size_t p = range.begin(); p != range.end(); ++p) assign(p, used[p].first_row, used[p].slot);
        });
    } else {
        for (std::size_t p = 0; p < used.size(); ++p) assign(p, used[p].first_row, used[p].slot);
    }
    // Sorted, the null category follows every value: with 3 used values it gets code 3.
    if (sort && null_cell != 0) out.null_code = push_new_code(out.representatives, first_null_row);
    return out;
}

}  // namespace korvane::factorize
