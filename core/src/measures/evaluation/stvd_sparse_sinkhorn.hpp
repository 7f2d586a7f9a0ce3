// Log-domain Sinkhorn iteration in single precision on a sparse support: the
// entropic transport between two marginals restricted to the edges of a
// candidate graph (rows: points of A, columns: points of B). The plan is never
// formed; potentials f (rows) and g (columns) stand for it:
// P_ij = exp(((f_i + g_j) - C_ij) / reg) on every edge.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "measures/evaluation/stvd_candidate_graph.hpp"

namespace korvane::measures {

// One orientation of the graph: the edges of point i are
// entries[offsets[i] .. offsets[i + 1]), `index` naming the other side's point.
struct SinkhornSide {
    std::span<const std::uint32_t> offsets;
    std::span<const StvdGraphEntry> entries;
    std::size_t size() const { return offsets.size() - 1; }
};

struct LogMarginal {
    std::vector<float> mass;  // w_i / (sum + 1e-7), so slightly less than 1 in all
    std::vector<float> log_mass;  // ln(mass), -inf where the mass is 0
};

// The sum runs in index order from -0 in single precision.
LogMarginal normalize_log_weights(std::span<const float> weights);

// log sum_j exp(x_j) with x_j = (other_j - C_ij) / reg over the edges of point
// i, shifted by the largest x (NaNs skipped); an infinite largest x, or none,
// is the result itself.
float sinkhorn_log_sum_exp(const SinkhornSide& side, std::size_t i, std::span<const float> other, float reg);

// The new potential of point i: reg * (log mass_i - L_i).
float sinkhorn_potential_update(const SinkhornSide& side, std::size_t i, std::span<const float> other,
                                std::span<const float> log_mass, float reg);

// Every point's new potential, written into `out` (one per point) on the pool.
void sinkhorn_update_potentials(const SinkhornSide& side, std::span<const float> other,
                                std::span<const float> log_mass, float reg, std::span<float> out);

// The largest |exp(potential_i / reg + L_i) - mass_i| of one side, at least 0;
// NaN when any point's error is NaN.
float sinkhorn_marginal_error(const SinkhornSide& side, std::span<const float> other,
                              std::span<const float> potentials, std::span<const float> mass, float reg);

// sum over rows i, in row order from -0, of the row's sum (entry order, from -0)
// of P_ij * C_ij; single precision throughout.
float sinkhorn_transport_cost(std::span<const float> f, std::span<const float> g, const SinkhornSide& rows, float reg);

}  // namespace korvane::measures
