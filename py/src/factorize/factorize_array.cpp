/*
 * Dispatches one imported Arrow column to the factorizer that fits its type id and returns the
 * codes and representatives it yields. Booleans go to the boolean factorizer. Integer-backed types
 * try the dense-range path and fall back to hashing, as the route allows. Floats always hash, and
 * byte-string and dictionary columns go to the string arms. Each arm builds a typed view of the
 * column and converts its validity with bitmap_of before calling the factorizer. Unsupported
 * types, and dictionaries whose values are not Utf8 or LargeUtf8 or whose keys are not integers,
 * throw InvalidInput.
 */
#include "factorize/factorize_array.hpp"

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "factorize/boolean.hpp"
#include "factorize/dense_range.hpp"
#include "factorize/fixed_column.hpp"
#include "factorize/hashed.hpp"
#include "factorize/factorize_strings.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

using factorize::FactorizationResult;

template <class T>
FactorizationResult factorize_hashed_values(const arrow::PrimitiveArray<T>& a, bool sort) {
    // The column is passed as a FixedColumn of values, validity bitmap and the contains_nulls
    // flag, and sort is forwarded unchanged.
    return factorize::factorize_hashed(
        factorize::FixedColumn<T>{a.values, bitmap_of(a.validity, a.size()), a.contains_nulls()}, sort);
}

// Integers, dates and timestamps: the dense path first, the hash path when it
// declines (same result either way).
template <class T>
FactorizationResult factorize_integers(const arrow::ImportedArray& column, bool sort, FactorizeRoute route) {
    const auto a = arrow::primitive_view<T>(column);
    // With route automatic or dense the dense path is tried first; route hashed skips it entirely.
    if (route != FactorizeRoute::hashed) {
        // An empty optional means the dense path declined, which leaves control to the checks
        // below.
        if (auto dense = factorize::factorize_dense_range(a.values, bitmap_of(a.validity, a.size()), sort))
            return std::move(*dense);
        // Forcing dense turns a decline into an error, so a forced route never quietly takes the
        // other path.
        if (route == FactorizeRoute::dense) throw InvalidInput("the dense path declines this column");
    }
    // Reached by route hashed, or by automatic or dense-less routes after the dense path declined.
    return factorize_hashed_values(a, sort);
}

FactorizationResult factorize_boolean_column(const arrow::ImportedArray& column, bool sort) {
    const auto a = arrow::boolean_view(column);
    // Boolean values are bit-packed, so the value bits are described with the array's offset and
    // length just like a validity bitmap.
    const factorize::Validity values{a.bits, static_cast<std::uint64_t>(a.offset), a.size()};
    return factorize::factorize_booleans(values, bitmap_of(a.validity, a.size()), a.contains_nulls(), sort);
}

// Being noreturn lets the default arm and the dictionary arm of the switch end without a return
// value.
[[noreturn]] void refuse_type(const arrow::DataType& type) {
    throw InvalidInput(fmt::format("unsupported Arrow dtype for factorization: {}", arrow::display(type)));
}

}  // namespace

FactorizationResult factorize_array(const arrow::ImportedArray& column, bool sort, FactorizeRoute route) {
    using arrow::TypeId;
    const arrow::DataType& type = column.type();
    switch (type.id) {
        case TypeId::Boolean: return factorize_boolean_column(column, sort);
        case TypeId::Int8: return factorize_integers<std::int8_t>(column, sort, route);
        case TypeId::UInt8: return factorize_integers<std::uint8_t>(column, sort, route);
        case TypeId::Int16: return factorize_integers<std::int16_t>(column, sort, route);
        case TypeId::UInt16: return factorize_integers<std::uint16_t>(column, sort, route);
        case TypeId::Int32:
        // Date32 shares the int32 path because its stored values are 32-bit counts.
        case TypeId::Date32: return factorize_integers<std::int32_t>(column, sort, route);
        case TypeId::UInt32: return factorize_integers<std::uint32_t>(column, sort, route);
        // Timestamps of every unit and time zone are keyed and ordered by their stored counts.
        case TypeId::Int64:
        case TypeId::Date64:
        case TypeId::Timestamp: return factorize_integers<std::int64_t>(column, sort, route);
        case TypeId::UInt64: return factorize_integers<std::uint64_t>(column, sort, route);
        // Floats ignore the route and always hash, with no dense attempt.
        case TypeId::Float32: return factorize_hashed_values(arrow::primitive_view<float>(column), sort);
        case TypeId::Float64: return factorize_hashed_values(arrow::primitive_view<double>(column), sort);
        case TypeId::Dictionary: {
            const auto values = type.value_type->id;
            // The value type is checked before the key type, so a dictionary wrong in both reports
            // the dtype error rather than the key error.
            if (values != TypeId::Utf8 && values != TypeId::LargeUtf8) refuse_type(type);
            if (!arrow::is_integer(type.index_type->id))
                throw InvalidInput(fmt::format("unsupported dictionary key dtype for factorization: {}",
                                               arrow::display(*type.index_type)));
            // factorize_dictionary_column relies on both checks above; its own switches panic on
            // any other type.
            return factorize_dictionary_column(column, sort);
        }
        case TypeId::Utf8:
        case TypeId::LargeUtf8:
        case TypeId::Utf8View:
        case TypeId::Binary:
        case TypeId::LargeBinary:
        case TypeId::BinaryView: return factorize_byte_column(column, sort);
        default: refuse_type(type);
    }
}

factorize::CodeVector factorize_array_codes(const arrow::ImportedArray& column) {
    // Uses sort false and the automatic route, keeping only the codes and dropping the
    // representatives.
    return factorize_array(column, false).codes;
}

}  // namespace korvane::py
