// Re-identification risk: for every target, the largest probability 1 / m over
// its attack instances, m being the number of users whose data are compatible
// with the instance; or, in forced mode, every element of every matched
// instance with the location's cell centre.
#pragma once

#include <cstdint>
#include <vector>

#include "privacy/inputs.hpp"

namespace korvane::privacy {

struct PrivacyRiskRecord {
    // Normal mode: the targets with a risk above 0, in target order, and their risks.
    std::vector<std::uint64_t> user_indices;
    std::vector<double> risks;
    // Forced mode, one entry per reported element: the centre of its location's
    // cell (degrees), its row (kNoRow for a profile element), the target, the
    // instance number and the element's number within it (both from 1), and
    // the probability.
    std::vector<double> force_lats;
    std::vector<double> force_lngs;
    std::vector<std::uint64_t> row_indices;
    std::vector<std::uint64_t> force_user_indices;
    std::vector<std::uint64_t> instances;
    std::vector<std::uint64_t> elems;
    std::vector<double> probs;
};

// Checks the inputs (InvalidInput with the message of the first failure), then
// assesses every target on the calling thread. A location that must be an H3
// cell and is not (profile attacks, forced elements) is a panic.
PrivacyRiskRecord assess_privacy_risk(const PrivacyRiskInputs& in);

}  // namespace korvane::privacy
