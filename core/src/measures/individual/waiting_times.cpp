#include "measures/individual/waiting_times.hpp"

#include "measures/individual/row_blocks.hpp"
#include "measures/individual/usable_groups.hpp"

namespace korvane {

namespace {

// The gaps between consecutive rows from `start` on into out (one per slot);
// a large group's gaps are taken in blocks on the pool.
void fill_gaps(std::span<const double> seconds, std::uint64_t start, std::span<double> out) {
    for_each_row_block(out.size(), [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) out[j] = seconds[start + j + 1] - seconds[start + j];
    });
}

}  // namespace

PerUserValues waiting_times_presorted(std::span<const double> seconds, std::span<const std::uint64_t> ends) {
    PerUserValues out = consecutive_pair_layout(ends);
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            fill_gaps(seconds, group_begin(ends, g), out.slice(g));
        }
    });
    return out;
}

PerUserValues waiting_times_indexed(std::span<const double> seconds, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask) {
    // The kept timestamps gathered into presorted order: the scattered rows
    // are read once, and each gap is taken between neighbours in memory.
    const UsableGroups<1> used = gather_usable_groups<1>({seconds}, mask, indices, ends);
    return waiting_times_presorted(used.column(0), used.ends());
}

}  // namespace korvane
