#include "measures/individual/suffix_array.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>
#include <tbb/parallel_for.h>

#include "utils/chunks.hpp"

namespace korvane {

namespace {

template <class Index>
constexpr Index kEmpty = std::numeric_limits<Index>::max();

// How many slots ahead the scans over scattered positions fetch.
constexpr std::size_t kFetchAhead = 24;
// Common prefixes of texts this long are found in this many chunks in parallel;
// each chunk starts its comparisons afresh, at most n extra comparisons each.
constexpr std::size_t kParallelLcpMin = std::size_t{1} << 18;
constexpr std::size_t kLcpChunks = 16;
// Ids spanning at most 2n + this many values serve as characters directly.
constexpr std::size_t kDirectAlphabetSlack = 1024;
// Up to this many ids are ranked by sorting them (positions must fit in 32
// bits); more through a hash map.
constexpr std::size_t kSortedRanksMax = 4096;

// One bit per position, set for an S-type suffix: smaller than the suffix that
// follows it. A bit per position keeps the types of a long text in cache while
// the LMS suffixes are picked out of the suffix array in its order.
class SuffixTypes {
public:
    template <class Char>
    explicit SuffixTypes(std::span<const Char> s) : bits_((s.size() + 63) / 64, 0) {
        // The last suffix is L-type: the end of the text ranks below everything.
        const std::size_t n = s.size();
        bool next_s = false;
        std::uint64_t word = 0;
        for (std::size_t i = n - 1; i-- > 0;) {
            next_s = s[i] < s[i + 1] || (s[i] == s[i + 1] && next_s);
            word |= std::uint64_t{next_s} << (i & 63);
            if ((i & 63) == 0) {
                bits_[i >> 6] = word;
                word = 0;
            }
        }
    }
    bool is_s(std::size_t i) const { return (bits_[i >> 6] >> (i & 63)) & 1; }
    void prefetch(std::size_t i) const { __builtin_prefetch(&bits_[i >> 6]); }
    // Leftmost S: an S-type suffix after an L-type one.
    bool is_lms(std::size_t i) const { return i > 0 && is_s(i) && !is_s(i - 1); }

private:
    std::vector<std::uint64_t> bits_;
};

template <class Index>
void fill_parallel(std::span<Index> a, Index value) {
    for_each_chunk(a.size(), [&](std::size_t, std::size_t begin, std::size_t end) {
        std::fill(a.begin() + begin, a.begin() + end, value);
    });
}

// start[c] is the first slot of the bucket of character c, start[K] = n.
template <class Char, class Index>
std::vector<Index> bucket_starts(std::span<const Char> s, std::size_t alphabet) {
    std::vector<Index> start(alphabet + 1, 0);
    for (const Char c : s) ++start[std::size_t{c} + 1];
    for (std::size_t c = 1; c <= alphabet; ++c) start[c] += start[c - 1];
    return start;
}

// Induced sorting: with the LMS suffixes seeded at their bucket tails, a
// left-to-right pass places every L-type suffix at its bucket head after the
// suffix one to its right, then a right-to-left pass places every S-type suffix
// at its bucket tail, overwriting the seeds. The end of the text comes first of
// all, so the suffix before it (L-type) opens its bucket.
//
// The type of j - 1 follows from s[j - 1], s[j] (one cache line, fetched a few
// slots ahead) and the type of j: the left pass meets only L-type suffixes and
// LMS seeds, whose predecessors are L-type exactly when s[j - 1] >= s[j]; in the
// right pass j is S-type when its slot lies in the S part of its bucket, which
// begins where the left pass left the bucket's head.
template <class Char, class Index>
void induce(std::span<const Char> s, const std::vector<Index>& start, std::span<Index> sa,
            std::vector<Index>& cursor) {
    const std::size_t n = s.size();
    auto fetch = [&](std::size_t slot) {
        const Index j = sa[slot];
        if (j != kEmpty<Index> && j > 0) __builtin_prefetch(&s[j - 1]);
    };
    cursor.assign(start.begin(), start.end() - 1);
    sa[cursor[s[n - 1]]++] = static_cast<Index>(n - 1);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kFetchAhead < n) fetch(i + kFetchAhead);
        const Index j = sa[i];
        if (j == kEmpty<Index> || j == 0) continue;
        const Char before = s[j - 1];
        if (before >= s[j]) sa[cursor[before]++] = j - 1;
    }
    const std::vector<Index> s_part(cursor);
    cursor.assign(start.begin() + 1, start.end());
    for (std::size_t i = n; i-- > 0;) {
        if (i >= kFetchAhead) fetch(i - kFetchAhead);
        const Index j = sa[i];
        if (j == kEmpty<Index> || j == 0) continue;
        const Char before = s[j - 1], here = s[j];
        if (before < here || (before == here && i >= s_part[here])) sa[--cursor[before]] = j - 1;
    }
}

// Names the LMS substrings (each from an LMS position to the next, both ends
// included) at `sorted`, in the order of their substrings, by rank, equal
// substrings alike; the name of the one at p goes to name_at[p/2] (LMS positions
// are at least two apart, so these slots differ). Two substrings are equal when
// their lengths and characters are: equal characters up to an LMS end give
// equal types. The last one reaches the end of the text and equals no other.
// Fixed chunks compare and count in parallel. Returns the number of names.
template <class Char, class Index>
std::size_t name_lms_substrings(std::span<const Char> s, std::span<const Index> lms, std::span<const Index> sorted,
                                std::span<Index> name_at) {
    const std::size_t m = sorted.size(), chunks = chunk_count(m);
    // First each substring's length less one, kEmpty for the last.
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t)
            name_at[lms[t] / 2] = t + 1 < m ? lms[t + 1] - lms[t] : kEmpty<Index>;
    });
    auto same = [&](Index p, Index q) {
        const Index length = name_at[p / 2];
        return length != kEmpty<Index> && length == name_at[q / 2] &&
               std::memcmp(&s[p], &s[q], (std::size_t{length} + 1) * sizeof(Char)) == 0;
    };
    UninitVector<std::uint8_t> opens(m);  // a name of its own: differs from the one before
    std::vector<std::size_t> offset(chunks + 1, 0);
    for_each_chunk(m, [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::size_t count = 0;
        for (std::size_t k = begin; k < end; ++k) {
            if (k + kFetchAhead < end) {
                __builtin_prefetch(&s[sorted[k + kFetchAhead]]);
                __builtin_prefetch(&name_at[sorted[k + kFetchAhead] / 2]);
            }
            opens[k] = k == 0 || !same(sorted[k - 1], sorted[k]);
            count += opens[k];
        }
        offset[c + 1] = count;
    });
    for (std::size_t c = 0; c < chunks; ++c) offset[c + 1] += offset[c];
    for_each_chunk(m, [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::size_t name = offset[c];
        for (std::size_t k = begin; k < end; ++k) {
            name += opens[k];
            name_at[sorted[k] / 2] = static_cast<Index>(name - 1);
        }
    });
    return offset[chunks];
}

// SA-IS: the suffix array of s, characters below `alphabet`, into sa (n slots),
// in linear time. The LMS substrings are sorted by one induction and named; if
// two share a name, the string of names is sorted recursively (it is at most
// half as long), and its order seeds the final induction. The inductions are
// sequential; the steps between them run in fixed chunks on the pool.
template <class Char, class Index>
void sort_suffixes(std::span<const Char> s, std::size_t alphabet, std::span<Index> sa) {
    const std::size_t n = s.size();
    if (n == 0) return;
    if (n == 1) {
        sa[0] = 0;
        return;
    }
    const SuffixTypes types(s);
    const std::vector<Index> start = bucket_starts<Char, Index>(s, alphabet);
    std::vector<Index> cursor(start.begin() + 1, start.end());
    // The LMS positions in text order.
    const UninitVector<Index> lms = select_in_order<Index>(
        n, [&](std::size_t i) { return types.is_lms(i); }, [](std::size_t i) { return static_cast<Index>(i); });
    const std::size_t m = lms.size();

    fill_parallel(sa, kEmpty<Index>);
    for (const Index p : lms) sa[--cursor[s[p]]] = p;
    induce(s, start, sa, cursor);

    // The LMS positions in the order of their substrings, named; the string of
    // names in text order is the reduced text.
    UninitVector<Index> sorted = select_in_order<Index>(
        n,
        [&](std::size_t i) {
            if (i + kFetchAhead < n) types.prefetch(sa[i + kFetchAhead]);
            return types.is_lms(sa[i]);
        },
        [&](std::size_t i) { return sa[i]; });
    const std::size_t names = name_lms_substrings<Char, Index>(s, lms, sorted, sa);
    UninitVector<Index> reduced(m);
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) reduced[k] = sa[lms[k] / 2];
    });
    // `sorted` becomes the order of the reduced suffixes, then their positions.
    if (names < m) {
        sort_suffixes<Index, Index>(reduced, names, sorted);
    } else {
        for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
            for (std::size_t k = begin; k < end; ++k) sorted[reduced[k]] = static_cast<Index>(k);
        });
    }
    for_each_chunk(m, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if (k + kFetchAhead < end) __builtin_prefetch(&lms[sorted[k + kFetchAhead]]);
            sorted[k] = lms[sorted[k]];
        }
    });

    // Seed the LMS suffixes in their final order, the largest first at the tail.
    fill_parallel(sa, kEmpty<Index>);
    cursor.assign(start.begin() + 1, start.end());
    for (std::size_t k = m; k-- > 0;) {
        if (k >= kFetchAhead) __builtin_prefetch(&s[sorted[k - kFetchAhead]]);
        const Index p = sorted[k];
        sa[--cursor[s[p]]] = p;
    }
    induce(s, start, sa, cursor);
}

// The ids replaced by their ranks among the distinct ids (same order), and the
// number of distinct ids.
// The ids as characters below an alphabet size, in the same order: the ids
// less the smallest when they span few values (empty buckets cost little),
// else their ranks among the distinct ids.
struct Characters {
    std::vector<std::uint32_t> owned;
    std::span<const std::uint32_t> text;
    std::size_t alphabet = 0;
};

Characters characters_of(std::span<const std::uint32_t> ids) {
    const std::size_t n = ids.size();
    const auto [lo, hi] = std::minmax_element(ids.begin(), ids.end());
    const std::uint32_t smallest = *lo;
    Characters c;
    c.alphabet = std::size_t{*hi} - smallest + 1;
    if (c.alphabet <= 2 * n + kDirectAlphabetSlack) {
        if (smallest == 0) {
            c.text = ids;
            return c;
        }
        c.owned.resize(n);
        for (std::size_t i = 0; i < n; ++i) c.owned[i] = ids[i] - smallest;
    } else if (n <= kSortedRanksMax) {
        // Ids above their positions, sorted: ranks in one scan.
        std::vector<std::uint64_t> keyed(n);
        for (std::size_t i = 0; i < n; ++i) keyed[i] = (std::uint64_t{ids[i]} << 32) | i;
        std::sort(keyed.begin(), keyed.end());
        c.owned.resize(n);
        std::uint32_t rank = 0;
        for (std::size_t k = 0; k < n; ++k) {
            if (k > 0 && (keyed[k] >> 32) != (keyed[k - 1] >> 32)) ++rank;
            c.owned[keyed[k] & 0xFFFFFFFFu] = rank;
        }
        c.alphabet = std::size_t{rank} + 1;
    } else {
        boost::unordered_flat_map<std::uint32_t, std::uint32_t> rank;
        for (const std::uint32_t id : ids) rank.emplace(id, 0);
        std::vector<std::uint32_t> distinct;
        distinct.reserve(rank.size());
        for (const auto& entry : rank) distinct.push_back(entry.first);
        std::sort(distinct.begin(), distinct.end());
        for (std::size_t r = 0; r < distinct.size(); ++r) rank[distinct[r]] = static_cast<std::uint32_t>(r);
        c.owned.resize(n);
        for (std::size_t i = 0; i < n; ++i) c.owned[i] = rank.find(ids[i])->second;
        c.alphabet = distinct.size();
    }
    c.text = c.owned;
    return c;
}

// The common prefix of the suffixes at i and j, known to be at least h. Long
// ones (a chunk's first start in a periodic text) are compared in blocks.
template <class Char>
std::size_t common_prefix(std::span<const Char> v, std::size_t i, std::size_t j, std::size_t h) {
    constexpr std::size_t kBlock = 64;
    const std::size_t n = v.size(), limit = n - std::max(i, j);
    for (std::size_t stop = std::min(limit, h + 8); h < stop; ++h)
        if (v[i + h] != v[j + h]) return h;
    while (h + kBlock <= limit && std::memcmp(&v[i + h], &v[j + h], kBlock * sizeof(Char)) == 0) h += kBlock;
    while (h < limit && v[i + h] == v[j + h]) ++h;
    return h;
}

// The common prefix of every suffix with the one before it in suffix order,
// first in text order (Kasai's bound: it shrinks by at most one from one start
// to the next, so each chunk of starts compares O(chunk + longest prefix)
// characters), then permuted into suffix order. In text order the only
// scattered read is the earlier suffix's text, fetched a few starts ahead.
template <class Char, class Index>
void fill_lcp(std::span<const Char> v, SuffixArray<Index>& sa) {
    const std::size_t n = v.size();
    // First the start of the preceding suffix, then the common prefix, in place.
    UninitVector<Index> plcp(n);
    for_each_chunk(n, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) plcp[sa.order[j]] = j == 0 ? kEmpty<Index> : sa.order[j - 1];
    });
    const std::size_t chunks = n < kParallelLcpMin ? 1 : kLcpChunks;
    run_pieces(chunks, [&](std::size_t c) {
        const std::size_t begin = n * c / chunks, end = n * (c + 1) / chunks;
        std::size_t h = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (i + kFetchAhead < end) {
                const Index ahead = plcp[i + kFetchAhead];
                if (ahead != kEmpty<Index>) __builtin_prefetch(&v[std::min<std::size_t>(ahead + h, n - 1)]);
            }
            const Index j = plcp[i];
            if (j == kEmpty<Index>) {
                h = 0;
                plcp[i] = 0;
                continue;
            }
            h = common_prefix(v, i, j, h);
            plcp[i] = static_cast<Index>(h);
            if (h > 0) --h;
        }
    });
    sa.lcp.resize(n);
    for_each_chunk(n, [&](std::size_t, std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) sa.lcp[j] = plcp[sa.order[j]];
    });
}

}  // namespace

template <class Index>
SuffixArray<Index> build_suffix_array(std::span<const std::uint32_t> v) {
    const std::size_t n = v.size();
    SuffixArray<Index> sa;
    if (n == 0) return sa;
    sa.order.resize(n);
    const Characters chars = characters_of(v);
    // A small alphabet is sorted in the narrowest characters: the scattered
    // reads of a long text then touch a half or a quarter of the memory.
    auto sort_as = [&](auto narrow) {
        using Char = decltype(narrow);
        if constexpr (std::is_same_v<Char, std::uint32_t>) {
            sort_suffixes<Char, Index>(chars.text, chars.alphabet, sa.order);
            fill_lcp<Char>(chars.text, sa);
        } else {
            UninitVector<Char> text(n);
            for_each_chunk(n, [&](std::size_t, std::size_t begin, std::size_t end) {
                for (std::size_t i = begin; i < end; ++i) text[i] = static_cast<Char>(chars.text[i]);
            });
            sort_suffixes<Char, Index>(text, chars.alphabet, sa.order);
            fill_lcp<Char>(text, sa);
        }
    };
    if (chars.alphabet <= 256)
        sort_as(std::uint8_t{});
    else if (chars.alphabet <= 65536)
        sort_as(std::uint16_t{});
    else
        sort_as(std::uint32_t{});
    return sa;
}

// The nearest suffix in suffix order with a later start, on either side, shares
// the longest prefix among all later ones (prefixes only shrink with distance in
// that order). One stack pass finds both for every suffix: the stack keeps the
// entries whose starts exceed every start after them, each with its common
// prefix with the entry below (its nearest later start on the left); an entry
// leaves when the first later start on its right arrives, with the common
// prefix between the two.
template <class Index>
std::uint64_t sum_of_longest_later_matches(const SuffixArray<Index>& sa, std::size_t first, std::size_t last) {
    struct Entry {
        Index start;
        Index left;
    };
    std::vector<Entry> stack;
    std::uint64_t sum = 0;
    auto add = [&](Index start, Index longest) {
        if (start >= first && start < last) sum += longest;
    };
    for (std::size_t k = 0; k < sa.order.size(); ++k) {
        const Index start = sa.order[k];
        Index m = sa.lcp[k];  // the common prefix with the top, which is entry k - 1
        while (!stack.empty() && stack.back().start < start) {
            add(stack.back().start, std::max(stack.back().left, m));
            m = std::min(m, stack.back().left);
            stack.pop_back();
        }
        stack.push_back({start, stack.empty() ? Index{0} : m});
    }
    for (const Entry& e : stack) add(e.start, e.left);
    return sum;
}

template SuffixArray<std::uint32_t> build_suffix_array<std::uint32_t>(std::span<const std::uint32_t>);
template SuffixArray<std::uint64_t> build_suffix_array<std::uint64_t>(std::span<const std::uint32_t>);
template std::uint64_t sum_of_longest_later_matches(const SuffixArray<std::uint32_t>&, std::size_t, std::size_t);
template std::uint64_t sum_of_longest_later_matches(const SuffixArray<std::uint64_t>&, std::size_t, std::size_t);

}  // namespace korvane
