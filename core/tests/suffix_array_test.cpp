// The suffix array and its common prefixes against a plain sort of the suffixes.
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/suffix_array.hpp"

namespace korvane {
namespace {

using Ids = std::vector<std::uint32_t>;

// Suffix starts by comparing whole suffixes (a prefix sorts first), and the
// common prefix of each with the one before it.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> sorted_suffixes(const Ids& v) {
    std::vector<std::uint64_t> order(v.size()), lcp(v.size(), 0);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
        return std::lexicographical_compare(v.begin() + a, v.end(), v.begin() + b, v.end());
    });
    for (std::size_t j = 1; j < v.size(); ++j) {
        const auto a = v.begin() + order[j - 1], b = v.begin() + order[j];
        lcp[j] = std::mismatch(a, v.end(), b, v.end()).first - a;
    }
    return {order, lcp};
}

// The same for long strings: prefix doubling with a comparison sort orders the
// suffixes in O(n log^2 n) whatever their common prefixes, and Kasai's scan in
// text order gives the prefixes.
std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>> doubled_suffixes(const Ids& v) {
    const std::size_t n = v.size();
    std::vector<std::uint64_t> order(n), rank(v.begin(), v.end()), next(n), lcp(n, 0);
    std::iota(order.begin(), order.end(), 0);
    for (std::size_t k = 1;; k *= 2) {
        auto key = [&](std::uint64_t i) { return std::pair(rank[i], i + k < n ? rank[i + k] + 1 : 0); };
        std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return key(a) < key(b); });
        next[order[0]] = 0;
        for (std::size_t j = 1; j < n; ++j) next[order[j]] = next[order[j - 1]] + (key(order[j - 1]) < key(order[j]));
        rank.swap(next);
        if (rank[order[n - 1]] == n - 1) break;
    }
    for (std::size_t i = 0, h = 0; i < n; ++i) {
        if (rank[i] == 0) {
            h = 0;
            continue;
        }
        const std::uint64_t j = order[rank[i] - 1];
        while (i + h < n && j + h < n && v[i + h] == v[j + h]) ++h;
        lcp[rank[i]] = h;
        if (h > 0) --h;
    }
    return {order, lcp};
}

template <class Index>
void expect_suffix_array(const Ids& v) {
    const auto [order, lcp] = v.size() < 5000 ? sorted_suffixes(v) : doubled_suffixes(v);
    const SuffixArray<Index> sa = build_suffix_array<Index>(v);
    ASSERT_EQ(sa.order.size(), v.size());
    ASSERT_EQ(sa.lcp.size(), v.size());
    for (std::size_t j = 0; j < v.size(); ++j) {
        ASSERT_EQ(sa.order[j], order[j]) << "length " << v.size() << " slot " << j;
        ASSERT_EQ(sa.lcp[j], lcp[j]) << "length " << v.size() << " slot " << j;
    }
}

TEST(SuffixArray, MatchesSortedSuffixesOnRandomStrings) {
    std::mt19937_64 rng(33);
    // Alphabets of one, two and a few ids exercise repeated LMS names and deep
    // recursion; ids up to 2^32 - 1 take the ranking path.
    const std::uint64_t alphabets[] = {1, 2, 3, 5, 40, std::uint64_t{1} << 32};
    for (int trial = 0; trial < 3000; ++trial) {
        Ids v(rng() % 70);
        const std::uint64_t alphabet = alphabets[trial % 6];
        for (auto& x : v) x = static_cast<std::uint32_t>(rng() % alphabet);
        expect_suffix_array<std::uint32_t>(v);
        if (trial % 10 == 0) expect_suffix_array<std::uint64_t>(v);
    }
    for (int trial = 0; trial < 20; ++trial) {
        Ids v(1000 + rng() % 2000);
        for (auto& x : v) x = static_cast<std::uint32_t>(rng() % (1 + trial % 3));
        expect_suffix_array<std::uint32_t>(v);
    }
}

TEST(SuffixArray, MatchesSortedSuffixesOnStructuredStrings) {
    std::vector<Ids> cases = {{}, {0}, {7}, {0, 0}, {0, 1}, {1, 0}, {5, 5, 5}, {3, 2, 1, 0}, {0, 1, 2, 3},
                              // Largest id n - 1 (used as a character) and n (ranked first).
                              {3, 0, 3, 1}, {4, 0, 4, 1}, {0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0x80000000u}};
    // Fibonacci words recurse at every level; periodic and routine-like strings
    // repeat whole LMS substrings.
    Ids a{0}, b{0, 1};
    while (b.size() < 3000) {
        Ids next = b;
        next.insert(next.end(), a.begin(), a.end());
        a = std::move(b);
        b = std::move(next);
    }
    cases.push_back(b);
    Ids periodic(2000), routine(2000), descending(300), square;
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<std::uint32_t>(i % 7 * 3 % 5);
    for (std::size_t i = 0; i < routine.size(); ++i) routine[i] = static_cast<std::uint32_t>(i % 168 / 8);
    for (std::size_t i = 0; i < descending.size(); ++i) descending[i] = static_cast<std::uint32_t>(300 - i);
    for (int r = 0; r < 40; ++r) square.insert(square.end(), {2, 1, 2, 1, 1});
    cases.insert(cases.end(), {periodic, routine, descending, square});
    for (const Ids& v : cases) {
        expect_suffix_array<std::uint32_t>(v);
        expect_suffix_array<std::uint64_t>(v);
    }
}

TEST(SuffixArray, MatchesPrefixDoublingOnLongStrings) {
    // Long enough that every step runs in several chunks and the common
    // prefixes are found in parallel pieces, each restarting its comparisons.
    const std::size_t n = 300000;
    std::mt19937_64 rng(3);
    Ids random(n), few(n), routine(n), periodic(n), wide(n), many(n), runs(n), rising(n, 4);
    for (auto& x : random) x = static_cast<std::uint32_t>(rng() % 1000);
    // Characters of one, two and four bytes.
    for (auto& x : many) x = static_cast<std::uint32_t>(rng() % 100000);
    // Long runs of one character, and a text whose suffixes are all S-type but
    // the last.
    for (std::size_t i = 0; i < n; i += 1000) std::fill_n(runs.begin() + i, std::min<std::size_t>(1000, n - i), rng() % 3);
    rising.back() = 5;
    // Ids over the whole 32-bit range, few of them distinct: ranked through a map.
    for (auto& x : wide) x = static_cast<std::uint32_t>(random[rng() % 50] * 4000037u);
    for (auto& x : few) x = static_cast<std::uint32_t>(rng() % 2);
    for (std::size_t i = 0; i < n; ++i) {
        routine[i] = i % 1680 < 1500 ? static_cast<std::uint32_t>(i % 168 / 8) : few[i] + 30;
        periodic[i] = static_cast<std::uint32_t>(i % 7 % 3);
    }
    for (const Ids& v : {random, few, routine, periodic, wide, many, runs, rising}) expect_suffix_array<std::uint32_t>(v);
}

}  // namespace
}  // namespace korvane
