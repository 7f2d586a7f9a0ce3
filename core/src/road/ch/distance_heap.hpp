// The priority queue of the hierarchy's Dijkstra searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace korvane::road::ch {

// A binary min-heap of (distance, node) entries ordered by distance alone. A
// node may be queued again with a smaller distance; the search skips entries
// whose distance is no longer the node's.
class DistanceHeap {
public:
    struct Entry {
        std::uint64_t dist;
        std::uint32_t node;
    };

    bool empty() const { return entries_.empty(); }
    std::uint64_t min() const { return entries_.front().dist; }
    std::uint32_t min_node() const { return entries_.front().node; }
    void push(std::uint64_t dist, std::uint32_t node) {
        entries_.push_back({dist, node});
        std::push_heap(entries_.begin(), entries_.end(), later);
    }
    Entry pop() {
        std::pop_heap(entries_.begin(), entries_.end(), later);
        const Entry e = entries_.back();
        entries_.pop_back();
        return e;
    }
    void clear() { entries_.clear(); }

private:
    static bool later(const Entry& a, const Entry& b) { return a.dist > b.dist; }
    std::vector<Entry> entries_;
};

}  // namespace korvane::road::ch
