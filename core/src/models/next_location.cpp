/*
 * Fits one variable-order next-location model per user and answers top-k next-location queries
 * from those models. For each user, TrieBuilder gives locations dense codes in order of first
 * visit. It grows a trie whose root-to-node paths spell the preceding locations, most recent
 * first, up to `order` deep, and every node on a visit's path counts that visit's location. The
 * links are then laid out per node into the ContextTrie offset arrays, and dense_by_code is sorted
 * so a location code can be looked up. Users are fitted in parallel with one reusable builder per
 * worker; prediction walks a query context down the trie, optionally backing off, and ranks the
 * reached node's counts.
 */
#include "models/next_location.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::models {

namespace {

// Node indices, link indices and per-node counts are all held in 32 bits; this is their common
// ceiling.
constexpr std::uint64_t kMaxIndex32 = std::numeric_limits<std::uint32_t>::max();

// Workers only record a status per user; the statuses become exceptions after the parallel loop.
enum class FitStatus : std::uint8_t { ok, too_many_locations, trie_too_large };

// A node of the trie under construction: node k + 1 was created by the k-th
// child link.
struct ChildLink {
    std::uint32_t parent;
    std::uint16_t code;
};

// One next-location count of one node; its index in count_links is what count_of and root_count
// store.
struct CountLink {
    std::uint32_t node;
    std::uint16_t code;
    std::uint32_t count;
};

using NodeCodeMap = boost::unordered_flat_map<std::uint64_t, std::uint32_t>;

// The node takes the bits above the 16-bit code, so any 32-bit node with any code gives a distinct
// key within 48 bits.
std::uint64_t node_code_key(std::uint32_t node, std::uint16_t code) {
    return (std::uint64_t{node} << 16) | code;
}

// Clearing a flat map costs its capacity, so a map left large by a big user is
// dropped rather than cleared for the small users after it.
template <class Map>
void clear_for_reuse(Map& map) {
    if (map.bucket_count() > 4096 && map.bucket_count() > 8 * map.size()) map = Map();
    else map.clear();
}

// One worker's tables, reused from user to user. The lists are built as links
// in creation order and laid out per node once the user is done. The root's
// lists need no search: its next_counts gain one entry per new location and its
// children one per location that is followed by another, both in dense order.
struct TrieBuilder {
    // Location code to dense code; dense codes are handed out in order of first visit.
    boost::unordered_flat_map<std::uint32_t, std::uint16_t> dense_of;
    std::vector<std::uint32_t> root_count;  // dense code -> its count link
    std::vector<std::uint32_t> root_child;  // dense code -> child node, 0 for none
    NodeCodeMap child_of;                   // (node, code) -> child node
    NodeCodeMap count_of;                   // (node, code) -> count link
    std::vector<ChildLink> child_links;
    std::vector<CountLink> count_links;
    std::vector<std::uint16_t> sequence;
    // Scratch for group_by_node, which reassigns it each time, so reset leaves it alone.
    std::vector<std::uint32_t> cursor;

    // Vectors are cleared but keep their capacity for the next user; only oversized maps are
    // dropped.
    void reset() {
        clear_for_reuse(dense_of);
        clear_for_reuse(child_of);
        clear_for_reuse(count_of);
        root_count.clear();
        root_child.clear();
        child_links.clear();
        count_links.clear();
        sequence.clear();
    }

    // The child of node labelled code, created when absent; nullopt when the
    // node index would leave 32 bits.
    std::optional<std::uint32_t> child(std::uint32_t node, std::uint16_t code) {
        // Points either into root_child or into the map's value, so a new index is written in
        // place through it; root_child does not grow during this call, so the pointer stays valid.
        std::uint32_t* slot;
        if (node == 0) {
            slot = &root_child[code];
            if (*slot != 0) return *slot;
        } else {
            auto [it, inserted] = child_of.try_emplace(node_code_key(node, code), 0);
            slot = &it->second;
            if (!inserted) return *slot;
        }
        // Node k + 1 comes from link k, so the new node's index is the link count plus one; the
        // root is 0, which lets 0 in root_child mean no child.
        if (child_links.size() + 1 > kMaxIndex32) return std::nullopt;
        *slot = static_cast<std::uint32_t>(child_links.size() + 1);
        child_links.push_back({node, code});
        return *slot;
    }

    // False only when a new (node, code) pair would need a link index past 32 bits. The counts
    // themselves cannot overflow, since check_user_visit_counts caps a user's visits at
    // kMaxIndex32.
    bool add_count(std::uint32_t node, std::uint16_t code) {
        auto [it, inserted] = count_of.try_emplace(node_code_key(node, code), 0);
        if (inserted) {
            if (count_links.size() >= kMaxIndex32) return false;
            it->second = static_cast<std::uint32_t>(count_links.size());
            count_links.push_back({node, code, 0});
        }
        ++count_links[it->second].count;
        return true;
    }

    // Example with order 2 and visits A B A C (dense 0, 1, 2): the root counts A 2, B 1, C 1. Node
    // 1 (after A) counts B 1 and C 1. Node 2 (after B) counts A 1. Node 3 (A, B before it) counts
    // A 1, and node 4 (B, A before it) counts C 1.
    FitStatus fit(std::span<const std::uint32_t> codes, std::span<const std::uint64_t> rows, std::uint64_t order,
                  NextLocationUserModel& model) {
        reset();
        for (const std::uint64_t row : rows) {
            const std::uint32_t code = codes[row];
            auto [it, inserted] = dense_of.try_emplace(code, 0);
            if (inserted) {
                // Checked before the dense code is cast to 16 bits.
                if (model.dense_codes.size() == kMaxUserLocations) return FitStatus::too_many_locations;
                if (count_links.size() >= kMaxIndex32) return FitStatus::trie_too_large;
                it->second = static_cast<std::uint16_t>(model.dense_codes.size());
                model.dense_codes.push_back(code);
                root_count.push_back(static_cast<std::uint32_t>(count_links.size()));
                root_child.push_back(0);
                // Root count links are only ever made here, one per new location, so the root's
                // next_counts end up in dense order and root_count[c] finds them without hashing.
                count_links.push_back({0, it->second, 0});
            }
            const std::uint16_t c = it->second;
            const std::size_t i = sequence.size();
            sequence.push_back(c);
            // The root counts every visit whatever came before, giving the fallback unconditional
            // frequencies.
            ++count_links[root_count[c]].count;
            // The depth is bounded by the visits already seen and by order, so a user's first
            // visit is counted at the root only.
            const std::uint64_t depth = std::min<std::uint64_t>(i, order);
            std::uint32_t node = 0;
            // Step j follows the j-th most recent earlier location, so each node on the path
            // stands for a longer context and counts c as what followed it.
            for (std::uint64_t j = 1; j <= depth; ++j) {
                const auto next = child(node, sequence[i - j]);
                if (!next || !add_count(*next, c)) return FitStatus::trie_too_large;
                node = *next;
            }
        }
        lay_out(model);
        return FitStatus::ok;
    }

    // Groups the links by node, keeping their creation order within a node.
    template <class Link, class Entry>
    void group_by_node(const std::vector<Link>& links, std::size_t nodes, std::vector<std::uint32_t>& offsets,
                       std::vector<TrieEntry>& entries, Entry entry_of) {
        // A counting sort by owner node: counts go in offsets[n + 1], prefix sums turn them into
        // start positions, and cursor advances through each node's range as links are scattered.
        offsets.assign(nodes + 1, 0);
        for (const Link& link : links) ++offsets[owner(link) + 1];
        for (std::size_t n = 0; n < nodes; ++n) offsets[n + 1] += offsets[n];
        cursor.assign(offsets.begin(), offsets.end() - 1);
        entries.resize(links.size());
        // Links are scattered in creation order, which keeps the root's children in dense order
        // for the shortcut in child_node.
        for (std::size_t k = 0; k < links.size(); ++k) entries[cursor[owner(links[k])]++] = entry_of(k);
    }
    static std::uint32_t owner(const ChildLink& link) { return link.parent; }
    static std::uint32_t owner(const CountLink& link) { return link.node; }

    void lay_out(NextLocationUserModel& model) {
        const std::size_t nodes = child_links.size() + 1;
        ContextTrie& trie = model.trie;
        group_by_node(child_links, nodes, trie.children_offsets, trie.children, [&](std::size_t k) {
            // The value is the child's node index, k + 1, matching the numbering that child() gave
            // it.
            return TrieEntry{child_links[k].code, static_cast<std::uint32_t>(k + 1)};
        });
        group_by_node(count_links, nodes, trie.counts_offsets, trie.next_counts, [&](std::size_t k) {
            return TrieEntry{count_links[k].code, count_links[k].count};
        });
        // Dense indices sorted by their location code, so dense_code can binary-search a location
        // code.
        model.dense_by_code.resize(model.dense_codes.size());
        for (std::size_t d = 0; d < model.dense_by_code.size(); ++d)
            model.dense_by_code[d] = static_cast<std::uint16_t>(d);
        std::sort(model.dense_by_code.begin(), model.dense_by_code.end(),
                  [&](std::uint16_t a, std::uint16_t b) { return model.dense_codes[a] < model.dense_codes[b]; });
    }
};

// Every index is checked before any is used to read location_codes.
void check_location_indices(std::uint64_t n, std::span<const std::uint64_t> sorted_indices) {
    for (const std::uint64_t i : sorted_indices)
        if (i >= n) throw InvalidInput("index must be within location_codes bounds");
}

// The dense code of a location code in a user's model, if the user visited it.
std::optional<std::uint16_t> dense_code(const NextLocationUserModel& model, std::uint32_t code) {
    // Binary search over dense indices ordered by the location code they stand for.
    const auto it = std::lower_bound(model.dense_by_code.begin(), model.dense_by_code.end(), code,
                                     [&](std::uint16_t d, std::uint32_t c) { return model.dense_codes[d] < c; });
    if (it == model.dense_by_code.end() || model.dense_codes[*it] != code) return std::nullopt;
    return *it;
}

std::optional<std::uint32_t> child_node(const ContextTrie& trie, std::uint32_t node, std::uint16_t code) {
    const auto children = trie.node(node).children;
    // The root's children stand in dense order (see TrieBuilder).
    if (node == 0 && code < children.size() && children[code].code == code) return children[code].value;
    // Other nodes hold few children, kept in creation order, so a linear scan is used.
    for (const TrieEntry& e : children)
        if (e.code == code) return e.value;
    return std::nullopt;
}

// The node whose counts answer a context: the longest context that the trie
// holds, or none when the model does not back off and the full context is
// unknown.
std::optional<std::uint32_t> context_node(const NextLocationUserModel& model, std::span<const std::uint32_t> context) {
    // Only the last `order` codes of a longer context can match a trie path; an empty context or
    // order 0 answers from the root.
    const std::uint64_t m = std::min<std::uint64_t>(context.size(), model.order);
    if (m == 0) return 0;
    // A user without visits has a root without counts.
    if (model.dense_codes.empty()) return model.backoff ? std::optional<std::uint32_t>(0) : std::nullopt;
    std::uint32_t node = 0;
    for (std::uint64_t d = 1; d <= m; ++d) {
        const auto code = dense_code(model, context[context.size() - d]);
        const auto next = code ? child_node(model.trie, node, *code) : std::nullopt;
        // With backoff, the deepest matched node, the longest held suffix of the context, answers;
        // without it an unmatched context gives no candidates.
        if (!next) return model.backoff ? std::optional<std::uint32_t>(node) : std::nullopt;
        node = *next;
    }
    return node;
}

struct Candidate {
    std::uint32_t code;
    std::uint32_t count;
};

// Larger count first, then smaller location code: a total order.
bool ranks_before(const Candidate& a, const Candidate& b) {
    // The total order makes the ranking independent of the sort used and of count-link order.
    return a.count != b.count ? a.count > b.count : a.code < b.code;
}

}  // namespace

void check_user_visit_counts(std::span<const std::uint64_t> ends) {
    std::uint64_t prev = 0;
    for (const std::uint64_t e : ends) {
        // Capping visits per user keeps every trie count, and the prediction total, within 32
        // bits.
        if (e - prev > kMaxIndex32) {
            throw InvalidInput(fmt::format("user has more than {} visits, exceeding the u32 count limit used by the "
                                           "context-trie backend",
                                           kMaxIndex32));
        }
        prev = e;
    }
}

std::vector<NextLocationUserModel> fit_next_location_models(std::span<const std::uint32_t> location_codes,
                                                            std::span<const std::uint64_t> sorted_indices,
                                                            std::span<const std::uint64_t> ends,
                                                            std::uint64_t order, bool backoff) {
    check_location_indices(location_codes.size(), sorted_indices);
    validate_indexed_ends(sorted_indices.size(), ends);
    check_user_visit_counts(ends);

    // Each user's model and status are written by exactly one task, so the loop needs no locking.
    std::vector<NextLocationUserModel> models(ends.size());
    std::vector<FitStatus> status(ends.size(), FitStatus::ok);
    // One builder per worker thread, reused across users so its tables keep their capacity.
    tbb::enumerable_thread_specific<TrieBuilder> builders;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, ends.size()), [&](const tbb::blocked_range<std::size_t>& r) {
        TrieBuilder& builder = builders.local();
        for (std::size_t u = r.begin(); u != r.end(); ++u) {
            // User u's rows are sorted_indices[ends[u - 1], ends[u]).
            const std::uint64_t start = u == 0 ? 0 : ends[u - 1];
            models[u].order = order;
            models[u].backoff = backoff;
            status[u] = builder.fit(location_codes, sorted_indices.subspan(start, ends[u] - start), order, models[u]);
        }
    });
    // The first failing user in user order decides, whatever the scheduling.
    for (const FitStatus s : status) {
        if (s == FitStatus::too_many_locations) {
            throw InvalidInput(fmt::format("user has more than {} distinct locations, exceeding the u16 "
                                           "dense-coding limit used by the context-trie backend",
                                           kMaxUserLocations));
        }
        if (s == FitStatus::trie_too_large) {
            throw SizeOverflow(fmt::format("user's context trie needs more than {} links, exceeding the u32 index "
                                           "limit used by the context-trie backend",
                                           kMaxIndex32));
        }
    }
    return models;
}

NextLocationPredictions predict_next_locations(std::span<const NextLocationUserModel> models,
                                               std::span<const std::uint32_t> context_codes,
                                               std::span<const std::uint64_t> context_starts,
                                               std::span<const std::uint64_t> context_ends, std::uint64_t top_k) {
    if (models.size() != context_starts.size() || models.size() != context_ends.size())
        throw InvalidInput("models, context_starts, and context_ends must have the same length");
    NextLocationPredictions out;
    out.user_starts.resize(models.size());
    out.user_ends.resize(models.size());
    std::vector<Candidate> candidates;
    for (std::size_t u = 0; u < models.size(); ++u) {
        const std::uint64_t s = context_starts[u];
        const std::uint64_t e = context_ends[u];
        // Each user's range is checked before the subspan is taken from it.
        if (e < s || e > context_codes.size())
            throw InvalidInput("context_starts/context_ends must be within context_codes bounds");
        const NextLocationUserModel& model = models[u];
        // Results are packed back to back; user u's predictions are codes and probs in
        // [user_starts[u], user_ends[u]).
        out.user_starts[u] = out.codes.size();
        const auto node = context_node(model, context_codes.subspan(s, e - s));
        candidates.clear();
        // The counts at one node add up to at most the user's visits, so this sum stays within 32
        // bits.
        std::uint32_t total = 0;
        if (node) {
            for (const TrieEntry& entry : model.trie.node(*node).next_counts) {
                candidates.push_back({model.dense_codes[entry.code], entry.value});
                total += entry.value;
            }
        }
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, candidates.size()));
        // keep is 0 when there is no node, when the node has no counts, or when top_k is 0; the
        // user then gets an empty range.
        if (keep == 0) {
        } else if (top_k == 1) {
            // For one result a single min_element pass finds the best candidate, since
            // ranks_before orders best first.
            candidates[0] = *std::min_element(candidates.begin(), candidates.end(), ranks_before);
        } else if (keep < candidates.size()) {
            std::partial_sort(candidates.begin(), candidates.begin() + keep, candidates.end(), ranks_before);
        } else {
            std::sort(candidates.begin(), candidates.end(), ranks_before);
        }
        for (std::size_t k = 0; k < keep; ++k) {
            out.codes.push_back(candidates[k].code);
            // Divided by the node's whole total, not by the kept counts: from the root with counts
            // A 2, B 1, C 1 and top_k 2, the output is A 0.5 and B 0.25.
            out.probs.push_back(static_cast<double>(candidates[k].count) / static_cast<double>(total));
        }
        out.user_ends[u] = out.codes.size();
    }
    return out;
}

}  // namespace korvane::models
