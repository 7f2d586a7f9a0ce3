// The converters of Arrow arguments into typed columns, with the messages
// that name the argument, and the per-row helpers built on them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "arrow/imported.hpp"
#include "arrow/views.hpp"
#include "utils/huge_pages.hpp"

namespace korvane::py::arrow {

// Downcasts: exactly the named type, else ValueError "expected {type} Arrow
// array for {name}"; the non-null variants also refuse an array that contains
// nulls ("Arrow array for {name} must not contain nulls").
Float64Array downcast_non_null_array_f64(ImportedArray array, const char* name);
Int32Array downcast_non_null_array_i32(ImportedArray array, const char* name);
Int64Array downcast_non_null_array_i64(ImportedArray array, const char* name);
UInt8Array downcast_non_null_array_u8(ImportedArray array, const char* name);
UInt16Array downcast_non_null_array_u16(ImportedArray array, const char* name);
UInt32Array downcast_non_null_array_u32(ImportedArray array, const char* name);
UInt64Array downcast_non_null_array_u64(ImportedArray array, const char* name);
BooleanArray downcast_non_null_array_bool(ImportedArray array, const char* name);
// One byte per row of a Boolean array (1 = true), read from the array's offset.
std::vector<std::uint8_t> bool_values_to_bytes(const BooleanArray& array);
// A timestamp column of microsecond unit, with or without a time zone:
// "expected timestamp[us] Arrow array for {name}" otherwise.
TimestampArray downcast_non_null_array_timestamp_us(ImportedArray array, const char* name);
TimestampArray downcast_array_timestamp_us(ImportedArray array, const char* name);
Float64Array downcast_array_f64(ImportedArray array, const char* name);
// Always names timestamps_ms in its message.
Int64Array downcast_array_i64(ImportedArray array);
UInt32Array downcast_array_u32(ImportedArray array, const char* name);
UInt64Array downcast_array_u64(ImportedArray array, const char* name);

// A uint64 index array without nulls: "expected uint64 Arrow index array",
// "Arrow index arrays must not contain nulls". The vector is a copy; the slice
// reads the array in place and must not outlive it.
std::vector<std::uint64_t> index_array_to_vec(const ImportedArray& array);
std::span<const std::uint64_t> index_array_as_slice(const ImportedArray& array);

// Epoch milliseconds as float64 seconds; the smallest int64 becomes NaN. A
// long column is converted on the pool (the interpreter lock released) into
// huge pages.
UninitHugeVector<double> timestamps_ms_to_seconds(std::span<const std::int64_t> millis);

// One byte per row, 1 = usable.
using RowValidityMask = std::optional<std::vector<std::uint8_t>>;

// The AND of the validity of n rows of each column, absent when none of them
// contains nulls. Every column with a bitmap must cover n rows.
RowValidityMask valid_row_mask(std::size_t n, std::initializer_list<const Validity*> columns);

// The AND of the columns' validity, absent when none of them contains nulls.
// Every column with a bitmap must cover n rows (n: the first column's length);
// the bodies compare lengths first, so a shorter one is a broken invariant.
RowValidityMask valid_row_mask(const Float64Array& latitudes, const Float64Array& longitudes,
                               const Float64Array* third = nullptr);
// The same over up to two coordinate columns and a timestamp column, n being
// the timestamp column's length.
RowValidityMask valid_row_mask_with_timestamps(std::initializer_list<const Float64Array*> columns,
                                               const Int64Array& timestamps);

}  // namespace korvane::py::arrow
