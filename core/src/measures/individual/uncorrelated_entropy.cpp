#include "measures/individual/uncorrelated_entropy.hpp"

#include <array>
#include <cmath>
#include <optional>
#include <ranges>
#include <vector>

#include "measures/individual/key_tally.hpp"
#include "measures/individual/location_key.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

namespace {

double entropy_term(std::uint64_t count, std::uint64_t total) {
    const double p = static_cast<double>(count) / static_cast<double>(total);
    return std::log2(p) * p;
}

double normalized_entropy(double h, std::size_t locations, bool normalize) {
    if (normalize) return locations == 1 ? 0.0 : h / std::log2(static_cast<double>(locations));
    return h;
}

// The entropy of the counts, met in order of first visit (the order of the sum).
template <class Counts>
double entropy_of_counts(const Counts& counts, std::uint64_t total, bool normalize) {
    double h = 0.0;
    for (const std::uint64_t count : counts) h = h - entropy_term(count, total);
    return normalized_entropy(h, std::ranges::size(counts), normalize);
}

// The same sum over counts laid out by first visit (zero at every other
// position): a position without a first visit subtracts +0.0, which leaves h
// unchanged bit for bit, so the loop needs no branch on the count. The terms of
// small counts, the common case with many locations, come from a table of the
// same values.
template <class Position>
double entropy_of_counts_by_first_visit(const Position* counts, std::size_t n, const TallyTotals& totals,
                                        bool normalize) {
    if (totals.distinct == 0) return 0.0;
    constexpr std::size_t kTabled = 64;
    std::array<double, kTabled> small{};
    for (std::size_t c = 1; c < kTabled; ++c) small[c] = entropy_term(c, totals.keyed);
    double h = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // The inner loop has no call, so h stays in a register.
        for (; i < n && counts[i] < kTabled; ++i) h = h - small[counts[i]];
        if (i < n) h = h - entropy_term(counts[i], totals.keyed);
    }
    return normalized_entropy(h, totals.distinct, normalize);
}

}  // namespace

double user_uncorrelated_entropy_indexed(std::span<const double> lat, std::span<const double> lng,
                                         const CheckedPositions& positions, const RowFilter& filter,
                                         bool normalize) {
    const std::size_t n = positions.size();
    if (is_large_group(n)) {
        return with_position_type(n, [&]<class Position>(Position) {
            const auto by_first = counts_by_first_position<LocationKey, LocationKeyHash, Position>(
                n,
                [&](std::size_t i) {
                    const std::uint64_t row = positions[i];
                    return filter.usable(row) ? std::optional(LocationKey::of(lat[row], lng[row])) : std::nullopt;
                },
                [&](std::size_t i) { filter.prefetch(positions[i]); });
            return entropy_of_counts_by_first_visit(by_first.counts.data(), n, by_first.totals, normalize);
        });
    }
    InsertionOrderedMap<LocationKey, std::uint64_t, LocationKeyHash> counts(n);
    std::uint64_t total = 0;
    constexpr std::size_t kAhead = 16;  // the rows are scattered: ask for them ahead
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) filter.prefetch(positions[i + kAhead]);
        const std::uint64_t row = positions[i];
        if (!filter.usable(row)) continue;
        ++counts[LocationKey::of(lat[row], lng[row])];
        ++total;
    }
    if (counts.size() == 0) return 0.0;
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
