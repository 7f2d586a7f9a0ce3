// The arcs of one direction of the graph that a contraction still works on,
// in one flat array: each node owns a block of it, its arcs sorted by the
// other end. A list that outgrows its block moves to a new block at the end;
// the array is compacted when the abandoned blocks outweigh the live arcs.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "utils/uninitialized.hpp"

namespace korvane::road::ch {

struct Arc {
    std::uint32_t node;  // the other end
    std::uint32_t id;    // input edge index, or the shortcut's index + the edge count
    std::uint64_t weight;
};

class FlatAdjacency {
public:
    // Lists of `sizes[v]` arcs each, to be filled through block(v).
    explicit FlatAdjacency(std::span<const std::uint32_t> sizes);

    std::uint32_t size(std::uint32_t v) const { return blocks_[v].size; }
    std::span<const Arc> list(std::uint32_t v) const { return {arcs_.data() + blocks_[v].first, blocks_[v].size}; }
    Arc* block(std::uint32_t v) { return arcs_.data() + blocks_[v].first; }

    // Gives every listed node room for new_sizes[i] arcs: a list that does
    // not fit moves to a new block at the end of the array (its arcs are
    // copied along), so that block(v) can then be rewritten in parallel.
    void resize_lists(std::span<const std::uint32_t> nodes, std::span<const std::uint32_t> new_sizes);
    // Sets the size of a list that block(v) has room for.
    void set_size(std::uint32_t v, std::uint32_t size) { blocks_[v].size = size; }
    // Drops the list of a contracted node.
    void release(std::uint32_t v) {
        used_ -= blocks_[v].size;
        blocks_[v].size = blocks_[v].capacity = 0;
    }
    // Moves the lists together when abandoned room outweighs the arcs in use.
    void compact_if_sparse();

private:
    struct Block {
        std::uint64_t first;
        std::uint32_t size, capacity;
    };
    UninitVector<Arc> arcs_;  // filled before read: a move or compaction writes every arc it keeps
    std::vector<Block> blocks_;
    std::uint64_t used_ = 0;  // arcs in the lists
    std::vector<std::pair<std::uint32_t, std::uint64_t>> moved_;  // (node, old first) of moved lists
};

}  // namespace korvane::road::ch
