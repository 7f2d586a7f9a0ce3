/*
 * Labels each point by clustering the dense H3 cells of its group. h3_cluster_labels checks the
 * inputs, converts every row to a cell once, then runs user_h3_cluster_labels on each group in
 * parallel and joins the results in group order. Within a group, cells with at least min_samples
 * points are taken in order of first appearance. Neighbouring dense cells are merged with union by
 * rank, and the resulting components are numbered from the most points down. Rows in sparse cells
 * get -1.
 */
#include "preprocessing/h3_cluster.hpp"

#include <algorithm>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "h3/h3.hpp"
#include "preprocessing/h3.hpp"
#include "utils/errors.hpp"
#include "utils/text.hpp"

namespace korvane::preprocessing {

namespace {

// first_row is the group-relative row where the cell first occurs. dense_index is set only for
// cells that reach min_samples.
struct CellCount {
    std::uint64_t count;
    std::uint64_t first_row;
    std::uint64_t dense_index;
};

// size adds up the point counts of the cells in the component, not the number of cells.
struct Component {
    std::uint64_t root;
    std::uint64_t size;
    std::uint64_t first_row;
};

}  // namespace

// Two passes: the first finds the root, the second points every node on the path straight at it.
// With parents [0,0,1], the root of 2 is 0 and parents[2] becomes 0.
std::uint64_t union_find_root(std::vector<std::uint64_t>& parents, std::uint64_t i) {
    check_invariant(i < parents.size(), "union-find index beyond its table");
    std::uint64_t root = i;
    while (parents[root] != root) root = parents[root];
    while (parents[i] != root) {
        const std::uint64_t next = parents[i];
        parents[i] = root;
        i = next;
    }
    return root;
}

std::vector<std::int32_t> user_h3_cluster_labels(std::span<const std::uint64_t> cells, std::uint64_t min_samples) {
    boost::unordered_flat_map<std::uint64_t, CellCount> table;
    table.reserve(cells.size());
    for (std::size_t row = 0; row < cells.size(); ++row) {
        // Later rows find the entry already present, so first_row keeps the first occurrence.
        auto [it, inserted] = table.try_emplace(cells[row], CellCount{0, row, 0});
        ++it->second.count;
    }
    // Dense cells in order of first appearance, so that nothing below follows
    // the hash table's order.
    std::vector<std::uint64_t> dense;
    for (std::size_t row = 0; row < cells.size(); ++row) {
        CellCount& c = table.find(cells[row])->second;
        // The first_row test adds each dense cell to dense exactly once.
        if (c.count >= min_samples && c.first_row == row) {
            c.dense_index = dense.size();
            dense.push_back(cells[row]);
        }
    }
    std::vector<std::uint64_t> parents(dense.size());
    std::vector<std::uint8_t> ranks(dense.size(), 0);
    for (std::size_t d = 0; d < dense.size(); ++d) parents[d] = d;
    for (std::size_t d = 0; d < dense.size(); ++d) {
        // The components do not depend on the order of the unions, so the
        // neighbours are read as they come, without building a sorted disk.
        const h3::CellNeighbors neighbors = h3::cell_neighbors(dense[d]);
        for (int j = 0; j < neighbors.count; ++j) {
            const auto it = table.find(neighbors.cells[j]);
            // Only neighbours that are dense have a valid dense_index, so any other neighbour is
            // skipped.
            if (it == table.end() || it->second.count < min_samples) continue;
            const std::uint64_t r1 = union_find_root(parents, d);
            const std::uint64_t r2 = union_find_root(parents, it->second.dense_index);
            if (r1 == r2) continue;
            // The lower-ranked root goes under the higher one. On equal ranks r1 becomes the root
            // and its rank grows by one.
            if (ranks[r1] < ranks[r2]) {
                parents[r1] = r2;
            } else if (ranks[r1] > ranks[r2]) {
                parents[r2] = r1;
            } else {
                parents[r2] = r1;
                ++ranks[r1];
            }
        }
    }
    boost::unordered_flat_map<std::uint64_t, std::size_t> component_of_root;
    std::vector<Component> components;
    for (std::size_t d = 0; d < dense.size(); ++d) {
        const CellCount& c = table.find(dense[d])->second;
        const std::uint64_t root = union_find_root(parents, d);
        auto [it, inserted] = component_of_root.try_emplace(root, components.size());
        // A component is created with the first_row of its first dense cell; the std::min below
        // lowers it for later cells.
        if (inserted) components.push_back({root, 0, c.first_row});
        Component& comp = components[it->second];
        comp.size += c.count;
        comp.first_row = std::min(comp.first_row, c.first_row);
    }
    // first_row values differ between components, so this order has no ties. For two components of
    // 5 points first seen at rows 7 and 2, the one at row 2 gets label 0.
    std::sort(components.begin(), components.end(), [](const Component& a, const Component& b) {
        return a.size != b.size ? a.size > b.size : a.first_row < b.first_row;
    });
    boost::unordered_flat_map<std::uint64_t, std::int32_t> label_of_root;
    for (std::size_t k = 0; k < components.size(); ++k)
        label_of_root[components[k].root] = static_cast<std::int32_t>(k);
    std::vector<std::int32_t> labels(cells.size(), -1);
    for (std::size_t row = 0; row < cells.size(); ++row) {
        const CellCount& c = table.find(cells[row])->second;
        // Every dense root was recorded above, so this lookup always finds a label.
        if (c.count >= min_samples) labels[row] = label_of_root[union_find_root(parents, c.dense_index)];
    }
    return labels;
}

std::vector<std::int32_t> h3_cluster_labels(std::span<const double> latitudes, std::span<const double> longitudes,
                                            std::span<const std::uint64_t> group_ends, std::uint8_t resolution,
                                            std::uint64_t min_samples) {
    const std::size_t n = latitudes.size();
    if (longitudes.size() != n) throw InvalidInput("latitude and longitude arrays must have the same length");
    if (min_samples == 0) throw InvalidInput("min_samples must be at least 1");
    // With no group ends, last is 0, so only an empty input passes.
    const std::uint64_t last = group_ends.empty() ? 0 : group_ends.back();
    bool sorted = last == n;
    for (std::size_t g = 1; sorted && g < group_ends.size(); ++g) sorted = group_ends[g] >= group_ends[g - 1];
    if (!sorted) throw InvalidInput("group_ends must be sorted and end at the coordinate length");

    const std::vector<std::uint64_t> cells = latlng_to_h3_chunk(latitudes, longitudes, resolution, RowMask());
    // One bad row fails the whole call, and the message names the first such row.
    const auto bad = std::find(cells.begin(), cells.end(), h3::kNoCell);
    if (bad != cells.end()) {
        const auto row = static_cast<std::size_t>(bad - cells.begin());
        throw InvalidInput(fmt::format("invalid latitude/longitude at row {}: ({}, {})", row,
                                       plain_decimal(latitudes[row]), plain_decimal(longitudes[row])));
    }
    std::vector<std::vector<std::int32_t>> per_group(group_ends.size());
    // Each task writes only per_group[g], so the groups need no locking.
    tbb::parallel_for(std::size_t{0}, group_ends.size(), [&](std::size_t g) {
        const RowRange rows = group_range(group_ends, g, n);
        per_group[g] = user_h3_cluster_labels(std::span(cells).subspan(rows.start, rows.end - rows.start), min_samples);
    });
    // The groups cover the rows once only if the ends read by each group are
    // the ones checked above.
    std::size_t labelled = 0;
    for (const auto& group : per_group) labelled += group.size();
    if (labelled != n) ends_changed();
    std::vector<std::int32_t> labels;
    labels.reserve(n);
    // Joining in group order keeps labels aligned with the rows. Numbering starts again at 0 in
    // each group.
    for (const auto& group : per_group) labels.insert(labels.end(), group.begin(), group.end());
    return labels;
}

}  // namespace korvane::preprocessing
