/*
 * Backs RowTags: set stores each row's tag plus one, so zero marks an untagged row, and
 * piece_starts counts the tagged rows of each piece of rows, giving each piece its first visiting
 * position.
 */
#include "factorize/row_order.hpp"

#include <atomic>

namespace korvane::factorize {

RowTags::RowTags(std::uint64_t rows) : rows_(rows), tags_(rows) {}

void RowTags::set(std::uint64_t row, std::uint32_t tag) {
    check_invariant(row < rows_, "first row outside the column");
    // Other tags stay below kNullMarker - 1, so tag + 1 never equals the marker.
    check_invariant(tag == kNullMarker || tag < kNullMarker - 1, "row tag out of range");
    // Atomic so that two records on one row (a broken invariant) race benignly until the count check.
    std::atomic_ref<std::uint32_t>(tags_.data()[row]).store(tag == kNullMarker ? tag : tag + 1, std::memory_order_relaxed);
}

std::vector<std::uint64_t> RowTags::piece_starts(std::uint64_t pieces, std::uint64_t length) const {
    std::vector<std::uint64_t> starts(pieces + 1, 0);
    tbb::parallel_for(std::uint64_t{0}, pieces, [&](std::uint64_t p) {
        const std::uint32_t* first = tags_.data() + std::min(rows_, p * length);
        const std::uint32_t* last = tags_.data() + std::min(rows_, (p + 1) * length);
        starts[p + 1] = static_cast<std::uint64_t>(std::count_if(first, last, [](std::uint32_t t) { return t != 0; }));
    });
    // Counts sit one slot ahead, so the running sum leaves starts[p] as the tagged rows before
    // piece p.
    for (std::uint64_t p = 0; p < pieces; ++p) starts[p + 1] += starts[p];
    return starts;
}

}  // namespace korvane::factorize
