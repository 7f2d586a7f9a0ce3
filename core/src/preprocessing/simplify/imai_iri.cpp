// Imai-Iri: from the current kept point, jump to the point within its reach
// that itself reaches farthest (one step of look-ahead over the reach table).
#include "preprocessing/simplify/corridor.hpp"

namespace korvane::preprocessing {

void imai_iri_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                   std::vector<std::size_t>& reach) {
    const std::size_t n = points.size();
    reach.resize(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) reach[i] = corridor_farthest_reach(points, i, epsilon_km);
    keep[0] = 1;
    std::size_t cur = 0;
    while (cur + 1 < n) {  // a step without progress (negative epsilon) may land on n-1
        const std::size_t far = reach[cur];
        if (far >= n - 1) break;
        std::size_t next = cur + 1;
        if (far > cur + 1) {
            for (std::size_t j = cur + 2; j <= far; ++j)
                if (reach[j] > reach[next]) next = j;  // the smallest of equal reaches
        }
        keep[next] = 1;
        cur = next;
    }
    keep[n - 1] = 1;
}

}  // namespace korvane::preprocessing
