/*
 * Builds adjacency bit masks from edge lists and turns them into canonical codes. adjacency_bits
 * sets one bit per directed edge. canonical_adjacency_code applies relabelled_bits to every
 * renumbering of nodes 1..n-1, keeps the largest pattern and packs the node count above bit 36.
 */
#include "measures/individual/motif_code.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "utils/errors.hpp"

namespace korvane {

namespace {

// Walks the set bits lowest first. b is a bit position, top - b recovers the cell u*n + v, and
// both endpoints are moved through `to`. For n = 3, the edge 0 -> 2 is bit 6, so cell 2. With to =
// {0, 2, 1} it becomes cell 1, which is bit 7.
std::uint64_t relabelled_bits(std::uint64_t n, std::uint64_t bits, const std::array<std::uint64_t, kMaxMotifNodes>& to) {
    const std::uint64_t top = n * n - 1;
    std::uint64_t out = 0;
    while (bits != 0) {
        const auto b = static_cast<std::uint64_t>(std::countr_zero(bits));
        // Clearing the lowest set bit makes the loop run once per edge.
        bits &= bits - 1;
        const std::uint64_t cell = top - b;
        const std::uint64_t u = cell / n, v = cell % n;
        out |= std::uint64_t{1} << (top - (to[u] * n + to[v]));
    }
    return out;
}

}  // namespace

MotifCode canonical_adjacency_code(std::uint64_t n, std::uint64_t bits) {
    // Checked first so that n*n is at most 36 and the shift below stays within 64 bits.
    check_invariant(n <= kMaxMotifNodes, "motif graph has more than six nodes");
    // With no nodes the bits are ignored and not checked.
    if (n == 0) return 0;
    check_invariant(bits >> (n * n) == 0, "motif adjacency bits beyond the node count");
    std::uint64_t best = bits;
    // For n <= 2 only one order of nodes 1..n-1 exists, and an empty pattern stays empty under any
    // renumbering.
    if (n >= 3 && bits != 0) {
        // Node 0 (home) stays fixed: only positions 1..n-1 are permuted, in
        // lexicographic order starting from the identity.
        std::array<std::uint64_t, kMaxMotifNodes> to{0, 1, 2, 3, 4, 5};
        best = 0;
        // The do-while scores the identity first. next_permutation then walks all (n-1)! orders of
        // the first n entries, which is 120 for n = 6.
        do {
            best = std::max(best, relabelled_bits(n, bits, to));
        } while (std::next_permutation(to.begin() + 1, to.begin() + static_cast<std::ptrdiff_t>(n)));
    }
    // For n = 3 with best = 0b101, the code is 0b101 | (3 << 36).
    return static_cast<MotifCode>(best | (n << kMotifNodeCountShift));
}

std::uint64_t adjacency_bits(std::uint64_t n, std::span<const std::pair<std::uint32_t, std::uint32_t>> edges) {
    check_invariant(n <= kMaxMotifNodes, "motif graph has more than six nodes");
    std::uint64_t bits = 0;
    for (const auto& [a, b] : edges) {
        if (a >= n || b >= n) throw InvalidInput("edge nodes must be below n_nodes");
        bits |= std::uint64_t{1} << (n * n - 1 - (a * n + b));
    }
    return bits;
}

}  // namespace korvane
