#include "road/ch/flat_adjacency.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace korvane::road::ch {

FlatAdjacency::FlatAdjacency(std::span<const std::uint32_t> sizes) : blocks_(sizes.size()) {
    std::uint64_t at = 0;
    for (std::size_t v = 0; v < sizes.size(); ++v) {
        blocks_[v] = {at, sizes[v], sizes[v]};
        at += sizes[v];
    }
    arcs_.resize(at);
    used_ = at;
}

void FlatAdjacency::resize_lists(std::span<const std::uint32_t> nodes, std::span<const std::uint32_t> new_sizes) {
    std::uint64_t end = arcs_.size();
    const std::uint64_t old_end = end;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        Block& b = blocks_[nodes[i]];
        used_ = used_ + new_sizes[i] - b.size;
        if (new_sizes[i] <= b.capacity) continue;
        // Half again as much room, so that a growing hub moves only now and then.
        moved_.push_back({nodes[i], b.first});
        b.first = end;
        b.capacity = new_sizes[i] + std::min(new_sizes[i] / 2, 0xffffffffu - new_sizes[i]);
        end += b.capacity;
    }
    if (end == old_end) return;
    arcs_.resize(end);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, moved_.size(), 64), [&](const auto& r) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
            const auto [v, from] = moved_[i];
            std::copy_n(arcs_.begin() + static_cast<std::ptrdiff_t>(from), blocks_[v].size,
                        arcs_.begin() + static_cast<std::ptrdiff_t>(blocks_[v].first));
        }
    });
    moved_.clear();
}

void FlatAdjacency::compact_if_sparse() {
    if (arcs_.size() < 2 * used_ + 4096) return;
    std::vector<Block> blocks(blocks_.size());
    std::uint64_t at = 0;
    for (std::size_t v = 0; v < blocks_.size(); ++v) {
        blocks[v] = {at, blocks_[v].size, blocks_[v].size};
        at += blocks_[v].size;
    }
    std::vector<Arc> arcs(at);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks_.size(), 4096), [&](const auto& r) {
        for (std::size_t v = r.begin(); v != r.end(); ++v) {
            std::copy_n(arcs_.begin() + static_cast<std::ptrdiff_t>(blocks_[v].first), blocks_[v].size,
                        arcs.begin() + static_cast<std::ptrdiff_t>(blocks[v].first));
        }
    });
    arcs_.swap(arcs);
    blocks_.swap(blocks);
    used_ = at;
}

}  // namespace korvane::road::ch
