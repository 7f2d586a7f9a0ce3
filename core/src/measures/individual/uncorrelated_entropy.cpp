#include "measures/individual/uncorrelated_entropy.hpp"

#include <cmath>
#include <optional>
#include <ranges>
#include <vector>

#include "measures/individual/key_tally.hpp"
#include "measures/individual/location_key.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

namespace {

// The entropy of the counts, met in order of first visit (the order of the
// sum). Many locations have their terms computed in blocks on the pool; the
// sum still runs in that order.
template <class Counts>
double entropy_of_counts(const Counts& counts, std::uint64_t total, bool normalize) {
    const std::size_t k = std::ranges::size(counts);
    if (k == 0) return 0.0;
    const auto term = [&](std::uint64_t count) {
        const double p = static_cast<double>(count) / static_cast<double>(total);
        return std::log2(p) * p;
    };
    double h = 0.0;
    if (!is_large_group(k)) {
        for (const std::uint64_t count : counts) h = h - term(count);
    } else {
        std::vector<double> terms(k);
        for_each_row_block(k, [&](std::size_t b, std::size_t e) {
            for (std::size_t j = b; j < e; ++j) terms[j] = term(counts[j]);
        });
        for (const double t : terms) h = h - t;
    }
    if (normalize) return k == 1 ? 0.0 : h / std::log2(static_cast<double>(k));
    return h;
}

}  // namespace

double user_uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                         std::span<const std::uint64_t> positions, const RowFilter& filter,
                                         bool normalize) {
    if (is_large_group(positions.size())) {
        auto tallies = tally_keys_in_blocks<LocationKey, LocationKeyHash>(positions.size(), [&](std::size_t i) {
            const std::uint64_t row = positions[i];
            return filter.usable(row) ? std::optional(LocationKey::of(lat[row], lng[row])) : std::nullopt;
        });
        sort_by_first_occurrence(tallies, positions.size());
        std::uint64_t total = 0;
        for (const auto& t : tallies) total += t.count;
        return entropy_of_counts(tallies | std::views::transform([](const auto& t) { return t.count; }), total,
                                 normalize);
    }
    InsertionOrderedMap<LocationKey, std::uint64_t, LocationKeyHash> counts(positions.size());
    std::uint64_t total = 0;
    for (const std::uint64_t row : positions) {
        if (!filter.usable(row)) continue;
        ++counts[LocationKey::of(lat[row], lng[row])];
        ++total;
    }
    return entropy_of_counts(counts.entries() | std::views::values, total, normalize);
}

std::vector<double> uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                                 std::span<const std::uint64_t> indices,
                                                 std::span<const std::uint64_t> ends, RowMask mask,
                                                 bool normalize) {
    return map_coordinate_groups<double>(lat, lng, indices, ends, mask, [&](auto positions, const RowFilter& filter) {
        return user_uncorrelated_entropy_indexed(lat, lng, positions, filter, normalize);
    });
}

}  // namespace korvane
