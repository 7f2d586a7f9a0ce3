// Chan-Chin: greedy corridor chains forward and backward, then the path with
// the fewest edges from the first to the last point through the union of
// their edges (breadth-first, ties to the node discovered first).
#include "preprocessing/simplify/corridor.hpp"

#include <algorithm>

namespace korvane::preprocessing {

namespace {

void link_chain(std::span<const std::size_t> chain, SimplifyScratch& s) {
    for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
        const std::size_t a = chain[k], b = chain[k + 1];
        s.links[a][s.link_count[a]++] = b;
        s.links[b][s.link_count[b]++] = a;
    }
}

}  // namespace

void chan_chin_keep(std::span<const PlanePoint> points, double epsilon_km, std::span<std::uint8_t> keep,
                    SimplifyScratch& s) {
    const std::size_t n = points.size();
    corridor_greedy_chain(points, epsilon_km, s.forward);
    s.reversed.assign(points.rbegin(), points.rend());
    corridor_greedy_chain(s.reversed, epsilon_km, s.backward);
    for (std::size_t& k : s.backward) k = n - 1 - k;
    std::reverse(s.backward.begin(), s.backward.end());

    // A node lies at most once on each strictly ascending chain: at most four links.
    s.links.resize(n);
    s.link_count.assign(n, 0);
    link_chain(s.forward, s);
    link_chain(s.backward, s);

    constexpr std::size_t none = ~std::size_t{0};
    s.visited.assign(n, 0);
    s.parent.assign(n, none);
    s.queue.clear();
    s.visited[0] = 1;
    s.queue.push_back(0);
    for (std::size_t head = 0; head < s.queue.size(); ++head) {
        const std::size_t u = s.queue[head];
        if (u == n - 1) break;
        for (std::uint8_t k = 0; k < s.link_count[u]; ++k) {
            const std::size_t v = s.links[u][k];
            if (s.visited[v]) continue;
            s.visited[v] = 1;
            s.parent[v] = u;
            s.queue.push_back(v);
        }
    }
    // The forward chain alone links 0 to n-1, so the search always gets there.
    for (std::size_t v = n - 1; v != none; v = s.parent[v]) keep[v] = 1;
}

}  // namespace korvane::preprocessing
