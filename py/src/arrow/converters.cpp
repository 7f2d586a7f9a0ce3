/*
 * Turns imported Arrow arrays into typed views for function arguments. Each downcast first checks
 * the array's type id, and the non-null variants also reject any nulls, raising a Python value
 * error that names the argument. valid_row_mask combines the validity of several columns into one
 * byte per row, or returns nothing when no column has nulls. For 65536 rows or more, that work and
 * the millisecond-to-seconds conversion run with the Python lock released, and the mask is also
 * filled in parallel with TBB. bool_values_to_bytes expands a packed boolean bitmap into one byte
 * per value.
 */
#include "arrow/converters.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "utils/errors.hpp"
#include "utils/time_units.hpp"

namespace korvane::py::arrow {

namespace {

// The type id is checked before the view is built, so primitive_view<T> only ever sees an array of
// the matching Arrow type.
template <class T>
PrimitiveArray<T> downcast(const ImportedArray& array, TypeId id, const char* type_word, const char* name,
                           bool reject_nulls) {
    if (array.type().id != id) raise_value_error(fmt::format("expected {} Arrow array for {}", type_word, name));
    PrimitiveArray<T> typed = primitive_view<T>(array);
    if (reject_nulls && typed.contains_nulls()) {
        raise_value_error(fmt::format("Arrow array for {} must not contain nulls", name));
    }
    return typed;
}

// Rows below this are masked on the calling thread.
constexpr std::size_t kParallelRows = 1 << 16;

}  // namespace

// Only columns that report nulls are consulted per row, so a column without nulls costs nothing
// and is never indexed. mask[i] is 1 when every consulted column is valid at row i. When no column
// has nulls the function returns nullopt, so callers can skip filtering altogether.
RowValidityMask valid_row_mask(std::size_t n, std::initializer_list<const Validity*> columns) {
    std::vector<const Validity*> with_nulls;
    for (const Validity* v : columns) {
        if (v->contains_nulls()) with_nulls.push_back(v);
    }
    if (with_nulls.empty()) return std::nullopt;
    std::vector<std::uint8_t> mask(n);
    auto fill = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            bool usable = true;
            for (const Validity* v : with_nulls) usable = usable && v->is_valid(i);
            mask[i] = usable;
        }
    };
    if (n < kParallelRows) {
        fill(0, n);
    } else {
        // No Python object is touched: other threads may run meanwhile.
        compute_without_lock([&] {
            // kParallelRows is also the grain size, so chunks stay large. Each chunk writes a
            // disjoint slice of mask, so no synchronisation is needed.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, kParallelRows),
                              [&](const tbb::blocked_range<std::size_t>& r) { fill(r.begin(), r.end()); });
        });
    }
    return mask;
}

Float64Array downcast_non_null_array_f64(ImportedArray array, const char* name) {
    return downcast<double>(array, TypeId::Float64, "float64", name, true);
}
Int32Array downcast_non_null_array_i32(ImportedArray array, const char* name) {
    return downcast<std::int32_t>(array, TypeId::Int32, "int32", name, true);
}
Int64Array downcast_non_null_array_i64(ImportedArray array, const char* name) {
    return downcast<std::int64_t>(array, TypeId::Int64, "int64", name, true);
}
UInt8Array downcast_non_null_array_u8(ImportedArray array, const char* name) {
    return downcast<std::uint8_t>(array, TypeId::UInt8, "uint8", name, true);
}
UInt16Array downcast_non_null_array_u16(ImportedArray array, const char* name) {
    return downcast<std::uint16_t>(array, TypeId::UInt16, "uint16", name, true);
}
UInt32Array downcast_non_null_array_u32(ImportedArray array, const char* name) {
    return downcast<std::uint32_t>(array, TypeId::UInt32, "uint32", name, true);
}
UInt64Array downcast_non_null_array_u64(ImportedArray array, const char* name) {
    return downcast<std::uint64_t>(array, TypeId::UInt64, "uint64", name, true);
}
Float64Array downcast_array_f64(ImportedArray array, const char* name) {
    return downcast<double>(array, TypeId::Float64, "float64", name, false);
}
Int64Array downcast_array_i64(ImportedArray array) {
    // The argument name is fixed, so error messages always say timestamps_ms.
    return downcast<std::int64_t>(array, TypeId::Int64, "int64", "timestamps_ms", false);
}
UInt32Array downcast_array_u32(ImportedArray array, const char* name) {
    return downcast<std::uint32_t>(array, TypeId::UInt32, "uint32", name, false);
}
UInt64Array downcast_array_u64(ImportedArray array, const char* name) {
    return downcast<std::uint64_t>(array, TypeId::UInt64, "uint64", name, false);
}

// Booleans are bit-packed, so they go through boolean_view instead of the primitive downcast
// template.
BooleanArray downcast_non_null_array_bool(ImportedArray array, const char* name) {
    if (array.type().id != TypeId::Boolean) raise_value_error(fmt::format("expected bool Arrow array for {}", name));
    BooleanArray typed = boolean_view(array);
    if (typed.contains_nulls()) raise_value_error(fmt::format("Arrow array for {} must not contain nulls", name));
    return typed;
}

std::vector<std::uint8_t> bool_values_to_bytes(const BooleanArray& array) {
    // The eight bytes of each bit pattern, least significant bit first.
    static constexpr auto kSpread = [] {
        // table[b][k] is bit k of b, which matches Arrow's least-significant-bit-first bitmap
        // order, so a memcpy of a row writes eight 0/1 values in order.
        std::array<std::array<std::uint8_t, 8>, 256> table{};
        for (std::size_t b = 0; b < 256; ++b)
            for (std::size_t k = 0; k < 8; ++k) table[b][k] = static_cast<std::uint8_t>((b >> k) & 1);
        return table;
    }();
    const std::size_t n = array.size();
    std::vector<std::uint8_t> bytes(n);
    std::size_t i = 0;
    // The i < n test keeps arrays shorter than the distance to the next byte boundary from running
    // past their end.
    for (; i < n && (static_cast<std::uint64_t>(array.offset) + i) % 8 != 0; ++i) bytes[i] = array.value(i);
    const std::uint8_t* whole = array.bits + (static_cast<std::uint64_t>(array.offset) + i) / 8;
    for (; i + 8 <= n; i += 8) std::memcpy(bytes.data() + i, kSpread[*whole++].data(), 8);
    for (; i < n; ++i) bytes[i] = array.value(i);
    return bytes;
}

// Only the microsecond unit is accepted; other timestamp units are rejected, not converted.
TimestampArray downcast_array_timestamp_us(ImportedArray array, const char* name) {
    const DataType& t = array.type();
    if (t.id != TypeId::Timestamp || t.unit != TimeUnit::Microsecond) {
        raise_value_error(fmt::format("expected timestamp[us] Arrow array for {}", name));
    }
    return timestamp_view(array);
}

TimestampArray downcast_non_null_array_timestamp_us(ImportedArray array, const char* name) {
    TimestampArray typed = downcast_array_timestamp_us(std::move(array), name);
    if (typed.ticks.contains_nulls()) raise_value_error(fmt::format("Arrow array for {} must not contain nulls", name));
    return typed;
}

// Returns a span over the typed view's values; index_array_to_vec copies them into an owned vector
// when one is needed.
std::span<const std::uint64_t> index_array_as_slice(const ImportedArray& array) {
    if (array.type().id != TypeId::UInt64) raise_value_error("expected uint64 Arrow index array");
    const UInt64Array typed = primitive_view<std::uint64_t>(array);
    if (typed.contains_nulls()) raise_value_error("Arrow index arrays must not contain nulls");
    return typed.values;
}

std::vector<std::uint64_t> index_array_to_vec(const ImportedArray& array) {
    const auto values = index_array_as_slice(array);
    return {values.begin(), values.end()};
}

// Below kParallelRows the conversion runs on the calling thread, since releasing the lock would
// cost more than it saves.
UninitHugeVector<double> timestamps_ms_to_seconds(std::span<const std::int64_t> millis) {
    if (millis.size() < kParallelRows) return seconds_from_ms(millis);
    return compute_without_lock([&] { return seconds_from_ms(millis); });
}

RowValidityMask valid_row_mask(const Float64Array& latitudes, const Float64Array& longitudes, const Float64Array* third) {
    const std::size_t n = latitudes.size();
    // A column shorter than the row count is allowed only if it has no nulls, because
    // valid_row_mask never indexes columns without nulls; n is taken from latitudes.
    check_invariant((longitudes.size() >= n || !longitudes.contains_nulls()) &&
                        (third == nullptr || third->size() >= n || !third->contains_nulls()),
                    "mask columns must cover every row");
    if (third == nullptr) return valid_row_mask(n, {&latitudes.validity, &longitudes.validity});
    return valid_row_mask(n, {&latitudes.validity, &longitudes.validity, &third->validity});
}

RowValidityMask valid_row_mask_with_timestamps(std::initializer_list<const Float64Array*> columns,
                                               const Int64Array& timestamps) {
    const std::size_t n = timestamps.size();
    // Unused slots point at a default-constructed Validity, so the call always passes three
    // columns whatever the number of coordinate columns.
    const Validity none{};
    const Validity* v[2] = {&none, &none};
    // This check runs before the loop so v[k++] cannot write past the two slots; n comes from the
    // timestamps column.
    check_invariant(columns.size() <= 2, "at most two coordinate columns");
    std::size_t k = 0;
    for (const Float64Array* c : columns) {
        check_invariant(c->size() >= n || !c->contains_nulls(), "mask columns must cover every row");
        v[k++] = &c->validity;
    }
    return valid_row_mask(n, {v[0], v[1], &timestamps.validity});
}

}  // namespace korvane::py::arrow
