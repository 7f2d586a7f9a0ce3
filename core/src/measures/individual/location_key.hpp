// LocationKey: the identity of a location in the individual measures, the exact
// bit patterns of latitude and longitude. No rounding or tolerance: -0.0 and
// +0.0 are two locations, and NaNs are one location only with equal bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include <boost/container_hash/hash.hpp>

namespace korvane {

struct LocationKey {
    std::uint64_t lat_bits;
    std::uint64_t lng_bits;

    static LocationKey of(double lat, double lng) {
        return {std::bit_cast<std::uint64_t>(lat), std::bit_cast<std::uint64_t>(lng)};
    }
    double lat() const { return std::bit_cast<double>(lat_bits); }
    double lng() const { return std::bit_cast<double>(lng_bits); }

    friend bool operator==(const LocationKey&, const LocationKey&) = default;
};

struct LocationKeyHash {
    std::size_t operator()(const LocationKey& key) const noexcept {
        std::size_t seed = 0;
        boost::hash_combine(seed, key.lat_bits);
        boost::hash_combine(seed, key.lng_bits);
        return seed;
    }
};

}  // namespace korvane
