#include "social/clustering.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane {

double local_clustering_coefficient(const ContactAdjacency& adj, std::uint64_t x) {
    const std::span<const std::uint32_t> list = adj.list(x);
    const std::uint64_t k = list.size();
    if (k < 2) return 0.0;
    std::uint64_t t = 0;
    for (const std::uint32_t w : list) {
        const auto above_in = [w](std::span<const std::uint32_t> l) {
            return l.subspan(std::upper_bound(l.begin(), l.end(), w) - l.begin());
        };
        t += count_common_entries(above_in(list), above_in(adj.list(w)));
    }
    return 2.0 * static_cast<double>(t) / static_cast<double>(k * (k - 1));
}

std::vector<double> local_clustering_coefficients(const ContactAdjacency& adj) {
    const std::uint64_t node_count = adj.node_count();
    std::vector<double> coefficients(node_count);
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, node_count, 64),
                      [&](const tbb::blocked_range<std::uint64_t>& r) {
                          for (std::uint64_t x = r.begin(); x != r.end(); ++x) {
                              coefficients[x] = local_clustering_coefficient(adj, x);
                          }
                      });
    return coefficients;
}

std::vector<double> local_clustering_coefficients(std::uint64_t node_count, std::span<const std::uint32_t> edge_from,
                                                  std::span<const std::uint32_t> edge_to) {
    return local_clustering_coefficients(build_contact_adjacency(node_count, edge_from, edge_to));
}

}  // namespace korvane
