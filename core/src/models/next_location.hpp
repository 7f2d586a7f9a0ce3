// Per-user order-k Markov next-location models with backoff.
//
// Each user's model is a context trie over the user's own locations, coded
// densely into 16-bit codes in order of first appearance. Node 0 is the empty
// context; the root's child labelled x is the context "previous location x",
// that node's child labelled y the context "previous x, the one before y", and
// so on. A node counts the locations that followed its context. Fitting builds
// the tries of all users in parallel; prediction walks one path per user.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace korvane::models {

// One entry of a node's list: a dense location code and a node index (children)
// or a count (next_counts).
struct TrieEntry {
    std::uint16_t code;
    std::uint32_t value;
    friend bool operator==(const TrieEntry&, const TrieEntry&) = default;
};

// The lists of one node, each in order of first insertion; a code occurs at
// most once in each.
struct ContextTrieNode {
    std::span<const TrieEntry> children;
    std::span<const TrieEntry> next_counts;
};

// The nodes of a user's trie, numbered in the order their contexts first
// occurred; the lists of all nodes are stored back to back.
struct ContextTrie {
    std::vector<std::uint32_t> children_offsets;  // node count + 1
    std::vector<TrieEntry> children;
    std::vector<std::uint32_t> counts_offsets;  // node count + 1
    std::vector<TrieEntry> next_counts;

    std::size_t node_count() const { return children_offsets.size() - 1; }
    ContextTrieNode node(std::size_t i) const {
        return {std::span(children).subspan(children_offsets[i], children_offsets[i + 1] - children_offsets[i]),
                std::span(next_counts).subspan(counts_offsets[i], counts_offsets[i + 1] - counts_offsets[i])};
    }
};

struct NextLocationUserModel {
    // The user's distinct location codes in order of first appearance; the
    // position of a code is its dense code.
    std::vector<std::uint32_t> dense_codes;
    // The dense codes ordered by their location code, for the lookup of a
    // context's codes.
    std::vector<std::uint16_t> dense_by_code;
    ContextTrie trie;
    std::uint64_t order = 0;
    bool backoff = true;
};

// The largest number of distinct locations of one user (16-bit dense codes).
inline constexpr std::uint64_t kMaxUserLocations = 65536;

// Fits one model per group of the indexed grouping (sorted_indices, ends), the
// user's sequence being location_codes at the positions of the group in order.
// Checks, the first failure thrown as InvalidInput: every entry of
// sorted_indices below the number of codes ("index must be within
// location_codes bounds"), ends non-decreasing and within sorted_indices, every
// user below 2^32 visits (the counts are 32-bit), every user with at most
// kMaxUserLocations distinct locations. A trie that would need a node or list
// index beyond 32 bits throws SizeOverflow (MemoryError). Runs on the pool that
// calls it; the models do not depend on the number of threads.
std::vector<NextLocationUserModel> fit_next_location_models(std::span<const std::uint32_t> location_codes,
                                                            std::span<const std::uint64_t> sorted_indices,
                                                            std::span<const std::uint64_t> ends,
                                                            std::uint64_t order, bool backoff);

// Every user of the grouping below 2^32 visits; else InvalidInput "user has
// more than 4294967295 visits, ...". The ends must be validated already.
void check_user_visit_counts(std::span<const std::uint64_t> ends);

// The candidates of all users, concatenated in user order, with one
// [start, end) range of positions per user.
struct NextLocationPredictions {
    std::vector<std::uint32_t> codes;  // location codes as given at fitting time
    std::vector<double> probs;
    std::vector<std::uint64_t> user_starts;
    std::vector<std::uint64_t> user_ends;
};

// For each user u, the longest context of at most `order` codes ending at
// context_ends[u] that the user's trie holds (with backoff, a shorter one when
// the full context is unknown), and that context's top_k next locations by count
// descending, then location code ascending, with count / total. Throws
// InvalidInput when the three lengths differ or a user's range is reversed or
// beyond context_codes.
NextLocationPredictions predict_next_locations(std::span<const NextLocationUserModel> models,
                                               std::span<const std::uint32_t> context_codes,
                                               std::span<const std::uint64_t> context_starts,
                                               std::span<const std::uint64_t> context_ends, std::uint64_t top_k);

}  // namespace korvane::models
