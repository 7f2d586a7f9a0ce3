// The purpose of a stay looked up by (user ordinal, location code), for stays
// that carry no purpose column of their own.
#pragma once

#include <cstdint>
#include <span>

#include <boost/unordered/unordered_flat_map.hpp>

namespace korvane {

struct PurposeLookup {
    // Key: user ordinal in the high 32 bits, location code in the low 32 bits.
    boost::unordered_flat_map<std::uint64_t, std::uint16_t> purposes;

    static std::uint64_t key(std::uint32_t user, std::uint32_t location) {
        return (std::uint64_t{user} << 32) | location;
    }
};

// One entry per lookup row, in row order, so that the last of several rows with
// one key wins. Throws InvalidInput when the three columns differ in length
// (reading the shorter ones past their end is not an option).
PurposeLookup build_purpose_lookup(std::span<const std::uint32_t> user_idx,
                                   std::span<const std::uint32_t> location_code,
                                   std::span<const std::uint16_t> purpose_code);

}  // namespace korvane
