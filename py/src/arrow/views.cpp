/*
 * Builds the typed read-only views declared in views.hpp from an imported array's ArrayData. Each
 * builder first checks through check_invariant that the Arrow type id fits the requested C++ view,
 * then points the view into the producer's buffers at the array's offset. It also hands over the
 * array's owner, so the buffers stay alive while the view is held. Every view gets its validity
 * from validity_of. The templates are defined here and explicitly instantiated at the end for the
 * supported element and offset types.
 */
#include "arrow/views.hpp"

#include <type_traits>

#include "utils/errors.hpp"

namespace korvane::py::arrow {

namespace {

// Accepts every type id whose value buffer holds exactly T, so int32_t also serves Date32 and
// Time32, and uint16_t serves Float16 as raw bits; any other T yields false and fails the caller's
// invariant.
template <class T>
constexpr bool matches(TypeId id) {
    if constexpr (std::is_same_v<T, double>) return id == TypeId::Float64;
    else if constexpr (std::is_same_v<T, float>) return id == TypeId::Float32;
    else if constexpr (std::is_same_v<T, std::int8_t>) return id == TypeId::Int8;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return id == TypeId::UInt8;
    else if constexpr (std::is_same_v<T, std::int16_t>) return id == TypeId::Int16;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return id == TypeId::UInt16 || id == TypeId::Float16;
    else if constexpr (std::is_same_v<T, std::int32_t>) return id == TypeId::Int32 || id == TypeId::Date32 || id == TypeId::Time32;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return id == TypeId::UInt32;
    else if constexpr (std::is_same_v<T, std::int64_t>)
        return id == TypeId::Int64 || id == TypeId::Date64 || id == TypeId::Time64 || id == TypeId::Timestamp ||
               id == TypeId::Duration;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return id == TypeId::UInt64;
    else return false;
}

// Values of slots [offset, offset + length) of buffer i, typed.
template <class T>
std::span<const T> slot_values(const ArrayData& d, int i, std::int64_t extra = 0) {
    // `extra` covers buffers with one more entry than slots: offsets for length 3 need 4 entries.
    const auto n = static_cast<std::size_t>(d.length + extra);
    // Keeps pointer arithmetic off a null buffer, which is accepted only for an empty array.
    if (d.length == 0 && d.buffers[i] == nullptr) return {};
    // The span starts at `offset`, so index 0 is the array's first logical slot, e.g. offset 2
    // makes values()[0] the third stored value.
    return {static_cast<const T*>(d.buffers[i]) + d.offset, n};
}

}  // namespace

Validity validity_of(const ArrayData& data) {
    // The bitmap pointer is not advanced, so the offset travels with it and is_valid adds it per
    // bit.
    return Validity{data.validity(), data.offset, data.null_count};
}

template <class T>
PrimitiveArray<T> primitive_view(const ImportedArray& array) {
    const ArrayData& d = array.data();
    check_invariant(matches<T>(d.type->id), "Arrow data type and primitive array must agree");
    return {array.owner(), slot_values<T>(d, 1), validity_of(d)};
}

BooleanArray boolean_view(const ImportedArray& array) {
    const ArrayData& d = array.data();
    check_invariant(d.type->id == TypeId::Boolean, "Arrow data type and boolean array must agree");
    // Booleans are bit-packed, so the offset is kept beside the unshifted pointer rather than
    // applied to it.
    return {array.owner(), static_cast<const std::uint8_t*>(d.buffers[1]), d.offset, array.length(), validity_of(d)};
}

template <class Offset>
BinaryArray<Offset> binary_view(const ImportedArray& array) {
    const ArrayData& d = array.data();
    const TypeId id = d.type->id;
    if constexpr (sizeof(Offset) == 4) {
        check_invariant(id == TypeId::Utf8 || id == TypeId::Binary, "Arrow data type and binary array must agree");
    } else {
        check_invariant(id == TypeId::LargeUtf8 || id == TypeId::LargeBinary, "Arrow data type and binary array must agree");
    }
    // The offsets start at the array's offset, but the data buffer is not shifted, because offsets
    // index it absolutely; last_offset bounds the bytes.
    const OffsetBytes<Offset> bytes{slot_values<Offset>(d, 1, 1).data(), static_cast<const char*>(d.buffers[2]),
                                    static_cast<std::uint64_t>(d.last_offset)};
    return {array.owner(), bytes, array.length(), validity_of(d)};
}

BinaryViewArray binary_view_array(const ImportedArray& array) {
    const ArrayData& d = array.data();
    check_invariant(d.type->id == TypeId::Utf8View || d.type->id == TypeId::BinaryView,
                "Arrow data type and view array must agree");
    BinaryViewArray out{array.owner(), nullptr, array.length(), {}, d.variadic_sizes, validity_of(d)};
    // Each view is 16 bytes, so slot `offset` starts 16 * offset bytes in.
    if (d.buffers[1] != nullptr) out.views = static_cast<const std::uint8_t*>(d.buffers[1]) + 16 * d.offset;
    // Variadic data buffers follow the validity and views buffers, from index 2, one per recorded
    // size.
    for (std::size_t k = 0; k < d.variadic_sizes.size(); ++k) out.buffers.push_back(static_cast<const char*>(d.buffers[2 + k]));
    return out;
}

TimestampArray timestamp_view(const ImportedArray& array) {
    const DataType& t = array.type();
    check_invariant(t.id == TypeId::Timestamp, "Arrow data type and timestamp array must agree");
    // Reuses primitive_view, which accepts Timestamp for int64_t, and adds unit and zone.
    return {primitive_view<std::int64_t>(array), t.unit, t.timezone};
}

template <class K>
PrimitiveArray<K> dictionary_keys(const ImportedArray& array) {
    const ArrayData& d = array.data();
    // Checks both the outer Dictionary type and that K matches the index type.
    check_invariant(d.type->id == TypeId::Dictionary && matches<K>(d.type->index_type->id),
                "Arrow data type and dictionary array must agree");
    return {array.owner(), slot_values<K>(d, 1), validity_of(d)};
}

ImportedArray dictionary_values(const ImportedArray& array) {
    check_invariant(array.type().id == TypeId::Dictionary, "Arrow data type and dictionary array must agree");
    return array.with_data(*array.data().dictionary);
}

// Explicit instantiations are needed because the templates live in this file; an element type
// missing here fails at link time.
#define KORVANE_ARROW_PRIMITIVE(T)                                          \
    template PrimitiveArray<T> primitive_view<T>(const ImportedArray&);    \
    template PrimitiveArray<T> dictionary_keys<T>(const ImportedArray&);
KORVANE_ARROW_PRIMITIVE(double)
KORVANE_ARROW_PRIMITIVE(float)
KORVANE_ARROW_PRIMITIVE(std::int8_t)
KORVANE_ARROW_PRIMITIVE(std::int16_t)
KORVANE_ARROW_PRIMITIVE(std::int32_t)
KORVANE_ARROW_PRIMITIVE(std::int64_t)
KORVANE_ARROW_PRIMITIVE(std::uint8_t)
KORVANE_ARROW_PRIMITIVE(std::uint16_t)
KORVANE_ARROW_PRIMITIVE(std::uint32_t)
KORVANE_ARROW_PRIMITIVE(std::uint64_t)
#undef KORVANE_ARROW_PRIMITIVE

template BinaryArray<std::int32_t> binary_view<std::int32_t>(const ImportedArray&);
template BinaryArray<std::int64_t> binary_view<std::int64_t>(const ImportedArray&);

}  // namespace korvane::py::arrow
