#include "measures/individual/jump_lengths.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/row_readers.hpp"
#include "measures/individual/usable_groups.hpp"
#include "measures/individual/usable_pairs.hpp"
#include "utils/errors.hpp"
#include "utils/haversine.hpp"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void print_phase(const std::string& text) { fmt::print(stderr, "[jump_lengths::native] {}\n", text); }

// The jumps between consecutive rows of [start, end) into out (end - start - 1
// values); a large group's jumps are taken in blocks on the pool, each value
// computed exactly as on one thread.
void fill_jumps_in_blocks(std::span<const double> lat, std::span<const double> lng, std::uint64_t start,
                          std::uint64_t end, std::span<double> out) {
    if (end - start < 2) return;
    for_each_row_block(out.size(), [&](std::size_t begin, std::size_t stop) {
        fill_consecutive_distances_km(lat, lng, start + begin, start + stop + 1, out.subspan(begin, stop - begin));
    });
}

// The jumps of every presorted group (validated ends) in group order.
PerUserValues jumps_of_groups(std::span<const double> lat, std::span<const double> lng,
                              std::span<const std::uint64_t> ends) {
    PerUserValues out = consecutive_pair_layout(ends, lat.size());
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            const RowRange rows = group_range(ends, g, lat.size());
            fill_jumps_in_blocks(lat, lng, rows.start, rows.end, out.pair_slice(g, rows));
        }
    });
    return out;
}

}  // namespace

std::vector<double> compute_jump_lengths_km(std::span<const double> lat, std::span<const double> lng) {
    std::vector<double> out(lat.size() >= 2 ? lat.size() - 1 : 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.size(), 4096), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = haversine_km(lat[i], lng[i], lat[i + 1], lng[i + 1]);
    });
    return out;
}

PerUserValues compute_jump_lengths_indexed(std::span<const double> lat, std::span<const double> lng,
                                           std::span<const std::uint64_t> indices,
                                           std::span<const std::uint64_t> ends, RowMask mask) {
    const bool profile = std::getenv("KORVANE_PROFILE_JUMP_LENGTHS") != nullptr;
    const auto total_start = Clock::now();
    const auto validation_start = Clock::now();
    if (lat.size() != lng.size()) throw InvalidInput("latitudes and longitudes must have the same length");
    // The listed positions up to the last end are checked while they are read.
    validate_indexed_ends(indices.size(), ends);
    const std::span<const std::uint64_t> positions = listed_positions(indices, ends);
    validate_indices_below(lat.size(), indices.subspan(positions.size()));
    if (mask && mask->size() != lat.size()) {
        throw InvalidInput("valid_rows and coordinates must have the same length");
    }
    if (profile) print_phase(fmt::format("validation: {:.6f}s", seconds_since(validation_start)));

    // Each block of listed rows is gathered and its jumps taken while the rows
    // are in cache. A dropped row moves the later jumps, so then the usable
    // rows are gathered into presorted order first.
    const auto kernel_start = Clock::now();
    auto jumps = [](const std::array<std::span<const double>, 2>& coordinates, std::size_t begin, std::size_t end,
                    std::span<double> slots) {
        fill_jumps_in_blocks(coordinates[0], coordinates[1], begin, end, slots);
    };
    MemoryBudget budget;
    std::optional<UsableGroups<2>> used;
    std::optional<PerUserValues> out = with_row_reader<2>({lat, lng}, positions, budget, [&](const auto& rows) {
        auto walked = consecutive_pair_values_if_every_row_used<2>(rows, mask, positions, ends, jumps);
        if (!walked) {
            // Through the walk's own reader: a staged copy is made once.
            validate_indices_below(lat.size(), positions);
            used = gather_usable_rows<2>(rows, mask, positions, ends, budget);
        }
        return walked;
    });
    if (profile) {
        print_phase(fmt::format("indexed kernel and per-user result allocation: {:.6f}s",
                                seconds_since(kernel_start)));
    }

    const auto flatten_start = Clock::now();
    if (!out) out = jumps_of_groups(used->column(0), used->column(1), used->ends());
    if (profile) {
        print_phase(fmt::format("flattening: {:.6f}s; total: {:.6f}s", seconds_since(flatten_start),
                                seconds_since(total_start)));
    }
    return std::move(*out);
}

PerUserValues compute_jump_lengths_presorted(std::span<const double> lat, std::span<const double> lng,
                                             std::span<const std::uint64_t> ends) {
    validate_coordinates_and_ranges(lat.size(), lng.size(), ranges_from_ends(ends));
    return jumps_of_groups(lat, lng, ends);
}

}  // namespace korvane
