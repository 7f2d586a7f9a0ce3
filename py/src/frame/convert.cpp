#include "frame/convert.hpp"

#include <limits>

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

std::uint64_t to_u64(PyObject* obj) {
    Ref index = Ref::steal(checked(PyNumber_Index(obj)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_error_already_set();
    return v;
}

std::int64_t to_i64(PyObject* obj) {
    Ref index = Ref::steal(checked(PyNumber_Index(obj)));
    const long long v = PyLong_AsLongLong(index.get());
    if (v == -1 && PyErr_Occurred()) throw_error_already_set();
    return v;
}

std::uint32_t to_u32(PyObject* obj) {
    Ref index = Ref::steal(checked(PyNumber_Index(obj)));
    const unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError)) throw_error_already_set();
        PyErr_Clear();
        throw Error(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    if (v > std::numeric_limits<std::uint32_t>::max()) {
        throw Error(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint32_t>(v);
}

std::uint16_t to_u16(PyObject* obj) {
    const std::uint32_t v = to_u32(obj);
    if (v > std::numeric_limits<std::uint16_t>::max()) {
        throw Error(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint16_t>(v);
}

std::uint8_t to_u8(PyObject* obj) {
    const std::uint32_t v = to_u32(obj);
    if (v > std::numeric_limits<std::uint8_t>::max()) {
        throw Error(PyExc_OverflowError, "out of range integral type conversion attempted");
    }
    return static_cast<std::uint8_t>(v);
}

std::int32_t to_i32(PyObject* obj) { return narrow_integer<std::int32_t>(obj); }

bool to_bool(PyObject* obj) {
    if (obj == Py_True) return true;
    if (obj == Py_False) return false;
    raise_type_mismatch(obj, "bool");
}

std::string to_string(PyObject* obj) {
    if (!PyUnicode_Check(obj)) raise_type_mismatch(obj, "str");
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(obj, &len);
    if (text == nullptr) throw_error_already_set();
    return std::string(text, static_cast<std::size_t>(len));
}

namespace {

// collections.abc.Sequence, imported once on first use.
PyObject* sequence_abc() {
    static PyObject* type = [] {
        Ref module = Ref::steal(checked(PyImport_ImportModule("collections.abc")));
        return checked(PyObject_GetAttrString(module.get(), "Sequence"));
    }();
    return type;
}

}  // namespace

void for_each_sequence_item(PyObject* obj, const char* str_refusal, const std::function<void(PyObject*)>& take) {
    if (PyUnicode_Check(obj)) raise_type_error(str_refusal);
    if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
        const int is_sequence = PyObject_IsInstance(obj, sequence_abc());
        if (is_sequence < 0) throw_error_already_set();
        if (!is_sequence) raise_type_mismatch(obj, "Sequence");
    }
    const Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) throw_error_already_set();
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref item = Ref::steal(checked(PySequence_GetItem(obj, i)));
        take(item.get());
    }
}

std::pair<PyObject*, PyObject*> tuple_pair_items(PyObject* item) {
    if (!PyTuple_Check(item)) raise_type_mismatch(item, "PyTuple");
    const Py_ssize_t size = PyTuple_GET_SIZE(item);
    if (size != 2) {
        throw Error(PyExc_ValueError, fmt::format("expected tuple of length 2, but got tuple of length {}", size));
    }
    return {PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1)};
}

void for_each_u64_pair(PyObject* obj, const std::function<void(std::uint64_t, std::uint64_t)>& take) {
    for_each_sequence_item(obj, "Can't extract `str` to a sequence of (start, end) tuples", [&](PyObject* item) {
        const auto [first, second] = tuple_pair_items(item);
        const std::uint64_t start = to_u64(first);
        const std::uint64_t end = to_u64(second);
        take(start, end);
    });
}

PyObject* from_f64(double v) { return checked(PyFloat_FromDouble(v)); }
PyObject* from_u64(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
PyObject* from_i64(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
PyObject* from_bool(bool v) { return Py_NewRef(v ? Py_True : Py_False); }

}  // namespace korvane::py
