#include "frame/convert.hpp"

#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "frame/errors.hpp"

namespace korvane::py {

namespace {

template <class T>
T narrow_integer(PyObject* obj) {
    const std::int64_t wide = to_i64(obj);
    if (wide < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        wide > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
        throw Error(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<T>(wide);
}

}  // namespace

double to_f64(PyObject* obj) {
    if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) throw_error_already_set();
    return v;
}

// An exact int is its own index: no new reference is taken for it.
std::uint64_t to_u64(PyObject* obj) {
    Ref index = PyLong_CheckExact(obj) ? Ref() : Ref::steal(checked(PyNumber_Index(obj)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(index ? index.get() : obj);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error_already_set();
    return v;
}

std::int64_t to_i64(PyObject* obj) {
    Ref index = PyLong_CheckExact(obj) ? Ref() : Ref::steal(checked(PyNumber_Index(obj)));
    const long long v = PyLong_AsLongLong(index ? index.get() : obj);
    if (v == -1 && PyErr_Occurred()) throw_error_already_set();
    return v;
}

// Beyond the signed 64-bit range the interpreter's own OverflowError stands;
// within it, anything outside 0..2^32-1 is "out of range".
std::uint32_t to_u32(PyObject* obj) { return narrow_integer<std::uint32_t>(obj); }

std::uint16_t to_u16(PyObject* obj) { return narrow_integer<std::uint16_t>(obj); }

std::uint8_t to_u8(PyObject* obj) { return narrow_integer<std::uint8_t>(obj); }

std::int32_t to_i32(PyObject* obj) { return narrow_integer<std::int32_t>(obj); }

bool to_bool(PyObject* obj) {
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    // NumPy's bool scalar is not a Python bool, but it is what a column of
    // flags yields item by item.
    if (std::strcmp(Py_TYPE(obj)->tp_name, "numpy.bool") == 0) {
        const int truth = PyObject_IsTrue(obj);
        if (truth < 0) throw_error_already_set();
        return truth != 0;
    }
    raise_type_mismatch(obj, "bool");
}

std::size_t check_sequence(PyObject* obj) {
    if (PyUnicode_Check(obj)) raise_type_error("Can't extract `str` to `Vec`");
    if (!PySequence_Check(obj)) raise_type_mismatch(obj, "Sequence");
    // Only a capacity: an object that indexes without a length is read all the same.
    const Py_ssize_t length = PyObject_LengthHint(obj, 0);
    if (length < 0) throw_error_already_set();
    return static_cast<std::size_t>(length);
}

char native_element_code(std::string_view format) {
    if (!format.empty() && (format[0] == '@' || format[0] == '=' || format[0] == '<')) format.remove_prefix(1);
    return format.size() == 1 ? format[0] : '\0';
}

namespace {

// Copies a one-dimensional buffer whose element code is one of `codes` and
// whose items are T-sized; false (and `out` untouched) for any other object,
// including a buffer that is no sequence, which to_vector refuses.
template <class T>
bool copy_buffer_of(PyObject* obj, std::string_view codes, std::vector<T>& out) {
    if (!PySequence_Check(obj) || !PyObject_CheckBuffer(obj)) return false;
    BufferView taken;
    Py_buffer& view = taken.view;
    if (PyObject_GetBuffer(obj, &view, PyBUF_RECORDS_RO) < 0) {
        // Not readable this way: the item-by-item path decides.
        PyErr_Clear();
        return false;
    }
    const char code = native_element_code(view.format != nullptr ? view.format : "B");
    if (view.ndim != 1 || view.itemsize != static_cast<Py_ssize_t>(sizeof(T)) || code == '\0' ||
        codes.find(code) == std::string_view::npos) {
        return false;
    }
    const auto n = static_cast<std::size_t>(view.shape[0]);
    const Py_ssize_t stride = view.strides[0];
    out.resize(n);
    const auto* first = static_cast<const char*>(view.buf);
    if (stride == static_cast<Py_ssize_t>(sizeof(T))) {
        if (n > 0) std::memcpy(out.data(), first, n * sizeof(T));
    } else {
        for (std::size_t i = 0; i < n; ++i) std::memcpy(&out[i], first + static_cast<Py_ssize_t>(i) * stride, sizeof(T));
    }
    return true;
}

// The values to_f64, to_u64 / to_i64 and to_bool give for items they convert
// without running Python code, and without setting an error: inside an except
// block setting one allocates the exception, the collector may then run
// finalizers that change or free the list, and the caller reads the list's
// item array next. An item they decline (a value out of range among them) is
// left to the conversion, which raises or reads it with the item held.
// PyFloat_AS_DOUBLE reads any float instance (numpy.float64 among them); an
// exact int within 64 bits becomes the double nearest its value, as int's own
// __float__ rounds it; PyLong_AsLongLongAndOverflow takes any int instance
// (bool, IntEnum) as it stands. None of them calls an override. Items other
// than exact floats are read out of line: inlined, their tests slow the loop
// over exact floats.
[[gnu::noinline]] bool read_other_float(PyObject* item, double& value) {
    if (PyFloat_Check(item)) {
        value = PyFloat_AS_DOUBLE(item);
        return true;
    }
    if (!PyLong_CheckExact(item)) return false;
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0) return false;
    value = static_cast<double>(whole);
    return true;
}

bool read_float(PyObject* item, double& value) {
    if (!PyFloat_CheckExact(item)) [[unlikely]] return read_other_float(item, value);
    value = PyFloat_AS_DOUBLE(item);
    return true;
}

// Unsigned values from 2^63 on are left to the conversion, like those past
// 64 bits: the interpreter's reader tells the two apart only by setting an
// error for the latter.
template <class T>
bool read_int(PyObject* item, T& value) {
    if (!PyLong_Check(item)) return false;
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0 || (std::is_unsigned_v<T> && whole < 0)) return false;
    value = static_cast<T>(whole);
    return true;
}

bool read_bool(PyObject* item, std::uint8_t& value) {
    if (item != Py_True && item != Py_False) return false;
    value = item == Py_True;
    return true;
}

std::uint8_t to_bool_byte(PyObject* item) { return to_bool(item); }

}  // namespace

std::vector<double> to_f64_vector(PyObject* obj) {
    std::vector<double> out;
    if (copy_buffer_of(obj, "d", out)) return out;
    return to_vector(obj, to_f64, read_float);
}

std::vector<std::uint64_t> to_u64_vector(PyObject* obj) {
    std::vector<std::uint64_t> out;
    // Unsigned codes of 8-byte items: unsigned long, unsigned long long, size_t.
    if (copy_buffer_of(obj, "LQN", out)) return out;
    return to_vector(obj, to_u64, read_int<std::uint64_t>);
}

std::vector<std::int64_t> to_i64_vector(PyObject* obj) { return to_vector(obj, to_i64, read_int<std::int64_t>); }

std::vector<std::uint8_t> to_bool_vector(PyObject* obj) { return to_vector(obj, to_bool_byte, read_bool); }

namespace {

// The message of a tuple of the wrong length, or empty when the length fits;
// another object than a tuple raises TypeError.
std::string tuple_length_mismatch(PyObject* obj, std::size_t length) {
    if (!PyTuple_Check(obj)) raise_type_mismatch(obj, "tuple");
    const auto got = static_cast<std::size_t>(PyTuple_GET_SIZE(obj));
    if (got == length) return {};
    return fmt::format("expected tuple of length {}, but got tuple of length {}", length, got);
}

}  // namespace

void check_tuple(PyObject* obj, std::size_t length) {
    if (auto message = tuple_length_mismatch(obj, length); !message.empty()) raise_value_error(message);
}

void check_range_tuple(PyObject* obj) {
    if (auto message = tuple_length_mismatch(obj, 2); !message.empty()) raise_type_error(message);
}

std::string to_string(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_type_mismatch(obj, "str");
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &len);
    if (text == nullptr) throw_error_already_set();
    return std::string(text, static_cast<std::size_t>(len));
}

PyObject* from_f64(double v) { return checked(PyFloat_FromDouble(v)); }
PyObject* from_u64(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
PyObject* from_i64(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
PyObject* from_bool(bool v) { return Py_NewRef(v ? Py_True : Py_False); }

namespace {

template <class T>
PyObject* list_from(std::span<const T> values, PyObject* (*item)(T)) {
    Ref list = Ref::steal(checked(PyList_New(static_cast<Py_ssize_t>(values.size()))));
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item(values[i]));
    }
    return list.release();
}

}  // namespace

PyObject* f64_list(std::span<const double> values) { return list_from(values, from_f64); }
PyObject* u64_list(std::span<const std::uint64_t> values) { return list_from(values, from_u64); }
PyObject* i64_list(std::span<const std::int64_t> values) { return list_from(values, from_i64); }
PyObject* u32_list(std::span<const std::uint32_t> values) {
    return list_from<std::uint32_t>(values, [](std::uint32_t v) { return from_u64(v); });
}
PyObject* bool_list(std::span<const std::uint8_t> values) {
    return list_from<std::uint8_t>(values, [](std::uint8_t v) { return from_bool(v != 0); });
}

PyObject* tuple_of(std::span<const Ref> items) {
    Ref tuple = Ref::steal(checked(PyTuple_New(static_cast<Py_ssize_t>(items.size()))));
    Py_ssize_t i = 0;
    for (const Ref& item : items) PyTuple_SET_ITEM(tuple.get(), i++, Py_NewRef(item.get()));
    return tuple.release();
}

PyObject* tuple_of(std::initializer_list<Ref> items) { return tuple_of(std::span<const Ref>(items.begin(), items.size())); }

}  // namespace korvane::py
