// Daily mobility motifs: per user and day, the graph of moves between the
// distinct places (location, purpose) of the day, anchored at the user's home
// place and reduced to its canonical MotifCode.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "measures/individual/motif_code.hpp"
#include "measures/individual/purpose_lookup.hpp"
#include "utils/days.hpp"

namespace korvane {

// Purposes looked up per (user ordinal, location code); absent keys take `unmatched`.
struct JoinedPurposes {
    const PurposeLookup* lookup;
    std::uint16_t unmatched;
};

// Either one purpose code per row or a lookup.
using PurposeSource = std::variant<std::span<const std::uint16_t>, JoinedPurposes>;

struct MotifColumns {
    std::span<const std::uint32_t> location_codes;
    PurposeSource purposes;
    std::span<const std::int64_t> start_timestamps;  // microseconds since 1970-01-01 UTC
    std::span<const std::int64_t> end_timestamps;    // checked for length only
    std::optional<std::span<const double>> durations;
    std::uint16_t home_purpose_code;
};

struct MotifNode {
    std::uint32_t location;
    std::uint16_t purpose;
    bool operator==(const MotifNode&) const = default;
};

// One row per user and day block: users in group order, blocks in row order.
struct DailyMotifRows {
    std::vector<std::uint64_t> users;
    std::vector<std::int32_t> days;
    std::vector<MotifCode> motifs;
};

// The purpose of row `row` of the group at position `user`.
inline std::uint16_t row_purpose_code(const MotifColumns& columns, std::uint32_t user, std::uint64_t row) {
    if (const auto* codes = std::get_if<std::span<const std::uint16_t>>(&columns.purposes)) return (*codes)[row];
    const auto& joined = std::get<JoinedPurposes>(columns.purposes);
    const auto it = joined.lookup->purposes.find(PurposeLookup::key(user, columns.location_codes[row]));
    return it == joined.lookup->purposes.end() ? joined.unmatched : it->second;
}

// Checks the column lengths and the grouping (an IndexedGrouping when
// `indices` is given, else presorted `ends`), then extracts every group's
// motifs in parallel. Throws InvalidInput with the first failed check.
// With KORVANE_PROFILE_MOTIFS set, writes one timing line to standard error.
DailyMotifRows compute_daily_motifs(const MotifColumns& columns,
                                    std::optional<std::span<const std::uint64_t>> indices,
                                    std::span<const std::uint64_t> ends);

}  // namespace korvane
