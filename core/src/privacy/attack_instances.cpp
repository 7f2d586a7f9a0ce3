/*
 * Sizes an attack instance and walks the k-element position subsets in place: the constructor sets
 * the first subset, and each next() call turns the current one into its lexicographic successor
 * without allocating.
 */
#include "privacy/attack_instances.hpp"

#include <algorithm>
#include <numeric>

#include "utils/errors.hpp"

namespace korvane::privacy {

std::uint64_t instance_size(PrivacyAttack attack, std::uint64_t knowledge_length, std::uint64_t n) {
    return attack == PrivacyAttack::home_work ? n : std::min(knowledge_length, n);
}

AttackInstances::AttackInstances(std::uint64_t n, std::uint64_t k) : n_(n), positions_(k) {
    check_invariant(k >= 1 && k <= n, "an attack instance holds between 1 and n elements");
    std::iota(positions_.begin(), positions_.end(), std::uint64_t{0});
}

bool AttackInstances::next() {
    const std::uint64_t k = positions_.size();
    // The rightmost entry that can still grow: entry i stops at n - k + i.
    std::uint64_t i = k;
    while (i > 0 && positions_[i - 1] == n_ - k + (i - 1)) --i;
    if (i == 0) return false;
    ++positions_[i - 1];
    // Each entry after the bumped one becomes its left neighbour plus one. For example, with n=5
    // and k=3, (0,3,4) becomes (1,2,3).
    for (std::uint64_t j = i; j < k; ++j) positions_[j] = positions_[j - 1] + 1;
    return true;
}

}  // namespace korvane::privacy
