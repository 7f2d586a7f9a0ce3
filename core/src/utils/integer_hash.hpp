// The hash of integer keys in flat hash maps and sets: a fixed multiplication
// by the 64-bit golden ratio; Boost's flat containers mix the product further.
// No result may depend on it: consumers of such maps sort, sum, or break ties
// by data (first-seen ranks), never by iteration order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

struct MultiplicativeHash {
    std::size_t operator()(std::uint64_t key) const noexcept {
        return static_cast<std::size_t>(key * 0x9e3779b97f4a7c15ULL);
    }
};

}  // namespace korvane
