// The core's view of an Arrow validity bitmap.
#pragma once

#include <cstdint>

namespace korvane {

// An optional Arrow validity bitmap (LSB first, starting at bit `offset`); a
// null pointer means every row is valid.
struct ValidityBitmap {
    const std::uint8_t* bits = nullptr;
    std::uint64_t offset = 0;
    bool valid(std::uint64_t row) const {
        if (bits == nullptr) return true;
        const std::uint64_t i = row + offset;
        return (bits[i >> 3] >> (i & 7)) & 1;
    }
};

}  // namespace korvane
