// The used rows of an indexed grouping gathered into presorted order, so that
// the indexed measures read their scattered rows once, in parallel over the
// whole table, and then run the presorted kernels over contiguous memory.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "measures/individual/row_readers.hpp"
#include "utils/huge_pages.hpp"
#include "utils/memory_budget.hpp"
#include "utils/row_mask.hpp"

namespace korvane {

// The rows an indexed grouping lists that are usable (allowed by the mask, when
// there is one, with every column finite), laid out as presorted groups: each
// column's values at those rows, group after group, each group in listed
// order, and the groups' ends over them. A presorted kernel run on this layout
// sees the same rows in the same order as a walk over the listed positions.
template <std::size_t K>
struct UsableGroups {
    std::array<UninitHugeVector<double>, K> columns;
    std::span<const std::uint64_t> listed_ends;  // the grouping's ends: the groups' ends when no row was dropped
    std::vector<std::uint64_t> kept_ends;        // the groups' ends when rows were dropped
    bool dropped = false;

    std::span<const double> column(std::size_t k) const { return columns[k]; }
    std::span<const std::uint64_t> ends() const { return dropped ? std::span(kept_ends) : listed_ends; }
};

// Gathers the positions of every group (validated grouping; the columns and a
// present mask of equal length) in fixed blocks on the pool: a table of many
// rows is split even when its groups are small, so the scattered reads of all
// groups overlap. Long columns read at random are first copied row by row
// onto huge pages. When rows are dropped, the blocks are then compacted and
// the ends recounted. Every buffer is charged to a memory budget before it is
// made (MemoryError when it could not fit).
template <std::size_t K>
UsableGroups<K> gather_usable_groups(const std::array<std::span<const double>, K>& columns, RowMask mask,
                                     std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends);

// The same layout gathered through a row reader the caller already holds
// (row_readers.hpp: columns in place, a staged copy, milliseconds read as
// seconds), e.g. the reader of a walk that stopped at a dropped row, so no
// column is converted or staged twice. `positions` are the grouping's indices
// up to its last end, every one within the rows.
template <std::size_t K, class Rows>
UsableGroups<K> gather_usable_rows(const Rows& rows, RowMask mask, std::span<const std::uint64_t> positions,
                                   std::span<const std::uint64_t> ends, MemoryBudget& budget);

// The listed rows of one large group of an indexed grouping, read where a
// kernel needs them, block by block on the pool, rather than gathered into
// columns first: each read, asked for ahead, overlaps the arithmetic on the
// rows before it, and no group-long columns are written and read back.
template <std::size_t K>
class ListedRows {
public:
    // Thrown by a kernel that cannot take the group's dropped rows where they
    // fall: for_each_usable_group then gathers the usable rows and runs the
    // visitor of gathered rows instead.
    struct Dropped {};

    ListedRows(const ColumnRows<K>& rows, const RowFilter& allowed, std::span<const std::uint64_t> positions)
        : columns_(&rows), allowed_(&allowed), positions_(positions) {}
    ListedRows(const StagedRows<K>& rows, const RowFilter& allowed, std::span<const std::uint64_t> positions)
        : staged_(&rows), allowed_(&allowed), positions_(positions) {}

    std::size_t size() const { return positions_.size(); }

    // Calls f(i, values, usable) for the group's rows begin + i in
    // [begin, end), in order, each read at its listed position as f reaches
    // it (later rows are asked for ahead); usable tells whether the row is
    // kept (allowed by the mask, every value finite).
    template <class F>
    void for_each_row(std::size_t begin, std::size_t end, F&& f) const {
        if (staged_ != nullptr) {
            for_each_row_of(*staged_, begin, end, f);
        } else {
            for_each_row_of(*columns_, begin, end, f);
        }
    }

private:
    template <class Rows, class F>
    void for_each_row_of(const Rows& rows, std::size_t begin, std::size_t end, F& f) const {
        for (std::size_t p = begin; p < std::min(end, begin + kRowsReadAhead); ++p) {
            rows.prefetch(positions_[p]);
            allowed_->prefetch(positions_[p]);
        }
        for (std::size_t p = begin; p < end; ++p) {
            std::array<double, K> values;
            const bool usable = read_listed_row<K>(rows, *allowed_, positions_, p, end, values);
            f(p - begin, values, usable);
        }
    }

    const ColumnRows<K>* columns_ = nullptr;
    const StagedRows<K>* staged_ = nullptr;
    const RowFilter* allowed_;
    std::span<const std::uint64_t> positions_;
};

// A reference to a callable visit(g, rows) for for_each_usable_group, valid
// while the callable lives; an empty one visits nothing.
template <class Rows>
class GroupVisitor {
public:
    GroupVisitor() = default;
    template <class F>
        requires(!std::is_same_v<std::remove_cv_t<F>, GroupVisitor>)
    GroupVisitor(F& f)
        : object_(&f), call_([](void* object, std::size_t g, const Rows& rows) { (*static_cast<F*>(object))(g, rows); }) {}
    explicit operator bool() const { return call_ != nullptr; }
    void operator()(std::size_t g, const Rows& rows) const { call_(object_, g, rows); }

private:
    void* object_ = nullptr;
    void (*call_)(void*, std::size_t, const Rows&) = nullptr;
};

template <std::size_t K>
using UsableGroupVisitor = GroupVisitor<std::array<std::span<const double>, K>>;
template <std::size_t K>
using ListedGroupVisitor = GroupVisitor<ListedRows<K>>;

// Calls visit(g, columns) with each group's usable rows (as gather_usable_groups
// lays them out), concurrently for different groups. Small groups are gathered
// into buffers of their task, runs of them on the pool, so no table-long
// buffer is made; large groups run side by side. A large group is given to
// visit_listed, when there is one, to read as it goes; when that throws
// ListedRows::Dropped (or there is none), the group is gathered in blocks on
// the pool and given to visit.
template <std::size_t K>
void for_each_usable_group(const std::array<std::span<const double>, K>& columns, RowMask mask,
                           std::span<const std::uint64_t> indices, std::span<const std::uint64_t> ends,
                           UsableGroupVisitor<K> visit, ListedGroupVisitor<K> visit_listed = {});

extern template UsableGroups<2> gather_usable_groups<2>(const std::array<std::span<const double>, 2>&, RowMask,
                                                        std::span<const std::uint64_t>,
                                                        std::span<const std::uint64_t>);
extern template UsableGroups<2> gather_usable_rows<2, ColumnRows<2>>(const ColumnRows<2>&, RowMask,
                                                                     std::span<const std::uint64_t>,
                                                                     std::span<const std::uint64_t>, MemoryBudget&);
extern template UsableGroups<2> gather_usable_rows<2, StagedRows<2>>(const StagedRows<2>&, RowMask,
                                                                     std::span<const std::uint64_t>,
                                                                     std::span<const std::uint64_t>, MemoryBudget&);
extern template UsableGroups<1> gather_usable_rows<1, MillisecondRows>(const MillisecondRows&, RowMask,
                                                                       std::span<const std::uint64_t>,
                                                                       std::span<const std::uint64_t>, MemoryBudget&);
extern template void for_each_usable_group<2>(const std::array<std::span<const double>, 2>&, RowMask,
                                              std::span<const std::uint64_t>, std::span<const std::uint64_t>,
                                              UsableGroupVisitor<2>, ListedGroupVisitor<2>);

}  // namespace korvane
