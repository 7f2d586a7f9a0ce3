// Which rows of a group a kernel uses: the kernels that skip unusable rows
// (the indexed measures and preprocessing functions) share this one test.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "utils/row_mask.hpp"

namespace korvane {

// The mask (when present) must allow the row, then each float column given
// must be finite there, tested in the order given (at most three columns).
class RowFilter {
public:
    RowFilter(RowMask mask, std::initializer_list<std::span<const double>> finite_columns) : mask_(mask) {
        for (auto column : finite_columns) columns_[count_++] = column;
    }

    bool usable(std::uint64_t row) const {
        if (mask_ && (*mask_)[row] == 0) return false;
        for (std::size_t c = 0; c < count_; ++c) {
            if (!std::isfinite(columns_[c][row])) return false;
        }
        return true;
    }

    // Asks for the cache lines usable(row) reads, for gathers that visit
    // scattered rows a few positions ahead of the one they test.
    [[gnu::always_inline]] void prefetch(std::uint64_t row) const {
        if (mask_) __builtin_prefetch(&(*mask_)[row]);
        for (std::size_t c = 0; c < count_; ++c) __builtin_prefetch(&columns_[c][row]);
    }

private:
    RowMask mask_;
    std::span<const double> columns_[3];
    std::size_t count_ = 0;
};

}  // namespace korvane
