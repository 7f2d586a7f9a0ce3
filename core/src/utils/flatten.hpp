// Helpers for concatenating per-group result lists into columns, each column
// allocated once at its final size.
#pragma once

#include <cstddef>

namespace korvane {

// The number of items over all lists.
template <class Lists>
std::size_t total_size(const Lists& lists) {
    std::size_t total = 0;
    for (const auto& list : lists) total += list.size();
    return total;
}

// Reserves room for n elements in every vector given.
template <class... Vectors>
void reserve_all(std::size_t n, Vectors&... vectors) {
    (vectors.reserve(n), ...);
}

}  // namespace korvane
