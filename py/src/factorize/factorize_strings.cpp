/*
 * Factorizes byte-string and string-dictionary columns by choosing the offset width, view layout
 * or dictionary key type from the Arrow type and instantiating the matching template. Offset and
 * view columns become ByteColumn keys handed to the hash factorizer. Dictionary columns pair a
 * DictionaryKeys column of typed row keys with a ByteColumn over the dictionary's strings and go
 * to factorize_dictionary. The dispatch switches panic instead of throwing, since factorize_array
 * has already checked the types; reaching a default means the two dispatches disagree.
 */
#include "factorize/factorize_strings.hpp"

#include <cstdint>

#include "arrow/arrow.hpp"
#include "factorize/byte_column.hpp"
#include "factorize/dictionary.hpp"
#include "factorize/hashed.hpp"
#include "factorize/factorize_array.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

using factorize::ByteColumn;
using factorize::FactorizationResult;

// The column's buffers as seen by the byte-string keys, bounded as the Arrow
// import validated them; `a` keeps the buffers alive.
template <class Offset>
ByteColumn<OffsetBytes<Offset>> byte_column(const arrow::BinaryArray<Offset>& a) {
    // The byte buffers come from the array as is, and the bitmap is built from the array's own
    // validity offset and row count.
    return {a.bytes, bitmap_of(a.validity, a.size()), a.size()};
}

ByteColumn<ViewBytes> byte_column(const arrow::BinaryViewArray& a) {
    // View arrays supply their layout() in place of offset buffers, so the keys read the view
    // layout rather than offsets.
    return {a.layout(), bitmap_of(a.validity, a.size()), a.size()};
}

template <class Offset>
FactorizationResult factorize_offset_column(const arrow::ImportedArray& column, bool sort) {
    // Offset is int32 for Utf8 and Binary and int64 for the Large variants, as
    // factorize_byte_column selects.
    const auto a = arrow::binary_view<Offset>(column);
    return factorize::factorize_hashed(byte_column(a), sort);
}

template <class Key, class Offset>
FactorizationResult factorize_dictionary_of(const arrow::ImportedArray& column, bool sort) {
    // The keys are the per-row indices; the values are the dictionary's strings, read with the
    // Offset width of their Utf8 or LargeUtf8 type.
    const auto keys = arrow::dictionary_keys<Key>(column);
    const auto values = arrow::binary_view<Offset>(arrow::dictionary_values(column));
    const factorize::DictionaryKeys<Key> key_column{keys.values, bitmap_of(keys.validity, keys.size()),
                                                    keys.contains_nulls()};
    // Row validity comes only from the keys' bitmap; the values carry their own bitmap inside the
    // ByteColumn.
    return factorize::factorize_dictionary(key_column, byte_column(values), sort);
}

template <class Offset>
FactorizationResult factorize_dictionary_with(const arrow::ImportedArray& column, bool sort) {
    using arrow::TypeId;
    // Each of the eight integer key types gets its own instantiation; factorize_array has already
    // refused non-integer keys.
    switch (column.type().index_type->id) {
        case TypeId::Int8: return factorize_dictionary_of<std::int8_t, Offset>(column, sort);
        case TypeId::Int16: return factorize_dictionary_of<std::int16_t, Offset>(column, sort);
        case TypeId::Int32: return factorize_dictionary_of<std::int32_t, Offset>(column, sort);
        case TypeId::Int64: return factorize_dictionary_of<std::int64_t, Offset>(column, sort);
        case TypeId::UInt8: return factorize_dictionary_of<std::uint8_t, Offset>(column, sort);
        case TypeId::UInt16: return factorize_dictionary_of<std::uint16_t, Offset>(column, sort);
        case TypeId::UInt32: return factorize_dictionary_of<std::uint32_t, Offset>(column, sort);
        case TypeId::UInt64: return factorize_dictionary_of<std::uint64_t, Offset>(column, sort);
        default: panic("dictionary dispatch and key type must agree");
    }
}

}  // namespace

FactorizationResult factorize_byte_column(const arrow::ImportedArray& column, bool sort) {
    using arrow::TypeId;
    switch (column.type().id) {
        case TypeId::Utf8:
        case TypeId::Binary: return factorize_offset_column<std::int32_t>(column, sort);
        case TypeId::LargeUtf8:
        case TypeId::LargeBinary: return factorize_offset_column<std::int64_t>(column, sort);
        case TypeId::Utf8View:
        case TypeId::BinaryView: {
            // View arrays have no offset width to template on, so they take binary_view_array and
            // the ViewBytes overload of byte_column.
            const auto a = arrow::binary_view_array(column);
            return factorize::factorize_hashed(byte_column(a), sort);
        }
        default: panic("byte-string dispatch and column type must agree");
    }
}

FactorizationResult factorize_dictionary_column(const arrow::ImportedArray& column, bool sort) {
    using arrow::TypeId;
    // Only the dictionary's value type picks Offset here; the key type is chosen one level down in
    // factorize_dictionary_with.
    switch (column.type().value_type->id) {
        case TypeId::Utf8: return factorize_dictionary_with<std::int32_t>(column, sort);
        case TypeId::LargeUtf8: return factorize_dictionary_with<std::int64_t>(column, sort);
        default: panic("dictionary dispatch and values must agree");
    }
}

}  // namespace korvane::py
