#include "road/ch/witness_search.hpp"

#include <algorithm>
#include <limits>

#include "utils/checked.hpp"

namespace korvane::road::ch {

namespace {

constexpr std::uint64_t kInfinity = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kFirstBits = 8;
// A settled node with more arcs than this, and more than eight per open
// target, is a hub: the search looks up only its arcs to the open targets
// (its list is sorted by node) instead of scanning thousands of arcs.
constexpr std::size_t kWideList = 64;

}  // namespace

WitnessSearch::WitnessSearch() : table_(std::size_t{1} << kFirstBits), shift_(32 - kFirstBits) {}

WitnessSearch::Label& WitnessSearch::label(std::uint32_t node) {
    std::uint32_t i = find(node);
    if (table_[i].node == node) return table_[i];
    if (2 * (used_.size() + 1) > table_.size()) {
        std::vector<Label> old(table_.size() * 2);
        old.swap(table_);
        --shift_;
        for (std::uint32_t& at : used_) {
            const Label& l = old[at];
            at = find(l.node);
            table_[at] = l;
        }
        i = find(node);
    }
    used_.push_back(i);
    table_[i] = Label{node, false, kInfinity, 0};
    return table_[i];
}

void WitnessSearch::run(const FlatAdjacency& out, std::span<const std::uint32_t> order, std::uint32_t v,
                        const Arc& in, std::span<const Arc> outs, SearchLimit limit) {
    for (std::uint32_t at : used_) table_[at].node = kEmpty;
    used_.clear();
    heap_.clear();

    const std::uint32_t u = in.node;
    // The open targets, heaviest path through v first: the bound is the first
    // one's weight, and it falls as the heaviest get witnesses.
    open_.clear();
    for (const Arc& a : outs) {
        Label& t = label(a.node);
        t.target = true;
        t.need = a.node == u ? kWitnessed : saturating_add(in.weight, a.weight);
        if (a.node != u) open_.push_back(a);
    }
    if (open_.empty()) return;
    std::sort(open_.begin(), open_.end(), [](const Arc& a, const Arc& b) { return a.weight > b.weight; });
    std::size_t open = open_.size(), heaviest = 0;
    std::uint64_t bound = saturating_add(in.weight, open_[0].weight);

    // Reaches z at weight nd; true once every target has a witness.
    auto reach = [&](std::uint32_t z, std::uint64_t nd) {
        const std::uint32_t at = find(z);
        if (table_[at].node == z && table_[at].dist <= nd) return false;
        if (z == v || (order[z] != 0 && order[z] >= order[v])) return false;
        Label& lz = table_[at].node == z ? table_[at] : label(z);
        lz.dist = nd;
        heap_.push(nd, z);
        if (!lz.target || lz.need == kWitnessed || nd > lz.need) return false;
        lz.need = kWitnessed;
        if (--open == 0) return true;
        while (table_[find(open_[heaviest].node)].need == kWitnessed) ++heaviest;
        bound = saturating_add(in.weight, open_[heaviest].weight);
        return false;
    };

    label(u).dist = 0;
    heap_.push(0, u);
    std::uint32_t settled = 0;
    std::uint64_t scanned = 0;
    while (!heap_.empty()) {
        const auto [d, y] = heap_.pop();
        if (d > bound) break;
        if (d != table_[find(y)].dist) continue;
        if (++settled > limit.settled || (settled > 1 && scanned > limit.scanned)) break;
        const auto arcs = out.list(y);
        if (arcs.size() > kWideList && arcs.size() > 8 * open) {
            // Drops the witnessed targets from the open list first (in order).
            std::erase_if(open_, [&](const Arc& t) { return table_[find(t.node)].need == kWitnessed; });
            heaviest = 0;
            scanned += open;
            for (std::size_t k = 0; k < open_.size(); ++k) {
                const std::uint32_t x = open_[k].node;
                const auto it = std::lower_bound(arcs.begin(), arcs.end(), x,
                                                 [](const Arc& a, std::uint32_t node) { return a.node < node; });
                if (it == arcs.end() || it->node != x) continue;
                const std::uint64_t nd = saturating_add(d, it->weight);
                if (nd <= bound && reach(x, nd)) return;
            }
            continue;
        }
        scanned += arcs.size();
        for (const Arc& a : arcs) {
            const std::uint64_t nd = saturating_add(d, a.weight);
            if (nd <= bound && reach(a.node, nd)) return;
        }
    }
}

}  // namespace korvane::road::ch
