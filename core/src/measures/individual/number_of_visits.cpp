#include "measures/individual/number_of_visits.hpp"

#include "measures/individual/groups.hpp"
#include "utils/errors.hpp"

namespace korvane {

std::vector<std::uint64_t> number_of_visits_indexed(std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends,
                                                    std::optional<std::span<const bool>> valid_rows) {
    if (!valid_rows) return number_of_visits_presorted(ends, indices.size());
    return map_groups<std::uint64_t>(ends, [&](std::size_t g) {
        const auto positions = group_positions(indices, ends, g);
        // A large group's flags are counted in blocks on the pool; integer
        // counts, so their sum does not depend on the blocks.
        const auto counts = map_row_blocks<std::uint64_t>(positions.size(), [&](std::size_t b, std::size_t e) {
            std::uint64_t count = 0;
            for (const std::uint64_t row : positions.subspan(b, e - b)) {
                // The flags are not tied to the row count, so a short array
                // must not be read past its end.
                if (row >= valid_rows->size()) throw InvalidInput("index must be within valid_rows array bounds");
                count += (*valid_rows)[row];
            }
            return count;
        });
        std::uint64_t count = 0;
        for (const std::uint64_t c : counts) count += c;
        return count;
    });
}

std::vector<std::uint64_t> number_of_visits_presorted(std::span<const std::uint64_t> ends, std::uint64_t rows) {
    std::vector<std::uint64_t> counts(ends.size());
    for (std::size_t g = 0; g < ends.size(); ++g) {
        const RowRange group = group_range(ends, g, rows);
        counts[g] = group.end - group.start;
    }
    return counts;
}

}  // namespace korvane
