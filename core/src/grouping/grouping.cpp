/*
 * Validates grouping inputs, throwing InvalidInput on the first fault, and builds row ranges from
 * end lists. The end validators share check_ends, which finds the earliest end that drops below
 * its predecessor or passes the bound. validate_indices_below compares only the largest index with
 * the row count. Long lists of either kind are scanned with parallel reductions on the pool.
 */
#include "grouping/grouping.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include "utils/errors.hpp"
#include "utils/pool.hpp"

namespace korvane {

namespace {

// The shared end walk: the first offending end decides, and for it the
// decrease test comes before the bound test. Many ends (a user table of
// millions) are checked in blocks on the pool, the earliest fault kept.
void check_ends(std::span<const std::uint64_t> ends, std::uint64_t bound, const char* bound_message) {
    // Lists of 2^18 ends or more go to the pool, in blocks of about 16,384 ends.
    constexpr std::size_t kParallelEnds = std::size_t{1} << 18;
    const auto first_fault = [&](std::size_t begin, std::size_t end) {
        // A block that starts mid-list compares its first end with the end just before it, so
        // decreases across block borders are found; the first end's floor is 0.
        std::uint64_t prev = begin == 0 ? 0 : ends[begin - 1];
        for (std::size_t i = begin; i < end; ++i) {
            if (ends[i] < prev || ends[i] > bound) return i;
            prev = ends[i];
        }
        // No fault returns ends.size(), which also loses every min against a real index.
        return ends.size();
    };
    const std::size_t at =
        ends.size() < kParallelEnds
            ? first_fault(0, ends.size())
            : pool::run([&] {
                  return tbb::parallel_reduce(
                      tbb::blocked_range<std::size_t>(0, ends.size(), kParallelEnds / 16), ends.size(),
                      [&](const auto& r, std::size_t found) {
                          // A block that starts after a fault already found can hold only later
                          // faults, so it is not walked.
                          return found < r.begin() ? found : std::min(found, first_fault(r.begin(), r.end()));
                      },
                      [](std::size_t a, std::size_t b) { return std::min(a, b); });
              });
    if (at == ends.size()) return;
    // Re-tests the earliest fault, and a decrease wins over the bound. Ends {5, 3} with bound 2
    // fault at index 0 because 5 > 2, and take the bound message.
    if (ends[at] < (at == 0 ? 0 : ends[at - 1])) throw InvalidInput("range ends must be monotonically non-decreasing");
    throw InvalidInput(bound_message);
}

void check_same_coordinate_length(std::uint64_t latitudes_length, std::uint64_t longitudes_length) {
    if (latitudes_length != longitudes_length)
        throw InvalidInput("latitudes and longitudes must have the same length");
}

}  // namespace

void ends_changed() { input_changed("range ends"); }

void index_out_of_rows() { throw InvalidInput("index must be within coordinate array bounds"); }

void validate_indexed_ends(std::uint64_t sorted_indices_length, std::span<const std::uint64_t> ends) {
    check_ends(ends, sorted_indices_length, "range end must be within index array bounds");
}

void validate_indexed_ranges(std::uint64_t n, std::span<const std::uint64_t> sorted_indices,
                             std::span<const std::uint64_t> ends) {
    // Ends are checked before indices, so a bad end is reported first.
    validate_indexed_ends(sorted_indices.size(), ends);
    validate_indices_below(n, sorted_indices);
}

void validate_range_ends(std::uint64_t n, std::span<const std::uint64_t> ends) {
    check_ends(ends, n, "range end must be within array bounds");
}

void validate_input_ends(std::uint64_t bound, std::span<const std::uint64_t> ends) {
    check_ends(ends, bound, "range end must be within input bounds");
}

void validate_indices_below(std::uint64_t n, std::span<const std::uint64_t> indices) {
    // A grouping lists every row of its table: a long list is read on the pool.
    constexpr std::size_t kParallelEntries = std::size_t{1} << 20;
    const auto largest_of = [&](std::size_t begin, std::size_t end, std::uint64_t m) {
        for (std::size_t i = begin; i < end; ++i) m = std::max(m, indices[i]);
        return m;
    };
    // Without this return, the max's start of 0 would be compared with n, and an empty list would
    // fail when n is 0.
    if (indices.empty()) return;
    const std::uint64_t largest =
        indices.size() < kParallelEntries
            ? largest_of(0, indices.size(), 0)
            : pool::run([&] {
                  return tbb::parallel_reduce(
                      tbb::blocked_range<std::size_t>(0, indices.size(), kParallelEntries / 16), std::uint64_t{0},
                      [&](const auto& r, std::uint64_t m) { return largest_of(r.begin(), r.end(), m); },
                      [](std::uint64_t a, std::uint64_t b) { return std::max(a, b); });
              });
    // Indices {2, 7, 4} with n = 7 fail, since the largest is not below 7.
    if (largest >= n) index_out_of_rows();
}

void validate_coordinates_and_ends(std::uint64_t latitudes_length, std::uint64_t longitudes_length,
                                   std::span<const std::uint64_t> ends) {
    check_same_coordinate_length(latitudes_length, longitudes_length);
    validate_range_ends(latitudes_length, ends);
}

std::vector<RowRange> ranges_from_ends(std::span<const std::uint64_t> ends) {
    std::vector<RowRange> ranges;
    ranges.reserve(ends.size());
    std::uint64_t prev = 0;
    for (const std::uint64_t e : ends) {
        // No upper bound is applied here; each range starts at the previous end, the first at 0.
        if (e < prev) throw InvalidInput("range ends must be monotonically non-decreasing");
        ranges.push_back({prev, e});
        prev = e;
    }
    return ranges;
}

void validate_row_ranges(std::uint64_t n, std::span<const RowRange> ranges) {
    for (const RowRange& r : ranges) {
        // Each range is checked alone, so gaps and overlaps between ranges pass.
        if (r.end < r.start) throw InvalidInput("range start must be less than or equal to range end");
        if (r.end > n) throw InvalidInput("range end must be within coordinate array bounds");
    }
}

void validate_coordinates_and_ranges(std::uint64_t latitudes_length, std::uint64_t longitudes_length,
                                     std::span<const RowRange> ranges) {
    check_same_coordinate_length(latitudes_length, longitudes_length);
    validate_row_ranges(latitudes_length, ranges);
}

std::vector<RowRange> group_ranges_from_ends(std::span<const std::uint64_t> ends, std::uint64_t n) {
    std::vector<RowRange> ranges;
    ranges.reserve(ends.size());
    std::uint64_t prev = 0;
    for (const std::uint64_t e : ends) {
        if (e < prev || e > n) throw InvalidInput("group ends must be monotonic and within input bounds");
        ranges.push_back({prev, e});
        prev = e;
    }
    // Ends {2, 5} with n = 5 tile [0,2) and [2,5); with n = 6 the last range stops short and this
    // throws.
    if (prev != n) throw InvalidInput("final group end must equal input length");
    return ranges;
}

}  // namespace korvane
