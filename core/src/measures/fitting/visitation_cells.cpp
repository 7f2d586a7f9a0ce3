// The usable rows are sorted by (user, cell, day), so that every cell is one
// run of rows and its distinct days are the day changes within the run; its
// coordinates are those of the run's smallest row. Dense user codes (the usual
// case: codes from a factorization) are first grouped by a stable counting
// sort, which leaves each user's rows to be sorted on their own and in
// parallel; other codes are sorted in one piece. No result depends on the
// order of rows with equal (user, cell, day), so neither does it depend on
// the sort or on the number of threads.
#include "measures/fitting/visitation_cells.hpp"

#include <algorithm>
#include <cmath>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "grouping/time_ordering.hpp"
#include "utils/days.hpp"
#include "utils/errors.hpp"
#include "utils/uninitialized.hpp"

namespace korvane {

namespace {

// A usable row.
struct Staypoint {
    std::uint64_t cell;
    std::int64_t day;
    std::uint64_t row;
    std::uint32_t user;
};

// The order (user, cell, day); a function object, so that the sorts inline it.
struct Before {
    bool operator()(const Staypoint& a, const Staypoint& b) const {
        if (a.user != b.user) return a.user < b.user;
        if (a.cell != b.cell) return a.cell < b.cell;
        return a.day < b.day;
    }
};

bool same_cell(const Staypoint& a, const Staypoint& b) { return a.user == b.user && a.cell == b.cell; }

// Segments longer than this are sorted in parallel.
constexpr std::size_t kParallelSortMin = 1 << 16;

void sort_staypoints(std::span<Staypoint> s) {
    if (s.size() < kParallelSortMin)
        std::sort(s.begin(), s.end(), Before{});
    else
        tbb::parallel_sort(s.begin(), s.end(), Before{});
}

class StaypointReader {
public:
    explicit StaypointReader(const VisitationCellColumns& c) : c_(c) {}
    bool usable(std::uint64_t row) const { return std::isfinite(c_.lats[row]) && std::isfinite(c_.lngs[row]); }
    Staypoint at(std::uint64_t row) const {
        return {c_.h3_cells[row], epoch_day(c_.timestamps_ms[row], kMillisecondsPerDay), row, c_.user_codes[row]};
    }

private:
    const VisitationCellColumns& c_;
};

// The usable rows in segments that never split a cell, each sorted.
struct SortedStaypoints {
    UninitVector<Staypoint> rows;
    std::vector<RowRange> segments;
};

// Dense codes: one segment per user, holding the user's usable rows.
SortedStaypoints by_counting_sort(const VisitationCellColumns& columns, std::uint64_t table_size) {
    const StaypointReader reader(columns);
    GroupedRows grouped = group_rows_by_uid_code(columns.user_codes, table_size);
    SortedStaypoints out;
    out.rows.resize(grouped.sorted_indices.size());
    out.segments = std::move(grouped.group_ranges);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.segments.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t g = r.begin(); g != r.end(); ++g) {
                              RowRange& segment = out.segments[g];
                              std::uint64_t end = segment.start;
                              for (std::uint64_t k = segment.start; k < segment.end; ++k) {
                                  const std::uint64_t row = grouped.sorted_indices[k];
                                  if (reader.usable(row)) out.rows[end++] = reader.at(row);
                              }
                              segment.end = end;
                              sort_staypoints(std::span(out.rows).subspan(segment.start, end - segment.start));
                          }
                      });
    return out;
}

// Any codes: all usable rows sorted at once, one segment.
SortedStaypoints by_one_sort(const VisitationCellColumns& columns) {
    const StaypointReader reader(columns);
    SortedStaypoints out;
    for (std::uint64_t row = 0; row < columns.user_codes.size(); ++row) {
        if (reader.usable(row)) out.rows.push_back(reader.at(row));
    }
    sort_staypoints(out.rows);
    out.segments.push_back({0, out.rows.size()});
    return out;
}

std::uint64_t count_cells(std::span<const Staypoint> s) {
    std::uint64_t cells = 0;
    for (std::size_t k = 0; k < s.size(); ++k) cells += k == 0 || !same_cell(s[k - 1], s[k]);
    return cells;
}

// Writes the cells of one sorted segment from position `at` on.
void write_cells(std::span<const Staypoint> s, const VisitationCellColumns& columns, std::size_t at,
                 VisitationCells& out) {
    for (std::size_t begin = 0; begin < s.size(); ++at) {
        std::size_t end = begin + 1;
        std::uint64_t days = 1, first = s[begin].row;
        for (; end < s.size() && same_cell(s[begin], s[end]); ++end) {
            days += s[end].day != s[end - 1].day;
            first = std::min(first, s[end].row);
        }
        out.user_codes[at] = s[begin].user;
        out.h3_cells[at] = s[begin].cell;
        out.n_staypoints[at] = end - begin;
        out.f[at] = static_cast<double>(days);
        out.loc_lat[at] = columns.lats[first];
        out.loc_lng[at] = columns.lngs[first];
        begin = end;
    }
}

}  // namespace

VisitationCells aggregate_visitation_cells(const VisitationCellColumns& columns) {
    const std::size_t n = columns.user_codes.size();
    if (columns.h3_cells.size() != n || columns.timestamps_ms.size() != n || columns.lats.size() != n ||
        columns.lngs.size() != n) {
        throw InvalidInput("all visitation-cell columns must have the same length");
    }
    VisitationCells out;
    if (n == 0) return out;
    // A counting sort costs a table entry per possible code: worth it while
    // the codes are about as many as the rows.
    const std::uint64_t table_size = std::uint64_t{max_uid_code(columns.user_codes)} + 1;
    const SortedStaypoints sorted =
        table_size <= n + kParallelSortMin ? by_counting_sort(columns, table_size) : by_one_sort(columns);

    const std::span<const Staypoint> rows(sorted.rows);
    const auto segment = [&](std::size_t g) {
        return rows.subspan(sorted.segments[g].start, sorted.segments[g].end - sorted.segments[g].start);
    };
    std::vector<std::uint64_t> offsets(sorted.segments.size() + 1, 0);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sorted.segments.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t g = r.begin(); g != r.end(); ++g) offsets[g + 1] = count_cells(segment(g));
                      });
    for (std::size_t g = 0; g < sorted.segments.size(); ++g) offsets[g + 1] += offsets[g];

    const std::size_t m = offsets.back();
    out.user_codes.resize(m);
    out.h3_cells.resize(m);
    out.n_staypoints.resize(m);
    out.f.resize(m);
    out.loc_lat.resize(m);
    out.loc_lng.resize(m);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, sorted.segments.size()),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t g = r.begin(); g != r.end(); ++g)
                              write_cells(segment(g), columns, offsets[g], out);
                      });
    return out;
}

}  // namespace korvane
