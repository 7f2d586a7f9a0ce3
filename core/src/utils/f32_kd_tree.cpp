/*
 * Builds and queries the single-precision k-d tree. Nodes are made in pre-order, so a node's left
 * child is the next node and its box lies at node * 2 * dim in boxes_. The rows are then copied
 * into tree order, with ids_ and position_ as inverse permutations. retire lowers the open counts
 * along one row's root-to-leaf path, and overlap tests a box against the query ball with a
 * rounding margin.
 */
#include "utils/f32_kd_tree.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane {

namespace {

// Nodes of at most this many rows are leaves, their rows tested one by one.
constexpr std::size_t kLeafRows = 64;

// Rounding of the single-precision test stays within (dim + 2) units of 2^-24
// of the exact sum of squares; four times that is a safe margin. Subnormal
// terms add an absolute error far below 2^-120.
constexpr double kUnit = 0x1p-22;
constexpr double kTiny = 0x1p-120;

}  // namespace

F32KdTree::F32KdTree(std::span<const float> rows, std::size_t dim) : dim_(dim) {
    check_invariant(dim >= 1 && rows.size() % dim == 0, "k-d tree rows of the wrong shape");
    const std::size_t n = rows.size() / dim;
    // Example: dim = 3 gives 7 * 2^-22, about 1.7e-6; a margin of 0.5 or more becomes 0, which
    // turns the box shortcuts off.
    const double margin = (static_cast<double>(dim) + 4.0) * kUnit;
    margin_ = margin < 0.5 ? margin : 0.0;
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (n > 0) build(0, n, order, rows);
    points_.resize(rows.size());
    position_.resize(n);
    // position_ inverts order, which maps tree position k to its original row.
    for (std::size_t k = 0; k < n; ++k) {
        std::copy_n(&rows[order[k] * dim], dim, &points_[k * dim]);
        position_[order[k]] = k;
    }
    ids_ = std::move(order);
    retired_.assign(n, 0);
    open_.resize(nodes_.size());
    for (std::size_t k = 0; k < nodes_.size(); ++k) open_[k] = nodes_[k].end - nodes_[k].begin;
}

void F32KdTree::retire(std::size_t i) {
    const std::size_t k = position_[i];
    if (retired_[k]) return;
    retired_[k] = 1;
    // Down the path from the root to the leaf that holds the row.
    std::size_t node = 0;
    while (true) {
        --open_[node];
        if (nodes_[node].right == 0) return;
        node = k < nodes_[node + 1].end ? node + 1 : nodes_[node].right;
    }
}

std::size_t F32KdTree::build(std::size_t begin, std::size_t end, std::vector<std::size_t>& order,
                             std::span<const float> rows) {
    const std::size_t node = nodes_.size();
    nodes_.push_back(Node{begin, end, 0, 0, 0.0f});
    const std::size_t box = boxes_.size();
    boxes_.resize(checked_add(box, checked_mul(dim_, std::size_t{2})));
    float* lo = &boxes_[box];
    float* hi = lo + dim_;
    std::fill_n(lo, dim_, std::numeric_limits<float>::infinity());
    std::fill_n(hi, dim_, -std::numeric_limits<float>::infinity());
    for (std::size_t k = begin; k < end; ++k) {
        const float* p = &rows[order[k] * dim_];
        for (std::size_t d = 0; d < dim_; ++d) {
            lo[d] = std::min(lo[d], p[d]);
            hi[d] = std::max(hi[d], p[d]);
        }
    }
    // The widest dimension, measured in double; a tie keeps the lower one.
    std::size_t split = 0;
    double widest = 0.0;
    for (std::size_t d = 0; d < dim_; ++d) {
        const double extent = static_cast<double>(hi[d]) - static_cast<double>(lo[d]);
        if (extent > widest) widest = extent, split = d;
    }
    // A small node, or one whose rows all coincide, is a leaf.
    if (end - begin <= kLeafRows || widest == 0.0) return node;
    // Example: 130 rows split into 65 and 65, and the median's value along split becomes the
    // node's split_value.
    const std::size_t mid = begin + (end - begin) / 2;
    std::nth_element(order.begin() + static_cast<std::ptrdiff_t>(begin), order.begin() + static_cast<std::ptrdiff_t>(mid),
                     order.begin() + static_cast<std::ptrdiff_t>(end), [&](std::size_t a, std::size_t b) {
                         return rows[a * dim_ + split] < rows[b * dim_ + split];
                     });
    nodes_[node].split_dim = split;
    nodes_[node].split_value = rows[order[mid] * dim_ + split];
    build(begin, mid, order, rows);
    const std::size_t right = build(mid, end, order, rows);
    nodes_[node].right = right;
    return node;
}

F32KdTree::Overlap F32KdTree::overlap(std::size_t node, const float* query, float r2) const {
    if (margin_ == 0.0) return Overlap::across;
    const float* lo = &boxes_[node * 2 * dim_];
    const float* hi = lo + dim_;
    double near = 0.0, far = 0.0;
    for (std::size_t d = 0; d < dim_; ++d) {
        const double q = query[d], below = static_cast<double>(lo[d]) - q, above = q - static_cast<double>(hi[d]);
        // Distance to the box along d (0 inside it), and to its farther face.
        const double gap = std::max(std::max(below, above), 0.0);
        // reach is the larger of q - lo and hi - q, so far is the squared distance to the box's
        // farthest corner.
        const double reach = std::max(-below, -above);
        near += gap * gap;
        far += reach * reach;
    }
    const double r = r2;
    // Both tests are widened by margin_ and kTiny, which allow for the rounding of the
    // single-precision row test, so a box is called outside or inside only with room to spare.
    if (near * (1.0 - margin_) > r + kTiny) return Overlap::outside;
    if (far * (1.0 + margin_) + kTiny <= r) return Overlap::inside;
    return Overlap::across;
}

}  // namespace korvane
