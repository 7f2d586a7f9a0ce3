// Parallel walk over the unordered pairs of n locations, for n x n matrices
// whose entry (i, j) and (j, i) share one costly value (the distance is the
// same bits both ways). Square tiles keep the mirrored writes in cache.
#pragma once

#include <algorithm>
#include <cstddef>

#include <tbb/blocked_range2d.h>
#include <tbb/parallel_for.h>

namespace korvane::models {

// Calls visit(i, j) once for every pair i <= j < n, in parallel; each call
// writes only the positions of its own pair.
template <class Visit>
void for_each_location_pair(std::size_t n, Visit&& visit) {
    constexpr std::size_t kTile = 64;
    const std::size_t tiles = (n + kTile - 1) / kTile;
    tbb::parallel_for(tbb::blocked_range2d<std::size_t>(0, tiles, 1, 0, tiles, 1), [&](const auto& r) {
        for (std::size_t ti = r.rows().begin(); ti != r.rows().end(); ++ti) {
            for (std::size_t tj = std::max(ti, r.cols().begin()); tj < r.cols().end(); ++tj) {
                const std::size_t i_end = std::min(n, (ti + 1) * kTile);
                const std::size_t j_end = std::min(n, (tj + 1) * kTile);
                for (std::size_t i = ti * kTile; i < i_end; ++i)
                    for (std::size_t j = std::max(i, tj * kTile); j < j_end; ++j) visit(i, j);
            }
        }
    });
}

}  // namespace korvane::models
