#include "preprocessing/expand_trajectory.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>

#include <boost/unordered/unordered_flat_map.hpp>
#include <boost/unordered/unordered_flat_set.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "utils/checked.hpp"
#include "utils/days.hpp"
#include "utils/integer_hash.hpp"

namespace korvane::preprocessing {

namespace {

constexpr std::int64_t kSlotsPerDay = 288;
constexpr std::int64_t kSlotsPerHour = 12;
constexpr std::uint64_t kMaxRunLength = std::numeric_limits<std::uint32_t>::max();

// Bytes a slice holds in the result columns (group, instant, row).
constexpr std::uint64_t kSliceBytes = 24;
// Bytes a run holds: in its group's list, then in the four result columns.
constexpr std::uint64_t kRunBytes = sizeof(ImputedRun) + 24;

// Grid indices of the first instant at or after ms and of the last at or
// before it (floor division, so instants before the epoch round the same way).
std::int64_t first_slot_at_or_after(std::int64_t ms) {
    return floor_div(ms, kSlotMs) + (floor_mod(ms, kSlotMs) != 0 ? 1 : 0);
}
std::int64_t last_slot_at_or_before(std::int64_t ms) { return floor_div(ms, kSlotMs); }

// The instant of slice i of a run, stepping so that no intermediate value
// leaves int64 (a run may reach from before the epoch to far after it).
template <class Write>
void for_each_instant(const ExpandedSlotRun& run, Write&& write) {
    std::int64_t t = run.first_ms;
    for (std::uint64_t i = 0;;) {
        write(t);
        if (++i == run.count) break;
        t += kSlotMs;
    }
}

// The grid indices covered by the rows seen so far, as disjoint spans that
// never touch. Covering [a, b] reports the parts that were not covered yet, in
// increasing order. While rows come in order of their start only the last span
// can meet a new row, so the spans are a plain list; the first row that starts
// before the last span moves them into an ordered map, where a row costs a
// lookup and the spans it meets merge.
class CoveredSlots {
public:
    template <class Emit>
    void cover(std::int64_t a, std::int64_t b, Emit&& emit) {
        if (tree_.empty()) {
            if (in_order_.empty() || a >= in_order_.back().first) {
                append(a, b, emit);
                return;
            }
            tree_.insert(in_order_.begin(), in_order_.end());
            in_order_.clear();
        }
        merge(a, b, emit);
    }

private:
    template <class Emit>
    void append(std::int64_t a, std::int64_t b, Emit& emit) {
        if (in_order_.empty() || a > in_order_.back().second + 1) {
            emit(a, b);
            in_order_.emplace_back(a, b);
        } else if (b > in_order_.back().second) {
            emit(in_order_.back().second + 1, b);
            in_order_.back().second = b;
        }
    }

    template <class Emit>
    void merge(std::int64_t a, std::int64_t b, Emit& emit) {
        auto it = tree_.upper_bound(a);
        if (it != tree_.begin() && std::prev(it)->second >= a - 1) --it;
        std::int64_t lo = a, hi = b, next_uncovered = a;
        while (it != tree_.end() && it->first <= b + 1) {
            if (it->first > next_uncovered) emit(next_uncovered, std::min(it->first - 1, b));
            next_uncovered = std::max(next_uncovered, it->second + 1);
            lo = std::min(lo, it->first);
            hi = std::max(hi, it->second);
            it = tree_.erase(it);
        }
        if (next_uncovered <= b) emit(next_uncovered, b);
        tree_.emplace_hint(it, lo, hi);
    }

    std::vector<std::pair<std::int64_t, std::int64_t>> in_order_;
    std::map<std::int64_t, std::int64_t> tree_;
};

// Slots of the day [first, end) (288 slots a day).
struct DailyWindow {
    std::int64_t first;
    std::int64_t end;
};

// Hours 2-5, 10 and 14-16 (UTC): the anchor classes, in order of the day.
constexpr std::array<DailyWindow, 3> kAnchorClassWindows{{
    {2 * kSlotsPerHour, 6 * kSlotsPerHour},
    {10 * kSlotsPerHour, 11 * kSlotsPerHour},
    {14 * kSlotsPerHour, 17 * kSlotsPerHour},
}};
constexpr std::size_t kAnchorClasses = kAnchorClassWindows.size();

// Some of the anchor windows, repeated every day: counts the grid slots they
// hold in an interval and finds the k-th of them, in constant time.
class DailyWindows {
public:
    void add(const DailyWindow& w) {
        windows_[size_++] = w;
        per_day_ += w.end - w.first;
    }

    // The number of slots inside the windows before `slot`, counted from the
    // epoch (negative before it): differences of ranks are counts.
    std::int64_t rank(std::int64_t slot) const {
        const std::int64_t of_day = floor_mod(slot, kSlotsPerDay);
        std::int64_t r = floor_div(slot, kSlotsPerDay) * per_day_;
        for (std::size_t i = 0; i < size_; ++i) {
            r += std::clamp(of_day - windows_[i].first, std::int64_t{0}, windows_[i].end - windows_[i].first);
        }
        return r;
    }

    std::uint64_t count(std::int64_t lo, std::int64_t hi) const {
        return static_cast<std::uint64_t>(rank(hi + 1) - rank(lo));
    }

    // The slot inside the windows whose rank is r.
    std::int64_t select(std::int64_t r) const {
        std::int64_t left = floor_mod(r, per_day_);
        const std::int64_t day_start = floor_div(r, per_day_) * kSlotsPerDay;
        std::size_t i = 0;
        for (; left >= windows_[i].end - windows_[i].first; ++i) left -= windows_[i].end - windows_[i].first;
        return day_start + windows_[i].first + left;
    }

private:
    std::array<DailyWindow, kAnchorClasses> windows_{};
    std::size_t size_ = 0;
    std::int64_t per_day_ = 0;
};

// An instant observed during the user's stays, as a span of grid indices
// [first, last] at one location.
struct ObservedSpan {
    std::int64_t first;
    std::int64_t last;
    std::uint32_t location;
};

using Anchors = std::array<std::optional<std::uint32_t>, kAnchorClasses>;

struct AnchorTally {
    std::uint64_t slices;
    std::uint64_t first_seen_rank;  // slices of the class observed before the location's first
};

// Per class: the location with the most observed slices in the class's hours,
// ties to the smaller first-seen rank. Ranks of different locations differ, so
// the choice never depends on the map's iteration order.
Anchors anchor_locations(std::span<const ObservedSpan> observed) {
    Anchors anchors;
    boost::unordered_flat_map<std::uint32_t, AnchorTally, MultiplicativeHash> tally;
    for (std::size_t c = 0; c < kAnchorClasses; ++c) {
        DailyWindows window;
        window.add(kAnchorClassWindows[c]);
        tally.clear();
        std::uint64_t class_slices = 0;
        for (const ObservedSpan& span : observed) {
            const std::uint64_t n = window.count(span.first, span.last);
            if (n == 0) continue;
            tally.try_emplace(span.location, AnchorTally{0, class_slices}).first->second.slices += n;
            class_slices += n;
        }
        const AnchorTally* best = nullptr;
        for (const auto& [location, t] : tally) {
            if (best == nullptr || t.slices > best->slices ||
                (t.slices == best->slices && t.first_seen_rank < best->first_seen_rank)) {
                best = &t;
                anchors[c] = location;
            }
        }
    }
    return anchors;
}

// Builds the runs of one user from the emitted slices in time order. A slice
// is new when its location was not emitted before, else seen; a run holds
// slices of one location and status, at most kMaxRunLength of them.
class RunBuilder {
public:
    RunBuilder(std::vector<ImputedRun>& runs, MemoryBudget& budget) : runs_(runs), budget_(budget) {}

    // Charges the budget for `more` runs beyond those made so far (and the open
    // one), in doubling steps so that a user charges only a few times.
    static constexpr std::uint64_t kFirstRunGrant = 64;
    void expect(std::uint64_t more) {
        const std::uint64_t need = checked_add(checked_add(std::uint64_t{runs_.size()}, more), std::uint64_t{1});
        if (need <= granted_) return;
        const std::uint64_t grant = std::max({need - granted_, granted_, kFirstRunGrant});
        budget_.charge(grant, kRunBytes, "runs");
        granted_ += grant;
    }

    // `count` consecutive emitted slices at `location`, slice j at the grid
    // index slot_of(j); slot_of is asked only where a run starts.
    template <class SlotOf>
    void add(std::uint32_t location, std::uint64_t count, SlotOf&& slot_of) {
        if (count == 0) return;
        expect(2 + count / kMaxRunLength);
        std::uint64_t j = 0;
        // The open run's location was emitted already; only others need the set.
        if (!(open_ && location_ == location) && emitted_.insert(location).second) {
            open(slot_of(0), location, false);
            length_ = 1;
            j = 1;
        }
        while (j < count) {
            if (!open_ || !seen_ || location_ != location || length_ == kMaxRunLength) {
                open(slot_of(j), location, true);
            }
            const std::uint64_t take = std::min(kMaxRunLength - length_, count - j);
            length_ += take;
            j += take;
        }
    }

    void finish() { close(); }

private:
    void open(std::int64_t slot, std::uint32_t location, bool seen) {
        close();
        open_ = true;
        start_slot_ = slot;
        location_ = location;
        seen_ = seen;
        length_ = 0;
    }

    void close() {
        if (!open_) return;
        runs_.push_back({start_slot_ * kSlotMs, location_, static_cast<std::uint32_t>(length_)});
        open_ = false;
    }

    std::vector<ImputedRun>& runs_;
    MemoryBudget& budget_;
    std::uint64_t granted_ = 0;
    boost::unordered_flat_set<std::uint32_t, MultiplicativeHash> emitted_;
    bool open_ = false;
    bool seen_ = false;
    std::int64_t start_slot_ = 0;
    std::uint32_t location_ = 0;
    std::uint64_t length_ = 0;
};

// The instants of [lo, hi] (grid indices, none observed) in an anchored class,
// at the class's anchor. When every anchored class has the same location the
// whole gap is one stretch; otherwise each class window of each day is one,
// and their number, known in advance, is charged before the walk.
void fill_gap(std::int64_t lo, std::int64_t hi, const Anchors& anchors, RunBuilder& builder) {
    if (lo > hi) return;
    DailyWindows anchored;
    std::optional<std::uint32_t> common;
    bool agree = true;
    std::uint64_t classes = 0;
    for (std::size_t c = 0; c < kAnchorClasses; ++c) {
        if (!anchors[c]) continue;
        anchored.add(kAnchorClassWindows[c]);
        if (common && *common != *anchors[c]) agree = false;
        common = anchors[c];
        ++classes;
    }
    if (classes == 0) return;
    if (agree) {
        const std::int64_t base = anchored.rank(lo);
        builder.add(*common, anchored.count(lo, hi), [&](std::uint64_t j) {
            return anchored.select(base + static_cast<std::int64_t>(j));
        });
        return;
    }
    const std::int64_t first_day = floor_div(lo, kSlotsPerDay), last_day = floor_div(hi, kSlotsPerDay);
    builder.expect(checked_mul(static_cast<std::uint64_t>(last_day - first_day) + 1, 2 * classes));
    for (std::int64_t day = first_day; day <= last_day; ++day) {
        for (std::size_t c = 0; c < kAnchorClasses; ++c) {
            if (!anchors[c]) continue;
            const std::int64_t from = std::max(day * kSlotsPerDay + kAnchorClassWindows[c].first, lo);
            const std::int64_t to = std::min(day * kSlotsPerDay + kAnchorClassWindows[c].end - 1, hi);
            if (from > to) continue;
            builder.add(*anchors[c], static_cast<std::uint64_t>(to - from) + 1,
                        [&](std::uint64_t j) { return from + static_cast<std::int64_t>(j); });
        }
    }
}

// make(g) for every group on the pool, each result in its own slot.
template <class Make>
auto results_per_group(std::size_t groups, Make&& make) {
    std::vector<decltype(make(std::size_t{0}))> per_group(groups);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, groups), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) per_group[g] = make(g);
    });
    return per_group;
}

// Start offsets of each group's output in the concatenated columns and, last,
// the total, with checked sums; an item stands for rows_of(item) rows.
template <class Lists, class RowsOf>
std::vector<std::uint64_t> group_offsets(const Lists& per_group, RowsOf&& rows_of) {
    std::vector<std::uint64_t> offsets(per_group.size() + 1, 0);
    for (std::size_t g = 0; g < per_group.size(); ++g) {
        std::uint64_t n = 0;
        for (const auto& item : per_group[g]) n = checked_add(n, std::uint64_t{rows_of(item)});
        offsets[g + 1] = checked_add(offsets[g], n);
    }
    return offsets;
}

// write(g, item, at) for the items of every group on the pool, `at` starting
// at the group's offset; write advances it past the rows it fills.
template <class Lists, class Write>
void write_groups(const Lists& per_group, const std::vector<std::uint64_t>& offsets, Write&& write) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, per_group.size()), [&](const auto& r) {
        for (std::size_t g = r.begin(); g != r.end(); ++g) {
            std::uint64_t at = offsets[g];
            for (const auto& item : per_group[g]) write(g, item, at);
        }
    });
}

}  // namespace

std::vector<ExpandedSlotRun> expand_intervals_to_5min_slots(const StayIntervals& intervals,
                                                            std::span<const std::uint64_t> rows) {
    std::vector<ExpandedSlotRun> out;
    CoveredSlots covered;
    for (const std::uint64_t row : rows) {
        const std::int64_t start = intervals.starts_ms[row], end = intervals.ends_ms[row];
        if (start == kNoIntervalMs || end == kNoIntervalMs) continue;
        const std::int64_t a = first_slot_at_or_after(start), b = last_slot_at_or_before(end);
        if (a > b) continue;
        covered.cover(a, b, [&](std::int64_t lo, std::int64_t hi) {
            out.push_back({lo * kSlotMs, static_cast<std::uint64_t>(hi - lo) + 1, row});
        });
    }
    return out;
}

std::vector<ExpandedSlotRun> user_expand_5min_slots(const StayIntervals& intervals, const IndexedGrouping& grouping,
                                                    std::size_t g) {
    return expand_intervals_to_5min_slots(intervals, group_positions(grouping.sorted_indices, grouping.ends, g));
}

ExpandedSlots expand_5min_slots_indexed(const StayIntervals& intervals, const IndexedGrouping& grouping,
                                        MemoryBudget& budget) {
    const auto per_group = results_per_group(
        grouping.ends.size(), [&](std::size_t g) { return user_expand_5min_slots(intervals, grouping, g); });
    const std::vector<std::uint64_t> offsets =
        group_offsets(per_group, [](const ExpandedSlotRun& run) { return run.count; });
    budget.charge(offsets.back(), kSliceBytes, "slices");
    ExpandedSlots out;
    out.user_range_idx.resize(offsets.back());
    out.slot_start_ms.resize(offsets.back());
    out.source_row_idx.resize(offsets.back());
    write_groups(per_group, offsets, [&](std::size_t g, const ExpandedSlotRun& run, std::uint64_t& at) {
        for_each_instant(run, [&](std::int64_t t) {
            out.user_range_idx[at] = g;
            out.slot_start_ms[at] = t;
            out.source_row_idx[at] = run.source_row;
            ++at;
        });
    });
    return out;
}

std::vector<ImputedRun> user_expand_5min_with_imputation(const StayIntervals& intervals,
                                                         std::span<const std::uint32_t> location_codes,
                                                         const IndexedGrouping& grouping, std::size_t g,
                                                         MemoryBudget& budget) {
    const std::vector<ExpandedSlotRun> slices = user_expand_5min_slots(intervals, grouping, g);
    std::vector<ObservedSpan> observed;
    observed.reserve(slices.size());
    for (const ExpandedSlotRun& run : slices) {
        const std::int64_t first = run.first_ms / kSlotMs;
        observed.push_back({first, first + static_cast<std::int64_t>(run.count - 1), location_codes[run.source_row]});
    }
    // The spans are disjoint, so their first instants order them; rows listed
    // in time order give them in order already.
    const auto earlier = [](const ObservedSpan& a, const ObservedSpan& b) { return a.first < b.first; };
    if (!std::is_sorted(observed.begin(), observed.end(), earlier)) {
        std::sort(observed.begin(), observed.end(), earlier);
    }
    const Anchors anchors = anchor_locations(observed);

    std::vector<ImputedRun> runs;
    RunBuilder builder(runs, budget);
    for (std::size_t i = 0; i < observed.size(); ++i) {
        const ObservedSpan& span = observed[i];
        if (i > 0) fill_gap(observed[i - 1].last + 1, span.first - 1, anchors, builder);
        builder.add(span.location, static_cast<std::uint64_t>(span.last - span.first) + 1,
                    [&](std::uint64_t j) { return span.first + static_cast<std::int64_t>(j); });
    }
    builder.finish();
    return runs;
}

ImputedRuns expand_5min_with_imputation_indexed_nogil(const StayIntervals& intervals,
                                                      std::span<const std::uint32_t> location_codes,
                                                      const IndexedGrouping& grouping, MemoryBudget& budget) {
    // The budget was charged for every run while it was made.
    const auto per_group = results_per_group(grouping.ends.size(), [&](std::size_t g) {
        return user_expand_5min_with_imputation(intervals, location_codes, grouping, g, budget);
    });
    const std::vector<std::uint64_t> offsets = group_offsets(per_group, [](const ImputedRun&) { return 1ULL; });
    ImputedRuns out;
    out.user_range_idx.resize(offsets.back());
    out.run_start_ms.resize(offsets.back());
    out.location_code.resize(offsets.back());
    out.run_length.resize(offsets.back());
    write_groups(per_group, offsets, [&](std::size_t g, const ImputedRun& run, std::uint64_t& at) {
        out.user_range_idx[at] = g;
        out.run_start_ms[at] = run.run_start_ms;
        out.location_code[at] = run.location_code;
        out.run_length[at] = run.run_length;
        ++at;
    });
    return out;
}

}  // namespace korvane::preprocessing
