// The interest network of a catalogue of locations: two locations are linked
// by the number of distinct users who visited both.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

// One entry per unordered pair of distinct ranks that some user visited both
// of, sorted by (smaller, larger).
struct InterestNetwork {
    std::vector<std::uint32_t> smaller;
    std::vector<std::uint32_t> larger;
    std::vector<std::uint64_t> users;
};

// Visits (user_codes[i], location_ranks[i]); codes and ranks are opaque keys.
// The columns must be equally long ("user_codes and location_ranks must have
// the same length", InvalidInput). Sequential.
InterestNetwork interest_network_pairs(std::span<const std::uint32_t> user_codes,
                                       std::span<const std::uint32_t> location_ranks);

}  // namespace korvane
