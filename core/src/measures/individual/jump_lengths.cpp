#include "measures/individual/jump_lengths.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "measures/individual/row_blocks.hpp"
#include "measures/individual/usable_groups.hpp"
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
    PerUserValues out = consecutive_pair_layout(ends);
    for_each_group_piece(ends, [&](std::size_t first, std::size_t last) {
        for (std::size_t g = first; g != last; ++g) {
            fill_jumps_in_blocks(lat, lng, group_begin(ends, g), ends[g], out.slice(g));
        }
    });
    return out;
}

// Without a mask every listed row is mostly used: each group's jumps are then
// written straight into the layout of the listed rows as soon as the group is
// gathered, with no table-long buffer. Nothing when a row was dropped (a
// coordinate not finite).
std::optional<PerUserValues> jumps_if_every_row_used(std::span<const double> lat, std::span<const double> lng,
                                                     std::span<const std::uint64_t> indices,
                                                     std::span<const std::uint64_t> ends) {
    PerUserValues out = consecutive_pair_layout(ends);
    std::atomic<bool> dropped{false};
    auto jumps = [&](std::size_t g, const std::array<std::span<const double>, 2>& used) {
        if (used[0].size() != ends[g] - group_begin(ends, g)) {
            dropped.store(true, std::memory_order_relaxed);
        } else if (!dropped.load(std::memory_order_relaxed)) {
            fill_jumps_in_blocks(used[0], used[1], 0, used[0].size(), out.slice(g));
        }
    };
    for_each_usable_group<2>({lat, lng}, std::nullopt, indices, ends, jumps);
    if (dropped.load()) return std::nullopt;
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
    validate_indexed_ranges(lat.size(), indices, ends);
    if (mask && mask->size() != lat.size()) {
        throw InvalidInput("valid_rows and coordinates must have the same length");
    }
    if (profile) print_phase(fmt::format("validation: {:.6f}s", seconds_since(validation_start)));

    // The used rows are gathered into presorted order first, so that the
    // scattered rows are read once and the jumps run over contiguous memory.
    const auto kernel_start = Clock::now();
    std::optional<PerUserValues> out;
    if (!mask) out = jumps_if_every_row_used(lat, lng, indices, ends);
    std::optional<UsableGroups<2>> used;
    if (!out) used = gather_usable_groups<2>({lat, lng}, mask, indices, ends);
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
