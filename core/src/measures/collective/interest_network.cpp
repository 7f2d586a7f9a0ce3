#include "measures/collective/interest_network.hpp"

#include <algorithm>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "utils/errors.hpp"
#include "utils/memory_budget.hpp"

namespace korvane {

namespace {

constexpr std::uint64_t pack(std::uint32_t high, std::uint32_t low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

}  // namespace

InterestNetwork interest_network_pairs(std::span<const std::uint32_t> user_codes,
                                       std::span<const std::uint32_t> location_ranks) {
    if (user_codes.size() != location_ranks.size())
        throw InvalidInput("user_codes and location_ranks must have the same length");
    // Each user's distinct ranks, ascending: the visits sorted by (user, rank)
    // without repeats.
    std::vector<std::uint64_t> visits(user_codes.size());
    for (std::size_t i = 0; i < visits.size(); ++i) visits[i] = pack(user_codes[i], location_ranks[i]);
    std::sort(visits.begin(), visits.end());
    visits.erase(std::unique(visits.begin(), visits.end()), visits.end());
    const auto user_end = [&](std::size_t begin) {
        std::size_t end = begin + 1;
        while (end < visits.size() && visits[end] >> 32 == visits[begin] >> 32) ++end;
        return end;
    };

    // The pairs of the user of most distinct ranks are all distinct: data whose
    // pairs could not be held (one user at a million places) fails before any
    // is counted. A pair costs its map entry and its sorted copy.
    std::uint64_t most_ranks = 0;
    for (std::size_t begin = 0; begin < visits.size();) {
        const std::size_t end = user_end(begin);
        most_ranks = std::max<std::uint64_t>(most_ranks, end - begin);
        begin = end;
    }
    MemoryBudget budget;
    budget.charge(most_ranks < 2 ? 0 : most_ranks * (most_ranks - 1) / 2, 4 * sizeof(std::uint64_t), "pairs");

    // Every user adds 1 to each pair of its distinct ranks, smaller rank first.
    boost::unordered_flat_map<std::uint64_t, std::uint64_t> counts;
    for (std::size_t begin = 0; begin < visits.size();) {
        const std::size_t end = user_end(begin);
        for (std::size_t j = begin; j < end; ++j) {
            const auto low = static_cast<std::uint32_t>(visits[j]);
            for (std::size_t k = j + 1; k < end; ++k) ++counts[pack(low, static_cast<std::uint32_t>(visits[k]))];
        }
        begin = end;
    }

    std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(counts.begin(), counts.end());
    counts = {};
    std::sort(pairs.begin(), pairs.end());  // keys are unique: the order is total
    InterestNetwork out;
    out.smaller.resize(pairs.size());
    out.larger.resize(pairs.size());
    out.users.resize(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
        out.smaller[p] = static_cast<std::uint32_t>(pairs[p].first >> 32);
        out.larger[p] = static_cast<std::uint32_t>(pairs[p].first);
        out.users[p] = pairs[p].second;
    }
    return out;
}

}  // namespace korvane
