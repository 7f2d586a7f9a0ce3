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

DenseNumbering number_used_slots(std::vector<UsedSlot> used, std::uint32_t null_cell, std::span<std::uint32_t> cells,
                                 bool sort, bool parallel) {
    DenseNumbering out;
    out.representatives.reserve(used.size() + 1);
    const std::uint64_t first_null_row = static_cast<std::uint32_t>(~null_cell);
    if (!sort) {
        if (null_cell != 0) used.push_back({first_null_row, kNullMarker});
        const auto by_row = [](const UsedSlot& a, const UsedSlot& b) { return a.first_row < b.first_row; };
        if (parallel && used.size() > kParallelSortElements)
            tbb::parallel_sort(used.begin(), used.end(), by_row);
        else
            std::sort(used.begin(), used.end(), by_row);
    }
    for (const UsedSlot& u : used) {
        const std::uint32_t code = push_new_code(out.representatives, u.first_row);
        if (u.slot == kNullMarker) {
            out.null_code = code;
            continue;
        }
        check_invariant(u.slot < cells.size(), "used slot outside the table");
        cells[u.slot] = code;
    }
    if (sort && null_cell != 0) out.null_code = push_new_code(out.representatives, first_null_row);
    return out;
}

}  // namespace korvane::factorize
