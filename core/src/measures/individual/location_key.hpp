// The identity of a location in the individual measures: the exact bit patterns
// of latitude and longitude. No rounding or tolerance: 0.0 and -0.0 are two
// locations, and NaNs are one location only when their bits agree.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>

namespace korvane {

struct LocationKey {
    std::uint64_t lat_bits;
    std::uint64_t lng_bits;
    friend bool operator==(const LocationKey&, const LocationKey&) = default;
};

inline LocationKey location_key(double lat, double lng) noexcept {
    return {std::bit_cast<std::uint64_t>(lat), std::bit_cast<std::uint64_t>(lng)};
}

// A fixed multiplicative mix of the two words; the containers post-mix it. No
// result may depend on this hash or on the iteration order it produces.
struct LocationKeyHash {
    std::size_t operator()(const LocationKey& k) const noexcept {
        const std::uint64_t h = k.lat_bits * 0x9e3779b97f4a7c15ULL;
        return static_cast<std::size_t>((h ^ (h >> 29)) + k.lng_bits * 0xc2b2ae3d27d4eb4fULL);
    }
};

using LocationKeySet = boost::unordered_flat_set<LocationKey, LocationKeyHash>;

template <class V>
using LocationKeyMap = boost::unordered_flat_map<LocationKey, V, LocationKeyHash>;

}  // namespace korvane
