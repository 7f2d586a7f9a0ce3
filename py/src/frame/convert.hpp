// Conversions of Python scalars, each failing the way the interpreter does.
// They are meant for Arguments::get, which adds the argument's name to a
// TypeError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/arguments.hpp"
#include "frame/errors.hpp"
#include "frame/python.hpp"

namespace korvane::py {

// An exact float directly, anything else through the interpreter's float
// conversion (so ints are accepted).
double to_f64(PyObject* obj);

// Parameters 0 .. N - 1 as floats, converted one after the other, so that the
// first argument that fails is the one named.
template <std::size_t N>
std::array<double, N> float_arguments(const Arguments& args) {
    std::array<double, N> out;
    for (std::size_t i = 0; i < N; ++i) out[i] = args.get(i, to_f64);
    return out;
}

// Integer index conversion; out-of-range values raise OverflowError.
std::uint64_t to_u64(PyObject* obj);
std::int64_t to_i64(PyObject* obj);
// 16- and 32-bit targets: OverflowError "out of range integral type conversion attempted".
std::uint32_t to_u32(PyObject* obj);
std::uint16_t to_u16(PyObject* obj);
std::int32_t to_i32(PyObject* obj);
std::uint8_t to_u8(PyObject* obj);

// Exactly a bool: True, False or NumPy's bool scalar.
bool to_bool(PyObject* obj);

// A str, as UTF-8.
std::string to_string(PyObject* obj);

// Sequence arguments. A str is refused (it would be read as characters), and so
// is every object that fails the interpreter's sequence check (a dict, a set, an
// iterator, an int); a list, a tuple, a NumPy array or an array.array pass. The
// items are read by iteration; the length only sizes the result. Returns the
// length to reserve.
std::size_t check_sequence(PyObject* obj);

template <class F>
auto to_vector(PyObject* obj, F&& convert_item) {
    std::vector<std::decay_t<std::invoke_result_t<F&, PyObject*>>> out;
    out.reserve(check_sequence(obj));
    Ref items = Ref::steal(checked(PyObject_GetIter(obj)));
    while (Ref item = Ref::steal(PyIter_Next(items.get()))) out.push_back(convert_item(item.get()));
    if (PyErr_Occurred()) throw_error_already_set();
    return out;
}

// The same, with the items of an exact list or tuple that read_in_place(item,
// value) takes (their value read without running Python code or setting an
// error, the value convert_item gives) copied without a reference of their
// own: nothing between reading the item array and using it may run Python
// code, which could change or free the list. The others are
// converted one by one, each held meanwhile. Items are taken by position as
// the list's own iterator does, the length read again after each converted
// item (its conversion may run Python code that changes the list), so the
// values, errors and calls Python sees are those of to_vector. The sequence
// itself is the caller's, kept alive by it.
template <class F, class Read>
auto to_vector(PyObject* obj, F&& convert_item, Read&& read_in_place) {
    if (!PyList_CheckExact(obj) && !PyTuple_CheckExact(obj)) return to_vector(obj, convert_item);
    std::vector<std::decay_t<std::invoke_result_t<F&, PyObject*>>> out;
    std::size_t i = 0;
    for (;;) {
        const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(obj));
        if (out.size() < n) out.resize(n);
        PyObject* const* items = PySequence_Fast_ITEMS(obj);
        auto* values = out.data();
        while (i < n && read_in_place(items[i], values[i])) ++i;
        if (i >= n) break;
        const Ref item = Ref::borrow(items[i]);
        out[i++] = convert_item(item.get());
    }
    out.resize(i);
    return out;
}

// Sequences of float64 or uint64 values: a one-dimensional buffer of exactly
// that element type in native byte order (a NumPy array, strided or not, an
// array.array, a memoryview) is copied as it stands; any other sequence is read
// item by item through to_f64 / to_u64 (an exact list or tuple with its plain
// numbers in place, as above), which gives the same values.
std::vector<double> to_f64_vector(PyObject* obj);
std::vector<std::uint64_t> to_u64_vector(PyObject* obj);
// Sequences read item by item through to_i64 / to_bool (a byte 1 or 0 each).
std::vector<std::int64_t> to_i64_vector(PyObject* obj);
std::vector<std::uint8_t> to_bool_vector(PyObject* obj);

// The element code of a buffer format ('d', 'Q', ...) when the format names one
// element in native byte order, else '\0'.
char native_element_code(std::string_view format);

// A tuple of exactly `length` items: another object raises TypeError, another
// length ValueError "expected tuple of length {}, but got tuple of length {}".
void check_tuple(PyObject* obj, std::size_t length);
// The same for an item of a `ranges` argument, where another length is a
// TypeError with that message (so the argument's name is prefixed).
void check_range_tuple(PyObject* obj);

// A 2-tuple, both items converted by convert_item.
template <class F>
auto to_pair(PyObject* obj, F&& convert_item) {
    check_tuple(obj, 2);
    using T = std::decay_t<std::invoke_result_t<F&, PyObject*>>;
    T first = convert_item(PyTuple_GET_ITEM(obj, 0));
    T second = convert_item(PyTuple_GET_ITEM(obj, 1));
    return std::pair<T, T>(std::move(first), std::move(second));
}

// A sequence of (start, end) 2-tuples of unsigned integers read into {start,
// end} records (RowRange and the like), in sequence order.
template <class Range>
std::vector<Range> to_ranges(PyObject* obj) {
    return to_vector(obj, [](PyObject* item) {
        check_range_tuple(item);
        return Range{to_u64(PyTuple_GET_ITEM(item, 0)), to_u64(PyTuple_GET_ITEM(item, 1))};
    });
}

PyObject* from_f64(double v);
PyObject* from_u64(std::uint64_t v);
PyObject* from_i64(std::int64_t v);
PyObject* from_bool(bool v);
// A new list of Python floats.
PyObject* f64_list(std::span<const double> values);
// A new list of Python ints.
PyObject* u64_list(std::span<const std::uint64_t> values);
PyObject* i64_list(std::span<const std::int64_t> values);
PyObject* u32_list(std::span<const std::uint32_t> values);
// A new list of True/False, one per byte (non-zero = True).
PyObject* bool_list(std::span<const std::uint8_t> values);

// A new tuple of the given objects, in order (each Ref keeps its own reference).
PyObject* tuple_of(std::initializer_list<Ref> items);
PyObject* tuple_of(std::span<const Ref> items);

}  // namespace korvane::py
