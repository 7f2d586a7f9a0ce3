#include "measures/individual/daily_motifs.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <boost/unordered/unordered_flat_map.hpp>
#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "grouping/grouping.hpp"
#include "measures/individual/groups.hpp"
#include "utils/errors.hpp"
#include "utils/insertion_ordered_map.hpp"

namespace korvane {

namespace {

constexpr std::int64_t kNightStartUs = 79'200'000'000;     // 22:00
constexpr std::int64_t kNightEndUs = 21'600'000'000;       // 06:00
constexpr std::int64_t kClosingCutoffUs = 10'800'000'000;  // 03:00

// Groups per task: fixed, so that the per-block row lists and their order do
// not depend on the thread count.
constexpr std::size_t kGroupsPerBlock = 256;

constexpr std::size_t kLargeTallyMap = 4096;

std::int32_t day_number(std::int64_t t) { return static_cast<std::int32_t>(epoch_day(t, kMicrosecondsPerDay)); }

std::int64_t time_of_day(std::int64_t t) { return floor_mod(t, kMicrosecondsPerDay); }

bool starts_at_night(std::int64_t t) {
    const std::int64_t tod = time_of_day(t);
    return tod >= kNightStartUs || tod < kNightEndUs;
}

// The weights of one home-purpose place of a user.
struct HomeTally {
    double night_total = 0.0;
    std::uint64_t count = 0;
    bool at_night = false;
};

struct DayRow {
    std::uint64_t user;
    std::int32_t day;
    MotifCode code;
};

// Per-worker state, kept across the groups a worker processes: the code cache
// (the permutation search then runs once per distinct shape and worker) and
// buffers reused from group to group.
struct MotifScratch {
    boost::unordered_flat_map<std::uint64_t, MotifCode> codes;  // (n << 36 | bits) -> code
    InsertionOrderedMap<std::uint32_t, HomeTally> tallies;  // location -> weights
    std::vector<std::uint16_t> purposes;

    MotifCode code(std::uint64_t n, std::uint64_t bits) {
        const std::uint64_t key = (n << kMotifNodeCountShift) | bits;
        const auto it = codes.find(key);
        if (it != codes.end()) return it->second;
        const MotifCode c = canonical_adjacency_code(n, bits);
        codes.emplace(key, c);
        return c;
    }
};

// The location of the user's home place, or nothing when no row has the home
// purpose. Candidates are scanned from the latest first appearance back to the
// earliest, and a later candidate replaces the current one unless the current
// one weighs strictly more (so a NaN total also replaces): among equal weights
// the place whose first home-purpose stay comes first in group order wins.
template <class Rows>
std::optional<std::uint32_t> home_location(const MotifColumns& cols, const Rows& rows, MotifScratch& s) {
    const std::uint16_t h = cols.home_purpose_code;
    // clear() costs the map's capacity: after a user with very many home-purpose
    // places, start afresh rather than pay that for every later user.
    if (s.tallies.size() > kLargeTallyMap) {
        s.tallies = {};
    } else {
        s.tallies.clear();
    }
    bool any_night = false;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        if (s.purposes[k] != h) continue;
        const std::uint64_t r = rows[k];
        HomeTally& t = s.tallies[cols.location_codes[r]];
        ++t.count;
        if (starts_at_night(cols.start_timestamps[r])) {
            t.night_total += cols.durations ? (*cols.durations)[r] : 0.0;
            t.at_night = true;
            any_night = true;
        }
    }
    const auto& places = s.tallies.entries();
    const std::pair<std::uint32_t, HomeTally>* best = nullptr;
    for (auto it = places.rbegin(); it != places.rend(); ++it) {
        const HomeTally& t = it->second;
        if (any_night) {
            if (!t.at_night) continue;
            if (best == nullptr || !(best->second.night_total > t.night_total)) best = &*it;
        } else if (best == nullptr || !(best->second.count > t.count)) {
            best = &*it;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->first;
}

// The places of one day block, numbered in order of first appearance (home = 0),
// and the moves between consecutive places as a 6 x 6 bit matrix (i * 6 + j).
class DayGraph {
public:
    explicit DayGraph(MotifNode home) : nodes_{home}, count_(1) {}

    void visit(MotifNode node) {
        if (too_many_ || node == nodes_[last_]) return;
        std::size_t i = 0;
        while (i < count_ && !(nodes_[i] == node)) ++i;
        if (i == count_) {
            if (count_ == kMaxMotifNodes) {
                too_many_ = true;
                return;
            }
            nodes_[count_++] = node;
        }
        moves_ |= std::uint64_t{1} << (last_ * kMaxMotifNodes + i);
        last_ = i;
    }

    bool too_many() const { return too_many_; }
    const MotifNode& last() const { return nodes_[last_]; }
    std::uint64_t node_count() const { return count_; }

    // The moves in the layout of canonical_adjacency_code for node_count() nodes.
    std::uint64_t adjacency_bits() const {
        const std::uint64_t n = count_;
        std::uint64_t bits = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            for (std::uint64_t j = 0; j < n; ++j) {
                if ((moves_ >> (i * kMaxMotifNodes + j)) & 1) bits |= std::uint64_t{1} << (n * n - 1 - (i * n + j));
            }
        }
        return bits;
    }

private:
    std::array<MotifNode, kMaxMotifNodes> nodes_;
    std::size_t count_;
    std::size_t last_ = 0;
    std::uint64_t moves_ = 0;
    bool too_many_ = false;
};

// Appends the rows of group g, whose row positions are `rows` in group order, to out.
template <class Rows>
void daily_motifs_kernel(const MotifColumns& cols, std::uint64_t g, const Rows& rows, MotifScratch& s,
                         std::vector<DayRow>& out) {
    const auto user = static_cast<std::uint32_t>(g);
    const std::size_t count = rows.size();
    s.purposes.resize(count);
    for (std::size_t k = 0; k < count; ++k) s.purposes[k] = row_purpose_code(cols, user, rows[k]);
    const auto home_loc = home_location(cols, rows, s);
    if (!home_loc) return;
    const std::uint16_t h = cols.home_purpose_code;
    const MotifNode home{*home_loc, h};
    const auto starts = cols.start_timestamps;
    std::size_t k = 0;
    while (k < count) {
        const std::int32_t day = day_number(starts[rows[k]]);
        DayGraph graph(home);
        std::size_t end = k;
        for (; end < count; ++end) {
            const std::uint64_t r = rows[end];
            if (day_number(starts[r]) != day) break;
            graph.visit({cols.location_codes[r], s.purposes[end]});
        }
        if (!graph.too_many() && graph.last().purpose != h) {
            // Close the day at the next block's first stay when it is an early
            // home-purpose stay (coming home after midnight), else at home.
            const bool closes_next = end < count && s.purposes[end] == h && time_of_day(starts[rows[end]]) < kClosingCutoffUs;
            graph.visit(closes_next ? MotifNode{cols.location_codes[rows[end]], h} : home);
        }
        const MotifCode code = graph.too_many() ? kTooManyMotifNodes : s.code(graph.node_count(), graph.adjacency_bits());
        out.push_back({g, day, code});
        k = end;
    }
}

void check_column_lengths(const MotifColumns& cols) {
    const std::size_t n = cols.location_codes.size();
    bool same = cols.start_timestamps.size() == n && cols.end_timestamps.size() == n;
    if (const auto* codes = std::get_if<std::span<const std::uint16_t>>(&cols.purposes)) same = same && codes->size() == n;
    if (cols.durations) same = same && cols.durations->size() == n;
    if (!same) throw InvalidInput("All input column vectors must have the same length");
}

}  // namespace

DailyMotifRows compute_daily_motifs(const MotifColumns& cols, std::optional<std::span<const std::uint64_t>> indices,
                                    std::span<const std::uint64_t> ends) {
    check_column_lengths(cols);
    const std::uint64_t n = cols.location_codes.size();
    if (indices) {
        validate_indexed_ranges(n, *indices, ends);
    } else {
        ranges_from_ends(ends);  // its monotonicity message
        if (!ends.empty() && ends.back() > n) throw InvalidInput("range end must be within input array bounds");
    }
    const auto began = std::chrono::steady_clock::now();

    const std::size_t groups = ends.size();
    const std::size_t blocks = (groups + kGroupsPerBlock - 1) / kGroupsPerBlock;
    std::vector<std::vector<DayRow>> block_rows(blocks);
    tbb::enumerable_thread_specific<MotifScratch> scratch;
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, blocks, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        MotifScratch& s = scratch.local();
        for (std::size_t b = r.begin(); b != r.end(); ++b) {
            auto& out = block_rows[b];
            const std::size_t last = std::min(groups, (b + 1) * kGroupsPerBlock);
            for (std::size_t g = b * kGroupsPerBlock; g < last; ++g) {
                if (indices) {
                    daily_motifs_kernel(cols, g, listed_group_rows(*indices, ends, g, n), s, out);
                } else {
                    daily_motifs_kernel(cols, g, presorted_group_rows(ends, g, n), s, out);
                }
            }
        }
    });

    std::vector<std::size_t> offsets(blocks + 1, 0);
    for (std::size_t b = 0; b < blocks; ++b) offsets[b + 1] = offsets[b] + block_rows[b].size();
    DailyMotifRows rows;
    rows.users.resize(offsets[blocks]);
    rows.days.resize(offsets[blocks]);
    rows.motifs.resize(offsets[blocks]);
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t b) {
        std::size_t at = offsets[b];
        for (const DayRow& row : block_rows[b]) {
            rows.users[at] = row.user;
            rows.days[at] = row.day;
            rows.motifs[at] = row.code;
            ++at;
        }
        std::vector<DayRow>().swap(block_rows[b]);
    });

    if (std::getenv("KORVANE_PROFILE_MOTIFS") != nullptr) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - began;
        fmt::print(stderr, "korvane motif native: users={} outputs={} process_and_output={:.6f}s\n", groups,
                   rows.motifs.size(), elapsed.count());
    }
    return rows;
}

}  // namespace korvane
