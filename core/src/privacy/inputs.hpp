// The inputs of a privacy risk assessment: row columns, the grouping of rows
// into users, the targets and the attack.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "privacy/attack.hpp"

namespace korvane::privacy {

// Marks a row without a location, and a forced element that is no single row.
inline constexpr std::uint64_t kNoLocation = ~std::uint64_t{0};
inline constexpr std::uint64_t kNoRow = ~std::uint64_t{0};

struct PrivacyRiskInputs {
    std::span<const double> latitudes;  // degrees, one per row
    std::span<const double> longitudes;
    // Compared for equality only; absent means key 0 for every row.
    std::optional<std::span<const std::uint32_t>> time_keys;
    // Relative tolerance of the frequency, probability and proportion comparisons.
    double tolerance = 0.0;
    // Row positions listed group by group; absent means the rows in order.
    std::optional<std::span<const std::uint64_t>> indices;
    std::span<const std::uint64_t> ends;  // cumulative exclusive end of each user's group
    std::span<const std::uint64_t> target_user_indices;
    PrivacyAttack attack = PrivacyAttack::location;
    std::uint64_t knowledge_length = 0;
    bool force_instances = false;
    std::span<const std::uint8_t> valid_rows;       // 1 marks a usable row
    std::span<const std::uint64_t> location_ids;    // an H3 cell or a caller's id; kNoLocation: none
};

}  // namespace korvane::privacy
