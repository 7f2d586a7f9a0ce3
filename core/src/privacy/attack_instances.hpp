// Attack instances: the choices of k elements of a target's knowledge that an
// attacker may hold, produced one at a time so that no target's C(n, k)
// instances are ever held at once.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "privacy/attack.hpp"

namespace korvane::privacy {

// Elements per instance for a target of n >= 1 elements: all of them under
// `home_work`, else min(knowledge_length, n).
std::uint64_t instance_size(PrivacyAttack attack, std::uint64_t knowledge_length, std::uint64_t n);

// The k-element subsets of the positions 0..n-1 (1 <= k <= n), each ascending,
// in lexicographic order: (0, ..., k-1) first, (n-k, ..., n-1) last, the order
// of Python's itertools.combinations.
class AttackInstances {
public:
    AttackInstances(std::uint64_t n, std::uint64_t k);

    std::span<const std::uint64_t> positions() const { return positions_; }
    // Moves to the next instance; false (and the positions unchanged) after the last.
    bool next();

private:
    std::uint64_t n_;
    std::vector<std::uint64_t> positions_;
};

}  // namespace korvane::privacy
