// The space-time visitation distance: the entropic transport cost between two
// weighted sets of (position, time of a cycle) points, on the sparse candidate
// graph, by the log-domain Sinkhorn iteration in single precision.
#pragma once

#include <cstdint>
#include <optional>

#include "measures/evaluation/stvd_candidate_graph.hpp"

namespace korvane::measures {

struct StvdSettings {
    double alpha = 10.0;  // metres of cost per unit of time gap
    double cyclical_period = 1440.0;
    double reg = 0.01;
    std::uint64_t max_iter = 200;
    std::optional<double> tol;  // none: exactly max_iter iterations
};

// The input checks, in their fixed order; the first failing one is thrown as
// InvalidInput. Values that pass in double precision but not once rounded to
// single precision (the precision of the iteration) fail with the same texts.
void check_stvd_inputs(const StvdDistribution& a, const StvdDistribution& b, const StvdSettings& settings);

// The transport cost for checked inputs: the candidate graph, the marginals,
// then the iteration; "Sinkhorn did not converge in {} iterations" when a tol
// is given and never met. The result's bits do not depend on the thread count.
double stvd_emd_core(const StvdDistribution& a, const StvdDistribution& b, const StvdSettings& settings,
                     const StvdCandidateConfig& config);

}  // namespace korvane::measures
