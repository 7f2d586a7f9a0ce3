// A k-d tree over rows of single-precision values, of any dimension, for exact
// radius queries: a row is within the radius when its squared distance to the
// query, computed in single precision and summed in dimension order, is at most
// the squared radius. The tree only decides which rows to look at; the test
// itself is always that one computation, so the answer is the brute-force one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace korvane {

class F32KdTree {
public:
    // rows: n x dim finite values, row-major (dim >= 1). The rows are copied in
    // tree order.
    F32KdTree(std::span<const float> rows, std::size_t dim);

    std::size_t dim() const { return dim_; }
    // The stored values of original row i.
    const float* row(std::size_t i) const { return &points_[position_[i] * dim_]; }

    // Counts the rows within the radius of query (dim values), r2 being the
    // squared radius (f32), and calls visit(j), in no particular order, with
    // the original number j of each of them that is not retired. The count is
    // exact while it stays below `need`; once it reaches `need` the walk skips
    // what holds no unretired row, and the result is some number >= need.
    template <class F>
    std::size_t count_within(const float* query, float r2, std::size_t need, F&& visit) const {
        std::size_t count = 0;
        if (!nodes_.empty()) count_in_node(0, query, r2, need, count, visit);
        return count;
    }

    // Takes row i out of the visits of later queries (it is still counted).
    // Whole boxes of retired rows are then counted without being walked, so
    // a caller that retires the rows it is done with (labelled ones) keeps
    // dense neighbourhoods cheap.
    void retire(std::size_t i);

private:
    struct Node {
        std::size_t begin, end;  // rows [begin, end) in tree order
        std::size_t right;       // the right child; the left one follows the node; 0 for a leaf
        std::size_t split_dim;   // left rows are <= split_value there, right rows >=
        float split_value;
    };

    // How a node's box lies against the ball: outside, inside, or across.
    enum class Overlap { outside, inside, across };
    Overlap overlap(std::size_t node, const float* query, float r2) const;

    template <class F>
    void count_in_node(std::size_t node, const float* query, float r2, std::size_t need, std::size_t& count,
                       F& visit) const {
        if (count >= need && open_[node] == 0) return;
        const Node& nd = nodes_[node];
        switch (overlap(node, query, r2)) {
            case Overlap::outside:
                return;
            case Overlap::inside:
                count += nd.end - nd.begin;
                if (open_[node] > 0) {
                    for (std::size_t k = nd.begin; k < nd.end; ++k) {
                        if (!retired_[k]) visit(ids_[k]);
                    }
                }
                return;
            case Overlap::across:
                break;
        }
        if (nd.right == 0) {
            for (std::size_t k = nd.begin; k < nd.end; ++k) {
                if (count >= need && retired_[k]) continue;
                if (!within(&points_[k * dim_], query, r2)) continue;
                ++count;
                if (!retired_[k]) visit(ids_[k]);
            }
            return;
        }
        // The side of the query first: it holds most of the neighbours, so the
        // count reaches `need` early.
        const bool left_first = query[nd.split_dim] < nd.split_value;
        count_in_node(left_first ? node + 1 : nd.right, query, r2, need, count, visit);
        count_in_node(left_first ? nd.right : node + 1, query, r2, need, count, visit);
    }

    bool within(const float* p, const float* q, float r2) const {
        // Adding non-negative terms never lowers a rounded sum, so a partial
        // sum above r2 already decides.
        float sum = 0.0f;
        for (std::size_t d = 0; d < dim_; ++d) {
            const float t = p[d] - q[d];
            sum += t * t;
            if (sum > r2) return false;
        }
        return true;
    }

    std::size_t build(std::size_t begin, std::size_t end, std::vector<std::size_t>& order,
                      std::span<const float> rows);

    std::size_t dim_;
    // Relative margin that covers the rounding of the single-precision test
    // against the box bounds computed in double; 0 disables the box shortcuts.
    double margin_ = 0.0;
    std::vector<float> points_;          // rows in tree order
    std::vector<std::size_t> ids_;       // original row of each tree position
    std::vector<std::size_t> position_;  // tree position of each original row
    std::vector<Node> nodes_;
    std::vector<float> boxes_;           // per node: dim lows, then dim highs
    std::vector<std::size_t> open_;      // per node: rows not retired
    std::vector<std::uint8_t> retired_;  // per tree position
};

}  // namespace korvane
