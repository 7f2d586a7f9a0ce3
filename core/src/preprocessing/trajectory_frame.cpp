#include "preprocessing/trajectory_frame.hpp"

#include <algorithm>

#include "utils/errors.hpp"

namespace korvane::preprocessing {

void validate_trajectory_ranges(std::uint64_t shortest_column, std::span<const RowRange> ranges) {
    validate_row_ranges(shortest_column, ranges);
    // Workers write the rows of their range: two ranges sharing a row would race.
    std::vector<RowRange> sorted;
    sorted.reserve(ranges.size());
    for (const RowRange& r : ranges)
        if (r.start < r.end) sorted.push_back(r);
    std::sort(sorted.begin(), sorted.end(), [](const RowRange& a, const RowRange& b) { return a.start < b.start; });
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].start < sorted[i - 1].end) throw InvalidInput("ranges must not overlap");
}

void validate_disjoint_groups(std::uint64_t n, const IndexedGrouping& grouping) {
    // A row listed twice within one group is one worker's; only rows shared
    // between groups would be written by two workers at once.
    std::vector<std::uint8_t> taken(n, 0);
    for (std::size_t g = 0; g < grouping.ends.size(); ++g) {
        const auto positions = group_positions(grouping.sorted_indices, grouping.ends, g);
        for (const std::uint64_t row : positions)
            if (taken[row]) throw InvalidInput("index must not appear in more than one group");
        for (const std::uint64_t row : positions) taken[row] = 1;
    }
}

}  // namespace korvane::preprocessing
