/*
 * Tests fitting per-user next-location models and predicting from them. Each user's rows are
 * picked through a sorted index array that range ends cut into users. The rows are recoded to
 * dense codes in order of first appearance and counted into a context trie. Each trie node lists
 * children as {dense code, node index} and next counts as {dense code, count}. The tests read
 * tries back node by node, check the order of input validation and the count limits, query
 * predictions with and without backoff, and compare fits made with one and with eight threads.
 */
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure_of.hpp"
#include "in_arena.hpp"
#include "models/next_location.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {
namespace {

using Entries = std::vector<TrieEntry>;
using Codes = std::vector<std::uint32_t>;
using Positions = std::vector<std::uint64_t>;

// Returns 0, 1, ..., n-1, used as row indices that keep the rows in their given order.
Positions iota_positions(std::size_t n) {
    Positions p(n);
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// One user whose sequence is `codes` in row order.
NextLocationUserModel fit_one(const Codes& codes, std::uint64_t order) {
    const Positions rows = iota_positions(codes.size());
    const Positions ends{codes.size()};
    // A single end of codes.size() makes one user covering every row. The last argument is kept as
    // the model's backoff flag, as the grouping test shows.
    auto models = fit_next_location_models(codes, rows, ends, order, true);
    // ASSERT_* cannot be used in a function that returns a value, so a wrong user count is only
    // reported here.
    EXPECT_EQ(models.size(), 1u);
    return std::move(models[0]);
}

// Plain copies of one node's two entry lists, so that whole lists compare with EXPECT_EQ.
struct NodeLists {
    Entries children, next_counts;
};

// Element i of the result is trie.node(i), so indices in children entries point into this vector.
std::vector<NodeLists> nodes_of(const ContextTrie& trie) {
    std::vector<NodeLists> out;
    for (std::size_t i = 0; i < trie.node_count(); ++i) {
        const ContextTrieNode n = trie.node(i);
        out.push_back({Entries(n.children.begin(), n.children.end()),
                       Entries(n.next_counts.begin(), n.next_counts.end())});
    }
    return out;
}

// 5, 7, 5, 9: dense codes 5 -> 0, 7 -> 1, 9 -> 2.
TEST(FitNextLocationModels, TrieNodesOfOrderOneAndTwo) {
    const Codes seq{5, 7, 5, 9};
    const auto order1 = fit_one(seq, 1);
    EXPECT_EQ(order1.dense_codes, (Codes{5, 7, 9}));
    EXPECT_EQ(order1.order, 1u);
    const auto n1 = nodes_of(order1.trie);
    ASSERT_EQ(n1.size(), 3u);  // no node for "previous location 9"
    // The root's children are 5 (code 0) -> node 1 and 7 (code 1) -> node 2. Nodes are numbered as
    // their context is first met while walking the sequence. The root counts every visit: 5 twice,
    // 7 and 9 once each.
    EXPECT_EQ(n1[0].children, (Entries{{0, 1}, {1, 2}}));
    EXPECT_EQ(n1[0].next_counts, (Entries{{0, 2}, {1, 1}, {2, 1}}));
    EXPECT_EQ(n1[1].children, Entries{});
    EXPECT_EQ(n1[1].next_counts, (Entries{{1, 1}, {2, 1}}));  // after 5: 7 and 9
    EXPECT_EQ(n1[2].next_counts, (Entries{{0, 1}}));          // after 7: 5

    // Walking 5, 7, 5, 9: position 1 adds node 1 for [5]. Position 2 adds node 2 for [7] and node
    // 3 for 5-then-7. Position 3 finds node 1 and adds node 4 for 7-then-5.
    const auto n2 = nodes_of(fit_one(seq, 2).trie);
    ASSERT_EQ(n2.size(), 5u);
    EXPECT_EQ(n2[0].children, (Entries{{0, 1}, {1, 2}}));
    EXPECT_EQ(n2[1].children, (Entries{{1, 4}}));  // 5 with 7 before it
    EXPECT_EQ(n2[2].children, (Entries{{0, 3}}));  // 7 with 5 before it
    // After 5 then 7 comes 5 (code 0); after 7 then 5 comes 9 (code 2).
    EXPECT_EQ(n2[3].next_counts, (Entries{{0, 1}}));
    EXPECT_EQ(n2[4].next_counts, (Entries{{2, 1}}));
    // The order-2 trie still holds the order-1 counts at its depth-one nodes.
    EXPECT_EQ(n2[1].next_counts, n1[1].next_counts);
}

TEST(FitNextLocationModels, OrderZeroIsTheRootAloneAndAnEmptyUserHasNoCounts) {
    // Order 0 builds only the root, which still counts every visit: 3 three times, 1 and 2 once
    // each.
    const auto root_only = nodes_of(fit_one({3, 1, 3, 3, 2}, 0).trie);
    ASSERT_EQ(root_only.size(), 1u);
    EXPECT_EQ(root_only[0].next_counts, (Entries{{0, 3}, {1, 1}, {2, 1}}));

    // A user with no rows still gets a root node, with no codes and no counts.
    const auto empty = fit_one({}, 2);
    EXPECT_TRUE(empty.dense_codes.empty());
    ASSERT_EQ(empty.trie.node_count(), 1u);
    EXPECT_TRUE(empty.trie.node(0).next_counts.empty());

    // With no range ends there are no users, so no models.
    EXPECT_TRUE(fit_next_location_models({}, {}, {}, 1, true).empty());
}

// Lists keep first-insertion order, not code order: 9 is met before 2.
TEST(FitNextLocationModels, ListsKeepFirstInsertionOrder) {
    const auto model = fit_one({4, 9, 4, 2, 4, 2, 4, 9}, 1);
    const auto n = nodes_of(model.trie);
    EXPECT_EQ(model.dense_codes, (Codes{4, 9, 2}));
    // Node 1 is context 4, which is followed by 9, 2, 2, 9. So code 1 (location 9) is listed
    // before code 2 (location 2).
    EXPECT_EQ(n[1].next_counts, (Entries{{1, 2}, {2, 2}}));
}

TEST(FitNextLocationModels, UsersFollowTheIndexedGrouping) {
    const Codes codes{10, 20, 30, 40, 50};
    // user 0: rows 4, 0; user 1: empty; user 2: rows 2, 2, 1; row 3 after the last end.
    const Positions sorted{4, 0, 2, 2, 1, 3};
    // Ends {2, 2, 5} give users [0,2), [2,2) and [2,5) of the index array. A repeated index visits
    // its row twice, and index 3 after the last end is used by no user.
    const auto models = fit_next_location_models(codes, sorted, Positions{2, 2, 5}, 1, false);
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0].dense_codes, (Codes{50, 10}));
    EXPECT_TRUE(models[1].dense_codes.empty());
    EXPECT_EQ(models[2].dense_codes, (Codes{30, 20}));
    // User 2 visits 30, 30, 20; after 30 come 30 and 20, once each.
    EXPECT_EQ(nodes_of(models[2].trie)[1].next_counts, (Entries{{0, 1}, {1, 1}}));
    EXPECT_FALSE(models[2].backoff);
}

TEST(FitNextLocationModels, SixteenBitDenseCodingLimit) {
    Codes codes(kMaxUserLocations);
    std::iota(codes.begin(), codes.end(), 100u);
    // Exactly kMaxUserLocations distinct codes are accepted.
    EXPECT_EQ(fit_one(codes, 1).dense_codes.size(), kMaxUserLocations);
    // 7 is not among 100, 101, ..., so this adds one distinct location past the limit.
    codes.push_back(7);
    // A small valid user first (row 0), then every row: the failing user decides for the whole fit.
    Positions rows{0};
    for (std::uint64_t r = 0; r < codes.size(); ++r) rows.push_back(r);
    // Only the second user crosses the limit, yet the whole fit fails with its message.
    EXPECT_EQ(failure_of([&] { fit_next_location_models(codes, rows, Positions{1, rows.size()}, 1, true); }),
              "user has more than 65536 distinct locations, exceeding the u16 dense-coding limit used by the "
              "context-trie backend");
}

TEST(FitNextLocationModels, ChecksInOrder) {
    // Each case is {row count, sorted indices, ends, expected message}. Case 2 shows ends may stop
    // short of the index array. Case 3 shows indices after the last end are still bounds-checked.
    // The last case breaks two rules and reports the index, so indices are checked first.
    const IndexedCase cases[] = {
        {3, {0, 1, 2}, {3}, std::nullopt},
        {3, {0, 1, 2}, {1}, std::nullopt},
        {3, {0, 1, 3}, {1}, "index must be within location_codes bounds"},  // after the last end
        {3, {0, 1, 2}, {2, 1}, "range ends must be monotonically non-decreasing"},
        {3, {0, 1, 2}, {4}, "range end must be within index array bounds"},
        {3, {0, 9, 2}, {2, 1}, "index must be within location_codes bounds"},  // indices first
    };
    for (const auto& c : cases) {
        const Codes codes(c.n, 1);
        EXPECT_EQ(failure_of([&] { fit_next_location_models(codes, c.sorted_indices, c.ends, 1, true); }), c.message);
    }
}

TEST(CheckUserVisitCounts, ThirtyTwoBitCountLimit) {
    const std::uint64_t limit = 4294967295u;
    // The values are range ends from 0. {0, limit, 2*limit} gives users of 0, limit and limit
    // visits, which pass. {1, limit+2} gives a second user of limit+1 visits, which fails.
    EXPECT_EQ(failure_of([&] { check_user_visit_counts(Positions{0, limit, 2 * limit}); }), std::nullopt);
    EXPECT_EQ(failure_of([&] { check_user_visit_counts(Positions{1, limit + 2}); }),
              "user has more than 4294967295 visits, exceeding the u32 count limit used by the context-trie backend");
}

// Order 1 on 5, 7, 5, 9, one query per case.
struct PredictCase {
    // Context in raw codes; codes and probs are the expected output in order.
    Codes context;
    std::uint64_t top_k;
    bool backoff;
    Codes codes;
    std::vector<double> probs;
};

TEST(PredictNextLocations, SingleUserCases) {
    // After 5 the counts are 7:1 and 9:1, so each gets 0.5, and top 1 keeps 7, listed first.
    // Contexts 9 (no node, since nothing followed it) and 4 (never seen) back off to the root,
    // where 5 has 2 of 4 visits; without backoff they give nothing. An empty context reads the
    // root even without backoff. With order 1 only the last element of {7, 5} is used. top_k 0
    // gives nothing.
    const PredictCase cases[] = {
        {{5}, 1, true, {7}, {0.5}},
        {{5}, 5, true, {7, 9}, {0.5, 0.5}},
        {{9}, 1, true, {5}, {0.5}},
        {{4}, 1, true, {5}, {0.5}},
        {{9}, 1, false, {}, {}},
        {{4}, 1, false, {}, {}},
        {{}, 3, false, {5, 7, 9}, {0.5, 0.25, 0.25}},
        {{7, 5}, 5, false, {7, 9}, {0.5, 0.5}},
        {{5}, 0, true, {}, {}},
    };
    const Codes seq{5, 7, 5, 9};
    for (const auto& c : cases) {
        auto model = fit_one(seq, 1);
        model.backoff = c.backoff;
        const std::vector<NextLocationUserModel> models{model};
        // One user whose context is all of c.context. The output is flat, with
        // user_starts/user_ends marking each user's slice.
        const auto out = predict_next_locations(models, c.context, Positions{0}, Positions{c.context.size()}, c.top_k);
        EXPECT_EQ(out.codes, c.codes);
        EXPECT_EQ(out.probs, c.probs);
        EXPECT_EQ(out.user_starts, Positions{0});
        EXPECT_EQ(out.user_ends, Positions{c.codes.size()});
    }
}

TEST(PredictNextLocations, OrderTwoUsesTheLongestContextAndBacksOff) {
    const std::vector<NextLocationUserModel> models{fit_one({5, 7, 5, 9}, 2)};
    const Codes ctx{7, 5, 9, 5, 5};
    // [7, 5] -> 9; [9, 5] backs off to [5] -> 7, 9; [5, 5] likewise.
    const auto out = predict_next_locations(models, ctx, Positions{0}, Positions{2}, 5);
    EXPECT_EQ(out.codes, Codes{9});
    EXPECT_EQ(out.probs, std::vector<double>{1.0});
    EXPECT_EQ(predict_next_locations(models, ctx, Positions{2}, Positions{4}, 5).codes, (Codes{7, 9}));
    EXPECT_EQ(predict_next_locations(models, ctx, Positions{3}, Positions{5}, 5).codes, (Codes{7, 9}));
}

TEST(PredictNextLocations, SeveralUsersAndBounds) {
    const Codes codes{1, 2, 1, 3, 8, 8, 9};
    // Ends {4, 4, 7}: user 0 has 1, 2, 1, 3; user 1 has none; user 2 has 8, 8, 9.
    const auto models = fit_next_location_models(codes, iota_positions(7), Positions{4, 4, 7}, 1, true);
    const Codes ctx{1, 8};
    // User 0 reads context [1] -> 2, 3. User 1 has an empty range and an empty model, so it gets
    // nothing. User 2 reads [8] -> 8, 9. Hence slices [0,2), [2,2), [2,4).
    const auto out = predict_next_locations(models, ctx, Positions{0, 0, 1}, Positions{1, 0, 2}, 2);
    EXPECT_EQ(out.codes, (Codes{2, 3, 8, 9}));
    EXPECT_EQ(out.user_starts, (Positions{0, 2, 2}));
    EXPECT_EQ(out.user_ends, (Positions{2, 2, 4}));

    EXPECT_EQ(failure_of([&] { predict_next_locations(models, ctx, Positions{0, 0}, Positions{1, 1}, 1); }),
              "models, context_starts, and context_ends must have the same length");
    // A start after its end, and an end past the two context codes, give the same message.
    for (const auto& [s, e] : {std::pair{1, 0}, std::pair{0, 3}}) {
        EXPECT_EQ(failure_of([&] {
                      predict_next_locations(models, ctx, Positions{0, 0, std::uint64_t(s)},
                                             Positions{1, 1, std::uint64_t(e)}, 1);
                  }),
                  "context_starts/context_ends must be within context_codes bounds");
    }
}

TEST(FitNextLocationModels, SameTriesForAnyThreadCount) {
    std::vector<std::uint32_t> codes(20000);
    std::uint64_t x = 1;
    for (auto& c : codes) {
        // A fixed-seed 64-bit linear congruential step, so both runs see the same codes below 40,
        // taken from the high bits.
        x = x * 6364136223846793005u + 1442695040888963407u;
        c = static_cast<std::uint32_t>((x >> 33) % 40);
    }
    Positions ends;
    // Steps of 37 + e % 91 give users of 37 to 127 rows; rows after the last end belong to no
    // user.
    for (std::uint64_t e = 37; e < codes.size(); e += 37 + e % 91) ends.push_back(e);
    const Positions rows = iota_positions(codes.size());
    const auto one = in_arena(1, [&] { return fit_next_location_models(codes, rows, ends, 3, true); });
    const auto eight = in_arena(8, [&] { return fit_next_location_models(codes, rows, ends, 3, true); });
    ASSERT_EQ(one.size(), eight.size());
    for (std::size_t u = 0; u < one.size(); ++u) {
        EXPECT_EQ(one[u].dense_codes, eight[u].dense_codes);
        // The raw arrays must match, not just node views, so node numbering and list order may not
        // depend on scheduling.
        EXPECT_EQ(one[u].trie.children, eight[u].trie.children);
        EXPECT_EQ(one[u].trie.next_counts, eight[u].trie.next_counts);
        EXPECT_EQ(one[u].trie.counts_offsets, eight[u].trie.counts_offsets);
    }
}

}  // namespace
}  // namespace korvane::models
