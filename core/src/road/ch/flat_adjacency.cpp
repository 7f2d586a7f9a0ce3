#include "road/ch/flat_adjacency.hpp"

#include <algorithm>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/chunks.hpp"

namespace korvane::road::ch {

namespace {

// Room for the lists that will move to the end before the next compaction:
// growing the array past its capacity would copy it whole on one thread.
std::uint64_t with_room(std::uint64_t arcs) { return arcs + arcs / 2 + 4096; }

}  // namespace

FlatAdjacency::FlatAdjacency(std::span<const std::uint32_t> sizes) : blocks_(sizes.size()) {
    std::uint64_t at = 0;
    for (std::size_t v = 0; v < sizes.size(); ++v) {
        blocks_[v] = {at, sizes[v], sizes[v]};
        at += sizes[v];
    }
    arcs_.reserve(with_room(at));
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

// The lists are laid out again in node order, chunk by chunk of nodes: each
// chunk counts its arcs, then copies its lists from its offset and sets their
// blocks, so nothing the size of the node count is made or walked on one
// thread.
void FlatAdjacency::compact_if_sparse() {
    if (arcs_.size() < 2 * used_ + 4096) return;
    std::vector<std::uint64_t> offset(chunk_count(blocks_.size()) + 1, 0);
    for_each_chunk(blocks_.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        for (std::size_t v = begin; v < end; ++v) offset[c + 1] += blocks_[v].size;
    });
    for (std::size_t c = 1; c < offset.size(); ++c) offset[c] += offset[c - 1];
    UninitVector<Arc> arcs;
    arcs.reserve(with_room(offset.back()));
    arcs.resize(offset.back());
    for_each_chunk(blocks_.size(), [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::uint64_t at = offset[c];
        for (std::size_t v = begin; v < end; ++v) {
            Block& b = blocks_[v];
            std::copy_n(arcs_.begin() + static_cast<std::ptrdiff_t>(b.first), b.size,
                        arcs.begin() + static_cast<std::ptrdiff_t>(at));
            b = {at, b.size, b.size};
            at += b.size;
        }
    });
    arcs_.swap(arcs);
    used_ = offset.back();
}

}  // namespace korvane::road::ch
