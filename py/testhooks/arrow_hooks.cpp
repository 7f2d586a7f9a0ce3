// Hooks of korvane._testhooks that drive the Arrow data plane directly: the
// import and its validation, the typed views, the converters and the result
// wrappers.
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "arrow/arrow.hpp"
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

using namespace arrow;

// PyList_New leaves every slot empty, so each caller must fill all n indices with PyList_SET_ITEM
// before the list reaches Python.
PyObject* new_list(Py_ssize_t n) { return checked(PyList_New(n)); }

// Element type that to_ranges fills for u64_ranges. start and end are echoed back as they were
// read, with no check that start is below end.
struct RangePair {
    std::uint64_t start, end;
};

// Builds the five-tuple that arrow_import and arrow_extract return: type display, length, null
// count from the array's data, field name and nullable flag. Length and null count are cast to
// long long to match the L codes. The nullable flag is passed as a borrowed True or False under O,
// which takes its own reference.
PyObject* describe(const ImportedArray& array) {
    const Field& field = array.field();
    return checked(Py_BuildValue("(sLLsO)", display(array.type()).c_str(), static_cast<long long>(array.length()),
                                 static_cast<long long>(array.data().null_count), field.name.c_str(),
                                 field.nullable ? Py_True : Py_False));
}

// Picks the Python conversion at compile time. Floating types, float32 included, go through
// from_f64, signed integers through from_i64, and every other type through from_u64.
template <class T>
PyObject* from_value(T v) {
    if constexpr (std::is_floating_point_v<T>) return from_f64(v);
    else if constexpr (std::is_signed_v<T>) return from_i64(v);
    else return from_u64(v);
}

// The slots of a typed view as a Python list, None for nulls.
template <class View, class Get>
PyObject* view_to_list(const View& view, const Validity& validity, Get get) {
    // Ref owns the list until release(), so a conversion that throws partway drops the partly
    // filled list instead of handing it out.
    Ref list = Ref::steal(new_list(static_cast<Py_ssize_t>(view.size())));
    for (std::size_t i = 0; i < view.size(); ++i) {
        // Null slots get a new reference to None, because PyList_SET_ITEM takes over the reference
        // it is given.
        PyObject* item = validity.is_valid(i) ? get(i) : Py_NewRef(Py_None);
        // Index i is always below the list's size, since the list was created with view.size()
        // slots.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// Each valid slot's value is converted by from_value for the element type T. Null slots become
// None.
template <class T>
PyObject* primitive_list(const PrimitiveArray<T>& a) {
    return view_to_list(a, a.validity, [&](std::size_t i) { return from_value(a.values[i]); });
}

// String and binary values alike become bytes, with no UTF-8 decoding, so Utf8 and Binary arrays
// read back the same way.
PyObject* bytes_of(std::string_view s) {
    return checked(PyBytes_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// Declared ahead because dictionary_list reads a dictionary's value array through values_of.
PyObject* values_of(const ImportedArray& array);

// Reads the keys with index type K, converts the dictionary's values once into a list, then gives
// each valid key the value at its position, with a new reference because both lists keep one. For
// example, keys [1, null, 0] over values ["a", "b"] give [b"b", None, b"a"].
template <class K>
PyObject* dictionary_list(const ImportedArray& array) {
    const PrimitiveArray<K> keys = dictionary_keys<K>(array);
    Ref values = Ref::steal(values_of(dictionary_values(array)));
    return view_to_list(keys, keys.validity, [&](std::size_t i) {
        return Py_NewRef(PyList_GET_ITEM(values.get(), static_cast<Py_ssize_t>(keys.values[i])));
    });
}

// Every slot read through the typed view of the array's type.
PyObject* values_of(const ImportedArray& array) {
    // Dispatches on the logical type id. Several logical types share one physical reader below.
    switch (array.type().id) {
        case TypeId::Boolean: {
            const BooleanArray b = boolean_view(array);
            return view_to_list(b, b.validity, [&](std::size_t i) { return from_bool(b.value(i)); });
        }
        case TypeId::Int8: return primitive_list(primitive_view<std::int8_t>(array));
        case TypeId::UInt8: return primitive_list(primitive_view<std::uint8_t>(array));
        case TypeId::Int16: return primitive_list(primitive_view<std::int16_t>(array));
        case TypeId::UInt16: return primitive_list(primitive_view<std::uint16_t>(array));
        // Date32 and Time32 come back as their raw int32 storage, with no unit conversion.
        case TypeId::Int32: case TypeId::Date32: case TypeId::Time32:
            return primitive_list(primitive_view<std::int32_t>(array));
        case TypeId::UInt32: return primitive_list(primitive_view<std::uint32_t>(array));
        // Date64, Time64 and Duration come back as raw int64 values, unconverted.
        case TypeId::Int64: case TypeId::Date64: case TypeId::Time64: case TypeId::Duration:
            return primitive_list(primitive_view<std::int64_t>(array));
        // Timestamps are read through timestamp_view, and only its raw ticks are listed; the unit
        // is ignored.
        case TypeId::Timestamp: return primitive_list(timestamp_view(array).ticks);
        case TypeId::UInt64: return primitive_list(primitive_view<std::uint64_t>(array));
        case TypeId::Float32: return primitive_list(primitive_view<float>(array));
        case TypeId::Float64: return primitive_list(primitive_view<double>(array));
        // Utf8 and Binary share the layout with 32-bit offsets.
        case TypeId::Utf8: case TypeId::Binary: {
            const auto s = binary_view<std::int32_t>(array);
            return view_to_list(s, s.validity, [&](std::size_t i) { return bytes_of(s.value(i)); });
        }
        // The large variants use 64-bit offsets but otherwise read the same way.
        case TypeId::LargeUtf8: case TypeId::LargeBinary: {
            const auto s = binary_view<std::int64_t>(array);
            return view_to_list(s, s.validity, [&](std::size_t i) { return bytes_of(s.value(i)); });
        }
        // The view layouts have their own reader, and their values still come back as bytes.
        case TypeId::Utf8View: case TypeId::BinaryView: {
            const auto s = binary_view_array(array);
            return view_to_list(s, s.validity, [&](std::size_t i) { return bytes_of(s.value(i)); });
        }
        case TypeId::Dictionary:
            // The key width comes from the dictionary's index type.
            switch (array.type().index_type->id) {
                case TypeId::Int8: return dictionary_list<std::int8_t>(array);
                case TypeId::UInt8: return dictionary_list<std::uint8_t>(array);
                case TypeId::Int16: return dictionary_list<std::int16_t>(array);
                case TypeId::UInt16: return dictionary_list<std::uint16_t>(array);
                case TypeId::Int32: return dictionary_list<std::int32_t>(array);
                case TypeId::UInt32: return dictionary_list<std::uint32_t>(array);
                case TypeId::Int64: return dictionary_list<std::int64_t>(array);
                // Any index type not listed above is read as uint64.
                default: return dictionary_list<std::uint64_t>(array);
            }
        // Any other type, including nested ones, raises TypeError naming the type's display.
        default: raise_type_error(fmt::format("no value reader for {}", display(array.type())));
    }
}

// import_arrow is the import path. arrow_extract below goes through extract_arrow_array instead,
// so the tests can compare both on the same input.
PyObject* arrow_import_body(const Arguments& args) { return describe(args.get(0, import_arrow)); }

PyObject* arrow_extract_body(const Arguments& args) {
    // "values" is the argument name that extract_arrow_array receives.
    return describe(args.get(0, [](PyObject* o) { return extract_arrow_array(o, "values"); }));
}

PyObject* arrow_values_body(const Arguments& args) { return values_of(args.get(0, import_arrow)); }

// kind chooses the converter. name is passed as the column name to each converter except
// downcast_array_i64, which is called with the array alone.
PyObject* arrow_downcast_body(const Arguments& args) {
    const ImportedArray array = args.get(0, import_arrow);
    const std::string kind = args.get(1, to_string);
    const std::string name = args.get(2, to_string);
    const char* n = name.c_str();
    if (kind == "f64") return primitive_list(downcast_non_null_array_f64(array, n));
    if (kind == "i32") return primitive_list(downcast_non_null_array_i32(array, n));
    if (kind == "i64") return primitive_list(downcast_non_null_array_i64(array, n));
    if (kind == "u8") return primitive_list(downcast_non_null_array_u8(array, n));
    if (kind == "u16") return primitive_list(downcast_non_null_array_u16(array, n));
    if (kind == "u32") return primitive_list(downcast_non_null_array_u32(array, n));
    if (kind == "u64") return primitive_list(downcast_non_null_array_u64(array, n));
    if (kind == "timestamp_us") return primitive_list(downcast_non_null_array_timestamp_us(array, n).ticks);
    if (kind == "f64_nullable") return primitive_list(downcast_array_f64(array, n));
    if (kind == "i64_nullable") return primitive_list(downcast_array_i64(array));
    if (kind == "u32_nullable") return primitive_list(downcast_array_u32(array, n));
    if (kind == "u64_nullable") return primitive_list(downcast_array_u64(array, n));
    // Booleans are expanded to one byte per slot by bool_values_to_bytes, and each byte is listed
    // as True when nonzero.
    if (kind == "bool") {
        const BooleanArray b = downcast_non_null_array_bool(array, n);
        const std::vector<std::uint8_t> bytes = bool_values_to_bytes(b);
        return view_to_list(b, b.validity, [&](std::size_t i) { return from_bool(bytes[i] != 0); });
    }
    // A kind matching none of the above raises ValueError naming it.
    raise_value_error(fmt::format("unknown converter {}", kind));
}

// copy chooses between the owned vector from index_array_to_vec and the view from
// index_array_as_slice. Both come back as the same kind of u64 list, so the tests can check that
// the two paths agree.
PyObject* arrow_index_body(const Arguments& args) {
    const ImportedArray array = args.get(0, import_arrow);
    const bool copy = args.get(1, to_bool);
    if (copy) return u64_list(index_array_to_vec(array));
    return u64_list(index_array_as_slice(array));
}

// The int64 column is converted to seconds and returned as a result array through
// float64_values_to_py_array, not as a list.
PyObject* arrow_ms_to_seconds_body(const Arguments& args) {
    const Int64Array millis = downcast_array_i64(args.get(0, import_arrow));
    return float64_values_to_py_array(timestamps_ms_to_seconds(millis.values));
}

// An empty mask (falsy) maps to None. Otherwise size() entries starting at data() are copied into
// a new bytes object.
PyObject* mask_bytes(const RowValidityMask& mask) {
    if (!mask) Py_RETURN_NONE;
    return checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(mask->data()),
                                             static_cast<Py_ssize_t>(mask->size())));
}

// Latitudes and longitudes are required. The third array is used only when argument 2 is present,
// which selects the two- or three-array form of valid_row_mask.
PyObject* arrow_row_mask_body(const Arguments& args) {
    const Float64Array lat = downcast_array_f64(args.get(0, import_arrow), "latitudes");
    const Float64Array lng = downcast_array_f64(args.get(1, import_arrow), "longitudes");
    if (args.optional(2) == nullptr) return mask_bytes(valid_row_mask(lat, lng));
    const Float64Array third = downcast_array_f64(args.get(2, import_arrow), "values");
    return mask_bytes(valid_row_mask(lat, lng, &third));
}

// Timestamps come first. Latitudes and then longitudes are optional, and longitudes are read only
// when latitudes were given, so the braced list holds zero, one or two column pointers. Those
// pointers refer to locals that stay alive through the call.
PyObject* arrow_row_mask_with_timestamps_body(const Arguments& args) {
    const Int64Array ts = downcast_array_i64(args.get(0, import_arrow));
    if (args.optional(1) == nullptr) return mask_bytes(valid_row_mask_with_timestamps({}, ts));
    const Float64Array lat = downcast_array_f64(args.get(1, import_arrow), "latitudes");
    if (args.optional(2) == nullptr) return mask_bytes(valid_row_mask_with_timestamps({&lat}, ts));
    const Float64Array lng = downcast_array_f64(args.get(2, import_arrow), "longitudes");
    return mask_bytes(valid_row_mask_with_timestamps({&lat, &lng}, ts));
}

// Reads the ranges argument and returns one (start, end) tuple per range. K converts each bound as
// unsigned long long.
PyObject* u64_ranges_body(const Arguments& args) {
    const auto ranges = args.get(0, to_ranges<RangePair>);
    Ref list = Ref::steal(new_list(static_cast<Py_ssize_t>(ranges.size())));
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i),
                        checked(Py_BuildValue("(KK)", ranges[i].start, ranges[i].end)));
    }
    return list.release();
}

// PySequence_Fast accepts any sequence and yields a list or tuple. Each converted value is cast to
// T, so to_bool results become 0 or 1 when T is uint8_t.
template <class T, class Convert>
std::vector<T> list_values(PyObject* obj, Convert convert) {
    std::vector<T> out;
    Ref seq = Ref::steal(checked(PySequence_Fast(obj, "expected a sequence")));
    // The size is read again on every pass, so a list that a conversion shrinks ends the loop
    // instead of being indexed past its end.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq.get()); ++i) {
        // Held: converting it may run Python code that takes it out of the list.
        const Ref item = Ref::borrow(PySequence_Fast_GET_ITEM(seq.get(), i));
        out.push_back(static_cast<T>(convert(item.get())));
    }
    return out;
}

// kind chooses the wrapper and the element type its list is converted to. "u16" goes through the
// generic values_to_arrow. The two *_null kinds take the same inputs as "f64" and "u64" but call
// their own wrappers.
ResultArray result_of(const std::string& kind, PyObject* values) {
    if (kind == "f64") return float64_values_to_arrow(list_values<double>(values, to_f64));
    if (kind == "i64") return int64_values_to_arrow(list_values<std::int64_t>(values, to_i64));
    if (kind == "u32") return uint32_values_to_arrow(list_values<std::uint32_t>(values, to_u32));
    if (kind == "u64") return uint64_values_to_arrow(list_values<std::uint64_t>(values, to_u64));
    if (kind == "u16") return values_to_arrow(list_values<std::uint16_t>(values, to_u16));
    if (kind == "bool") return bool_values_to_arrow(list_values<std::uint8_t>(values, to_bool));
    if (kind == "f64_nonfinite_null") return float64_values_to_arrow_nonfinite_null(list_values<double>(values, to_f64));
    if (kind == "u64_max_null") return uint64_values_to_arrow_max_null(list_values<std::uint64_t>(values, to_u64));
    // An unknown kind raises ValueError naming it.
    raise_value_error(fmt::format("unknown wrapper {}", kind));
}

// The chosen wrapper's result array is handed to Python through to_python.
PyObject* arrow_result_body(const Arguments& args) {
    const std::string kind = args.get(0, to_string);
    return result_of(kind, args[1]).to_python();
}

// Each list is converted by list_values before arrow_pair_to_tuple combines the two result arrays
// into one tuple.
PyObject* arrow_result_pair_body(const Arguments& args) {
    return arrow_pair_to_tuple(float64_values_to_arrow(list_values<double>(args[0], to_f64)),
                               uint64_values_to_arrow(list_values<std::uint64_t>(args[1], to_u64)));
}

// Same as the pair hook, with a third list of booleans stored one byte per value.
PyObject* arrow_result_triple_body(const Arguments& args) {
    return arrow_triple_to_tuple(float64_values_to_arrow(list_values<double>(args[0], to_f64)),
                                 uint64_values_to_arrow(list_values<std::uint64_t>(args[1], to_u64)),
                                 bool_values_to_arrow(list_values<std::uint8_t>(args[2], to_bool)));
}

// Returns the stream field's type display and one entry per imported chunk, in stream order.
PyObject* arrow_stream_body(const Arguments& args) {
    const ImportedStream stream = args.get(0, import_arrow_stream);
    // Chunks of nested types show their length only.
    const bool readable = stream.field.type->children.empty();
    Ref chunks = Ref::steal(new_list(0));
    for (const ImportedArray& chunk : stream.chunks) {
        // Nested chunks contribute their length as an int instead of a list of values.
        Ref values = Ref::steal(readable ? values_of(chunk) : from_u64(chunk.length()));
        // PyList_Append returns -1 with the Python error set, and that error is raised as a C++
        // exception here.
        if (PyList_Append(chunks.get(), values.get()) < 0) throw_error_already_set();
    }
    // O takes its own reference to chunks, so the Ref can still drop its own on return.
    return checked(Py_BuildValue("(sO)", display(*stream.field.type).c_str(), chunks.get()));
}

// Sums a float64 column on the pool with the interpreter lock released while
// the caller's only reference to the view lives in the task: the producer's
// memory must stay alive for the whole computation.
PyObject* arrow_sum_without_lock_body(const Arguments& args) {
    // The view is moved into the task so that the task holds the only reference.
    Float64Array column = downcast_array_f64(args.get(0, import_arrow), "values");
    const double total = compute_without_lock([view = std::move(column)] {
        double sum = 0;
        // Null slots are skipped, so an empty or all-null column sums to 0.0.
        for (std::size_t i = 0; i < view.size(); ++i) {
            if (view.validity.is_valid(i)) sum += view.values[i];
        }
        return sum;
    });
    return from_f64(total);
}

// Release callbacks for arrays that tests assemble by hand (their memory is
// kept by the test): they only mark the struct released, without running
// Python code, so a consumer may call them in any state.
void mark_schema_released(ArrowSchema* schema) { schema->release = nullptr; }
void mark_array_released(ArrowArray* array) { array->release = nullptr; }

// Returns the two callback addresses as unsigned integers, the schema callback first and the array
// callback second.
PyObject* raw_release_callbacks_body(const Arguments&) {
    return checked(Py_BuildValue("(KK)", reinterpret_cast<unsigned long long>(&mark_schema_released),
                                 reinterpret_cast<unsigned long long>(&mark_array_released)));
}

}  // namespace

// Each registration gives the Python name, the text signature, the docstring and the body that
// receives the parsed Arguments.
KORVANE_FUNCTION(raw_release_callbacks, "raw_release_callbacks", "()",
                 "Addresses of release callbacks (schema, array) that only mark a struct released.",
                 raw_release_callbacks_body);
KORVANE_FUNCTION(arrow_import, "arrow_import", "(values)",
                 "(type display, length, null count, field name, nullable) of an imported array.", arrow_import_body);
KORVANE_FUNCTION(arrow_extract, "arrow_extract", "(values)", "As arrow_import, through extract_arrow_array.",
                 arrow_extract_body);
KORVANE_FUNCTION(arrow_values, "arrow_values", "(values)", "Every slot read through the typed views.",
                 arrow_values_body);
KORVANE_FUNCTION(arrow_downcast, "arrow_downcast", "(values, kind, name)",
                 "The slots of the array through one downcast converter.", arrow_downcast_body);
KORVANE_FUNCTION(arrow_index, "arrow_index", "(values, copy)",
                 "index_array_to_vec (copy) or index_array_as_slice as a list.", arrow_index_body);
KORVANE_FUNCTION(arrow_ms_to_seconds, "arrow_ms_to_seconds", "(values)",
                 "timestamps_ms_to_seconds of an int64 array, as a result array.", arrow_ms_to_seconds_body);
// third=None matches the args.optional(2) check in the body.
KORVANE_FUNCTION(arrow_row_mask, "arrow_row_mask", "(latitudes, longitudes, third=None)",
                 "valid_row_mask as bytes, or None when absent.", arrow_row_mask_body);
// The defaults follow the nested optional checks in the body, so longitudes are ignored unless
// latitudes are given.
KORVANE_FUNCTION(arrow_row_mask_with_timestamps, "arrow_row_mask_with_timestamps",
                 "(timestamps, latitudes=None, longitudes=None)",
                 "valid_row_mask_with_timestamps as bytes, or None when absent.", arrow_row_mask_with_timestamps_body);
KORVANE_FUNCTION(u64_ranges, "u64_ranges", "(ranges)", "A ranges argument read back as a list of pairs.",
                 u64_ranges_body);
KORVANE_FUNCTION(arrow_result, "arrow_result", "(kind, values)", "One result wrapper applied to a list.",
                 arrow_result_body);
KORVANE_FUNCTION(arrow_result_pair, "arrow_result_pair", "(floats, uints)", "arrow_pair_to_tuple.",
                 arrow_result_pair_body);
KORVANE_FUNCTION(arrow_result_triple, "arrow_result_triple", "(floats, uints, bools)", "arrow_triple_to_tuple.",
                 arrow_result_triple_body);
KORVANE_FUNCTION(arrow_stream, "arrow_stream", "(values)",
                 "(field type display, values of each chunk, or its length for nested types).",
                 arrow_stream_body);
KORVANE_FUNCTION(arrow_sum_without_lock, "arrow_sum_without_lock", "(values)",
                 "Sum of the valid values of a float64 array, computed with the lock released.",
                 arrow_sum_without_lock_body);

}  // namespace korvane::py
