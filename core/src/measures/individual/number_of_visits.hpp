// Number of visits: the number of rows of each user.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvane {

// Positions per group of a validated indexed grouping; with valid_rows, only
// the positions whose row is flagged true (a row listed twice counts twice).
// A listed row beyond valid_rows throws InvalidInput. Sequential.
std::vector<std::uint64_t> number_of_visits_indexed(std::span<const std::uint64_t> indices,
                                                    std::span<const std::uint64_t> ends,
                                                    std::optional<std::span<const bool>> valid_rows);

// Rows per group of presorted ends validated over `rows` rows.
std::vector<std::uint64_t> number_of_visits_presorted(std::span<const std::uint64_t> ends, std::uint64_t rows);

}  // namespace korvane
