#include "measures/individual/waiting_times.hpp"

#include "grouping/grouping.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/row_readers.hpp"
#include "measures/individual/usable_groups.hpp"
#include "measures/individual/usable_pairs.hpp"
#include "utils/time_units.hpp"

namespace korvane {

namespace {

// The gaps between consecutive rows from `start` on into out (one per slot),
// second(i) being row i's time in seconds; each row's time is read once. A
// large group's gaps are taken in blocks on the pool.
template <class Second>
void fill_gaps(Second second, std::uint64_t start, std::span<double> out) {
    if (out.empty()) return;  // a group of fewer than two rows: its first row may not exist
    for_each_row_block(out.size(), [&](std::size_t begin, std::size_t end) {
        double earlier = second(start + begin);
        for (std::size_t j = begin; j < end; ++j) {
            const double later = second(start + j + 1);
            out[j] = later - earlier;
            earlier = later;
        }
    });
}

// The gaps of every presorted group over `rows` rows.
template <class Second>
PerUserValues waiting_times_of_groups(Second second, std::uint64_t rows, std::span<const std::uint64_t> ends) {
    PerUserValues out = consecutive_pair_layout(ends, rows);
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            const RowRange group = group_range(ends, g, rows);
            fill_gaps(second, group.start, out.pair_slice(g, group));
        }
    });
    return out;
}

}  // namespace

PerUserValues waiting_times_presorted(std::span<const double> seconds, std::span<const std::uint64_t> ends) {
    return waiting_times_of_groups([seconds](std::uint64_t i) { return seconds[i]; }, seconds.size(), ends);
}

PerUserValues waiting_times_presorted(std::span<const std::int64_t> millis, std::span<const std::uint64_t> ends) {
    // Converted as they are read: a converted column would be one more pass
    // over the rows, as long as the gaps' own.
    return waiting_times_of_groups([millis](std::uint64_t i) { return seconds_from_ms(millis[i]); }, millis.size(),
                                   ends);
}

PerUserValues waiting_times_indexed(std::span<const std::int64_t> millis, std::span<const std::uint64_t> indices,
                                    std::span<const std::uint64_t> ends, RowMask mask) {
    // The milliseconds are read at the listed rows and converted there, and
    // each gap is taken while its rows are in cache; the listed positions are
    // checked in the same pass. A dropped row moves the later gaps, so then
    // the kept seconds are gathered into presorted order first, read from the
    // milliseconds as well (no converted column).
    validate_indexed_ends(indices.size(), ends);
    const std::span<const std::uint64_t> positions = listed_positions(indices, ends);
    validate_indices_below(millis.size(), indices.subspan(positions.size()));
    auto gaps = [](const std::array<std::span<const double>, 1>& seconds, std::size_t begin, std::size_t,
                   std::span<double> out) { fill_gaps([&](std::uint64_t i) { return seconds[0][i]; }, begin, out); };
    if (auto out = consecutive_pair_values_if_every_row_used<1>(MillisecondRows{millis}, mask, positions, ends, gaps)) {
        return std::move(*out);
    }
    validate_indices_below(millis.size(), positions);
    MemoryBudget budget;
    const UsableGroups<1> used = gather_usable_rows<1>(MillisecondRows{millis}, mask, positions, ends, budget);
    return waiting_times_presorted(used.column(0), used.ends());
}

}  // namespace korvane
