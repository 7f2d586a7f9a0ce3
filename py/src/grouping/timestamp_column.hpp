// Timestamp arguments as signed 64-bit ticks.
//
// Callers compare raw ticks, which order correctly within one column whatever
// its unit, so the unit is never converted. A column without nulls is read in
// place; one with nulls is copied once with every null set to the smallest
// int64, which orders before every other timestamp.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "arrow/arrow.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::py {

class TimestampColumn {
public:
    // Borrowed: the Arrow column of any unit, its buffers shared.
    explicit TimestampColumn(arrow::TimestampArray borrowed) : borrowed_(std::move(borrowed)) {}
    // Owned: the values with the null marker in place of every null.
    explicit TimestampColumn(UninitVector<std::int64_t> owned) : owned_(std::move(owned)), is_owned_(true) {}

    // One value per row from the array's offset; valid while the column is held.
    std::span<const std::int64_t> values() const {
        return is_owned_ ? std::span<const std::int64_t>(owned_) : borrowed_.ticks.values;
    }

private:
    arrow::TimestampArray borrowed_;
    UninitVector<std::int64_t> owned_;
    bool is_owned_ = false;
};

// Takes over an array imported under the name timestamps: any timestamp unit,
// with or without a time zone; ValueError "expected timestamp Arrow array for
// timestamps" for every other type.
TimestampColumn extract_timestamp_column(arrow::ImportedArray array);

}  // namespace korvane::py
