// Typed read-only views of imported arrays. A view shares the producer's
// buffers (no element is copied) and keeps them alive while it is held, also on
// worker threads with the interpreter lock released.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/imported.hpp"
#include "utils/byte_layouts.hpp"
#include "utils/validity_bitmap.hpp"

namespace korvane::py::arrow {

// The validity bitmap of a view: bit set = valid, read from bit `offset`.
struct Validity {
    const std::uint8_t* bits = nullptr;  // null: every slot is valid
    std::int64_t offset = 0;
    std::int64_t null_count = 0;

    bool is_valid(std::size_t i) const {
        if (bits == nullptr) return true;
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + i;
        return (bits[at >> 3] >> (at & 7)) & 1;
    }
    // An array contains nulls exactly when it carries a bitmap and its null count is not zero.
    bool contains_nulls() const { return bits != nullptr && null_count != 0; }
};

Validity validity_of(const ArrayData& data);

// Fixed-width values: Float64Array, Int64Array, UInt32Array, ...
template <class T>
struct PrimitiveArray {
    std::shared_ptr<const void> owner;
    std::span<const T> values;
    Validity validity;

    std::size_t size() const { return values.size(); }
    bool contains_nulls() const { return validity.contains_nulls(); }
};

// The bitmap the core kernels read: absent when the array contains no null.
template <class T>
ValidityBitmap validity_bitmap(const PrimitiveArray<T>& array) {
    if (!array.contains_nulls()) return {};
    return {array.validity.bits, static_cast<std::uint64_t>(array.validity.offset)};
}

using Float64Array = PrimitiveArray<double>;
using Float32Array = PrimitiveArray<float>;
using Int8Array = PrimitiveArray<std::int8_t>;
using Int16Array = PrimitiveArray<std::int16_t>;
using Int32Array = PrimitiveArray<std::int32_t>;
using Int64Array = PrimitiveArray<std::int64_t>;
using UInt8Array = PrimitiveArray<std::uint8_t>;
using UInt16Array = PrimitiveArray<std::uint16_t>;
using UInt32Array = PrimitiveArray<std::uint32_t>;
using UInt64Array = PrimitiveArray<std::uint64_t>;

// Bit-packed Boolean values.
struct BooleanArray {
    std::shared_ptr<const void> owner;
    const std::uint8_t* bits = nullptr;
    std::int64_t offset = 0;
    std::size_t length = 0;
    Validity validity;

    std::size_t size() const { return length; }
    bool value(std::size_t i) const {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + i;
        return (bits[at >> 3] >> (at & 7)) & 1;
    }
    bool contains_nulls() const { return validity.contains_nulls(); }
};

// Utf8/Binary (Offset = int32) and LargeUtf8/LargeBinary (int64): value i is
// data[offsets[i] .. offsets[i + 1]), within the bytes the import validated;
// value() raises InvalidInput for offsets rewritten since to leave them.
template <class Offset>
struct BinaryArray {
    std::shared_ptr<const void> owner;
    OffsetBytes<Offset> bytes;  // position 0 is the array's first slot
    std::size_t length = 0;
    Validity validity;

    std::size_t size() const { return length; }
    std::string_view value(std::size_t i) const { return bytes.bytes(i); }
};

// Utf8View/BinaryView: 16-byte views, short values inline, longer ones in the
// data buffers, within the sizes the import validated (as BinaryArray).
struct BinaryViewArray {
    std::shared_ptr<const void> owner;
    const std::uint8_t* views = nullptr;  // the first view of the array
    std::size_t length = 0;
    std::vector<const char*> buffers;       // the variadic data buffers
    std::span<const std::int64_t> sizes;    // their sizes, kept alive by owner
    Validity validity;

    std::size_t size() const { return length; }
    ViewBytes layout() const { return {views, buffers, sizes}; }
    std::string_view value(std::size_t i) const { return layout().bytes(i); }
};

// A timestamp column: signed 64-bit ticks of `unit`, with its time zone (empty
// when naive).
struct TimestampArray {
    Int64Array ticks;
    TimeUnit unit = TimeUnit::Second;
    std::string timezone;

    std::size_t size() const { return ticks.size(); }
};

// Typed views of an array of exactly the matching type (a broken invariant
// otherwise: callers check the type first).
template <class T>
PrimitiveArray<T> primitive_view(const ImportedArray& array);
BooleanArray boolean_view(const ImportedArray& array);
template <class Offset>
BinaryArray<Offset> binary_view(const ImportedArray& array);
BinaryViewArray binary_view_array(const ImportedArray& array);
TimestampArray timestamp_view(const ImportedArray& array);
// A dictionary array's keys (of integer type K) and its values.
template <class K>
PrimitiveArray<K> dictionary_keys(const ImportedArray& array);
ImportedArray dictionary_values(const ImportedArray& array);

}  // namespace korvane::py::arrow
