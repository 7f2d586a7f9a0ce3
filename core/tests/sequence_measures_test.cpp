// Real entropy, predictability and diversity of location-id sequences.
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "measures/individual/diversity.hpp"
#include "measures/individual/entropy.hpp"
#include "utils/errors.hpp"

namespace korvane {
namespace {

using Ids = std::vector<std::uint32_t>;

// Straight from the definition: for every q in 1..n-2 the longest suffix of v[..q]
// that also ends at some a < q.
double brute_force_lz(const Ids& v) {
    // The sum starts at n and adds the longest earlier match for each such q, and the result is n
    // / sum * log2 n. For {1, 1, 1} only q = 1 is examined and it matches with length 1, giving 3
    // / 4 * log2 3.
    const std::size_t n = v.size();
    if (n < 2) return 0.0;
    std::uint64_t sum = n;
    for (std::size_t q = 1; q + 1 < n; ++q) {
        std::uint64_t best = 0;
        for (std::size_t a = 0; a < q; ++a) {
            // The m <= a bound stops the match at the start of the sequence, since a stretch
            // ending at a has at most a + 1 elements.
            std::uint64_t m = 0;
            while (m <= a && v[a - m] == v[q - m]) ++m;
            best = std::max(best, m);
        }
        sum += best;
    }
    return (double(n) / double(sum)) * std::log2(double(n));
}

std::uint64_t brute_force_distinct_substrings(const Ids& v) {
    // Every non-empty slice goes into the set, which drops repeats, so its size is the count of
    // distinct substrings.
    std::set<Ids> seen;
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = i + 1; j <= v.size(); ++j) seen.emplace(v.begin() + i, v.begin() + j);
    return seen.size();
}

TEST(LempelZivEntropy, WorkedValues) {
    const struct {
        Ids ids;
        double expected;
    } cases[] = {
        {{}, 0.0},
        {{7}, 0.0},
        {{1, 1}, 1.0},
        {{1, 2}, 1.0},
        {{1, 1, 1}, 0.75 * std::log2(3.0)},
        {{1, 2, 3}, std::log2(3.0)},
        {{1, 2, 1}, std::log2(3.0)},
        {{1, 1, 1, 1}, 8.0 / 7.0},
        {{1, 2, 1, 2}, 1.6},
        {{1, 2, 3, 4}, 2.0},
        {{1, 1, 1, 1, 1}, std::log2(5.0) * 5.0 / 11.0},
        {{1, 2, 3, 1, 2, 3, 1, 2, 3}, std::log2(9.0) * 9.0 / 24.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(lempel_ziv_entropy(c.ids), c.expected) << c.ids.size();
}

TEST(LempelZivEntropy, MatchesDefinitionOnRandomSequences) {
    std::mt19937_64 rng(7);
    for (int trial = 0; trial < 300; ++trial) {
        Ids v(rng() % 40);
        const std::uint32_t alphabet = 1 + rng() % 4;
        for (auto& x : v) x = rng() % alphabet;
        // Compared exactly rather than within a tolerance, so the result must equal the
        // definition's double bit for bit.
        EXPECT_EQ(lempel_ziv_entropy(v), brute_force_lz(v));
    }
}

TEST(RealEntropy, NormalisedByLogOfLength) {
    const Ids ids{1, 2, 1, 1, 5, 1, 2, 3, 1, 2, 3, 1, 2, 3};
    // Range {5, 14} is 1, 2, 3 three times, with raw value log2 9 * 9 / 24; dividing by log2 of
    // its length 9 leaves 0.375. Lengths 0 and 1 give 0 in both forms, and the pair {1, 5}
    // normalises to 1 / log2 2 = 1.
    const std::vector<RowRange> ranges{{0, 2}, {2, 3}, {3, 3}, {3, 5}, {5, 14}};
    const auto raw = compute_real_entropy(ids, ranges, false);
    const auto norm = compute_real_entropy(ids, ranges, true);
    ASSERT_EQ(raw.size(), 5u);
    EXPECT_EQ(raw[0], 1.0);
    EXPECT_EQ(raw[1], 0.0);
    EXPECT_EQ(raw[2], 0.0);
    EXPECT_EQ(norm[0], 1.0);
    EXPECT_EQ(norm[1], 0.0);
    EXPECT_EQ(norm[2], 0.0);
    EXPECT_EQ(norm[3], 1.0);
    EXPECT_DOUBLE_EQ(norm[4], 0.375);
}

TEST(SequenceRanges, Messages) {
    const Ids ids{1, 2, 3};
    // The first range starts after it ends and the second ends past the three tokens; each gives
    // one message for entropy and throws for predictability.
    for (const std::vector<RowRange>& bad : {std::vector<RowRange>{{2, 1}}, std::vector<RowRange>{{0, 4}}}) {
        try {
            compute_real_entropy(ids, bad, false);
            ADD_FAILURE();
        } catch (const InvalidInput& e) {
            EXPECT_STREQ(e.what(), "ranges must be valid half-open intervals into tokens");
        }
        EXPECT_THROW(compute_predictability(ids, bad), InvalidInput);
    }
    const auto diversity_message = [&](std::vector<RowRange> ranges) {
        try {
            compute_substring_diversity(ids, ranges);
        } catch (const InvalidInput& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Diversity names the check that failed. {5, 4} is also out of bounds but reports the order
    // error, and with two bad ranges the first range's error is reported.
    EXPECT_EQ(diversity_message({{3, 5}}), "range end must be within array bounds");
    EXPECT_EQ(diversity_message({{5, 4}}), "range start must be less than or equal to range end");
    EXPECT_EQ(diversity_message({{0, 4}, {2, 1}}), "range end must be within array bounds");
}

TEST(Predictability, Rows) {
    const Ids ids{5, 1, 2, 1, 1, 1, 2, 3, 7, 7, 7, 7, 7, 7};
    // The rows are empty, {5}, {1, 2}, {1, 1}, {1, 2, 3} and six 7s. An empty or single-valued
    // range has predictability 1, even {1, 1} whose entropy is 1. {1, 2}, at the top entropy log2
    // 2, gives 0.5, and {1, 2, 3} gives 1 / 3.
    const std::vector<RowRange> ranges{{0, 0}, {0, 1}, {1, 3}, {3, 5}, {5, 8}, {8, 14}};
    const auto rows = compute_predictability(ids, ranges);
    ASSERT_EQ(rows.size(), 6u);
    const struct {
        double entropy, predictability;
        std::uint64_t distinct, length;
    } expected[] = {{0.0, 1.0, 0, 0}, {0.0, 1.0, 1, 1}, {1.0, 0.5, 2, 2}, {1.0, 1.0, 1, 2},
                    {std::log2(3.0), 1.0 / 3.0, 3, 3}, {lempel_ziv_entropy(Ids(6, 7)), 1.0, 1, 6}};
    for (std::size_t g = 0; g < rows.size(); ++g) {
        EXPECT_DOUBLE_EQ(rows[g].entropy, expected[g].entropy) << g;
        EXPECT_DOUBLE_EQ(rows[g].predictability, expected[g].predictability) << g;
        EXPECT_EQ(rows[g].distinct, expected[g].distinct) << g;
        EXPECT_EQ(rows[g].length, expected[g].length) << g;
    }
}

TEST(Predictability, BisectionSolvesFano) {
    // s is the entropy of 1, 2, 3 repeated three times. With N = 3 the residual below, Fano's
    // equation with log2(N - 1) = log2 2, must vanish at p.
    const double s = std::log2(9.0) * 9.0 / 24.0;
    const double p = fano_predictability(s, 3);
    EXPECT_NEAR(p, 0.697, 1e-3);
    const double f = (1 - p) * std::log2(2.0) - ((1 - p) * std::log2(1 - p) + p * std::log2(p)) - s;
    EXPECT_LT(std::abs(f), 1e-8);
    EXPECT_EQ(fano_predictability(-3.0, 4), 1.0);  // clamped to 0
    EXPECT_EQ(fano_predictability(9.0, 4), 0.25);  // clamped to log2 N
}

TEST(Diversity, WorkedValuesAndBruteForce) {
    const struct {
        Ids ids;
        double expected;
    } cases[] = {{{}, 0.0}, {{5}, 0.0}, {{1, 2}, 1.0}, {{1, 1}, 2.0 / 3.0}, {{1, 1, 1}, 0.5},
                 {{1, 1, 1, 1}, 0.4}, {{1, 2, 1, 2}, 0.7}, {{1, 2, 3, 4}, 1.0}};
    // For n >= 2 each expected value is the count of distinct substrings over n(n + 1) / 2. {1, 2,
    // 1, 2} has 2 + 2 + 2 + 1 = 7 of 10, giving 0.7, and {1, 1, 1} has 3 of 6. Lengths 0 and 1
    // expect 0.
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(substring_diversity(c.ids), c.expected);
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        Ids v(rng() % 30);
        const std::uint32_t alphabet = 1 + rng() % 3;
        for (auto& x : v) x = rng() % alphabet;
        EXPECT_EQ(distinct_substring_count(v), brute_force_distinct_substrings(v));
    }
}

TEST(Diversity, LargeIdsKeepTheirOrder) {
    // Ids above 2^31 must not turn negative when widened into ranks.
    const Ids v{0xFFFFFFFFu, 0u, 0xFFFFFFFFu, 0u, 0x80000000u};
    EXPECT_EQ(distinct_substring_count(v), brute_force_distinct_substrings(v));
}

// The quadratic dynamic programme the measures were first built on, kept as the
// oracle for long sequences: match[q] is the longest stretch ending at q that
// also ends at some a < q; run[a] is the common stretch ending at a and at q.
std::vector<std::uint64_t> longest_earlier_matches(const Ids& v) {
    // match[0] stays 0 because nothing precedes it. run is reused across q and holds the previous
    // q's stretches until each entry is overwritten.
    std::vector<std::uint64_t> match(v.size(), 0), run(v.size(), 0);
    for (std::size_t q = 0; q < v.size(); ++q) {
        for (std::size_t a = q; a-- > 0;) {  // descending: run[a-1] still holds q-1's value
            run[a] = v[a] == v[q] ? (a > 0 ? run[a - 1] : 0) + 1 : 0;
            match[q] = std::max(match[q], run[a]);
        }
    }
    return match;
}

TEST(SequenceMeasures, EqualTheQuadraticDefinitionOnLongSequences) {
    std::mt19937_64 rng(5);
    std::vector<Ids> cases;
    for (const std::size_t n : {2u, 3u, 1000u, 4000u}) {
        Ids random(n), periodic(n), constant(n, 9), pieces(n);
        for (auto& x : random) x = static_cast<std::uint32_t>(rng() % 6);
        // Seven distinct ids spread over the 32-bit range, several of them above 2^31.
        for (std::size_t i = 0; i < n; ++i) periodic[i] = static_cast<std::uint32_t>(i % 7) * 0x30000000u;
        // A walk through few places with repeated stretches, as daily routines give.
        for (std::size_t i = 0; i < n; ++i) pieces[i] = i % 240 < 200 ? random[i % 200] : random[i];
        cases.insert(cases.end(), {random, periodic, constant, pieces});
    }
    for (const Ids& v : cases) {
        const auto match = longest_earlier_matches(v);
        const std::size_t n = v.size();
        std::uint64_t sum = n, distinct = 0;
        for (std::size_t q = 0; q < n; ++q) {
            // Matches are added only for q in 1..n-2, as in brute_force_lz.
            if (q >= 1 && q + 1 < n) sum += match[q];
            distinct += q + 1 - match[q];  // the stretches ending at q not seen before
        }
        // Both measures are compared exactly against values derived from the same match array.
        EXPECT_EQ(lempel_ziv_entropy(v), (double(n) / double(sum)) * std::log2(double(n))) << n;
        EXPECT_EQ(distinct_substring_count(v), distinct) << n;
    }
}

}  // namespace
}  // namespace korvane
