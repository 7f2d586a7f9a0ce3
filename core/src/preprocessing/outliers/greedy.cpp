// greedy: each step from the raw previous point within the limit.
// smart_greedy: the longest chain of points each reachable from the one before.
#include <algorithm>

#include "preprocessing/outliers/outliers.hpp"

namespace korvane::preprocessing {

void greedy_keep_mask(const Trajectory& tr, double max_speed_kmh, std::span<std::uint8_t> keep) {
    for (std::size_t i = 1; i < tr.size(); ++i) keep[i] = speed_within_limit_kmh(tr, max_speed_kmh, i - 1, i).first;
}

void smart_greedy_keep_mask(const Trajectory& tr, double max_speed_kmh, std::span<std::uint8_t> keep,
                            OutlierScratch& s) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t n = tr.size();
    auto& chains = s.chains;  // active chains in list order: (last point, length)
    chains.clear();
    s.predecessor.assign(n, kNone);
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t best = 1;
        bool absorbed_any = false;
        for (auto& [last, length] : chains) {
            if (!speed_within_limit_kmh(tr, max_speed_kmh, last, k).first) continue;
            if (length + 1 > best) {
                best = length + 1;
                s.predecessor[k] = last;
            }
            length = 0;  // absorbed: marked by a length no active chain has
            absorbed_any = true;
        }
        if (absorbed_any)
            chains.erase(std::remove_if(chains.begin(), chains.end(), [](const auto& c) { return c.second == 0; }),
                         chains.end());
        chains.emplace_back(k, best);
    }
    // The longest chain; among equal lengths the last in the list.
    std::size_t chosen = 0;
    for (std::size_t c = 1; c < chains.size(); ++c)
        if (chains[c].second >= chains[chosen].second) chosen = c;
    std::fill(keep.begin(), keep.end(), std::uint8_t{0});
    for (std::size_t p = chains[chosen].first; p != kNone; p = s.predecessor[p]) keep[p] = 1;
}

}  // namespace korvane::preprocessing
