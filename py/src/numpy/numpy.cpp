/*
 * Converts between one-dimensional NumPy arrays and C++ values for the extension's functions, and
 * every entry point first runs ensure_api. An argument passes checked_array for its dimension and
 * dtype. take then copies a readable buffer into a snapshot, while take_in_place keeps a reference
 * to the array and points straight at its buffer. Results move a vector onto the heap under a
 * capsule that becomes the new array's base, so the memory lives exactly as long as the array.
 */
#include "numpy/numpy.hpp"

// Names the NumPy API table that this file defines, so it is shared under one symbol rather than
// kept as a file-local static.
#define PY_ARRAY_UNIQUE_SYMBOL korvane_ARRAY_API
#include <numpy/arrayobject.h>

#include <type_traits>

#include <fmt/format.h>

#include "frame/errors.hpp"

namespace korvane::py::numpy {

namespace {

// If the import fails, the flag stays false and the Python error is thrown, so the next call tries
// the import again.
void ensure_api() {
    // Imported once, on the first call that needs NumPy, with the interpreter lock held.
    static bool imported = false;
    if (!imported) {
        if (PyArray_ImportNumPyAPI() < 0) throw_error_already_set();
        imported = true;
    }
}

// Maps T to its NumPy type number at compile time; only the listed types have one, and they match
// the instantiations at the end of this file.
template <class T>
constexpr int type_number() {
    if constexpr (std::is_same_v<T, double>) return NPY_FLOAT64;
    else if constexpr (std::is_same_v<T, float>) return NPY_FLOAT32;
    else if constexpr (std::is_same_v<T, std::int64_t>) return NPY_INT64;
    else if constexpr (std::is_same_v<T, std::int32_t>) return NPY_INT32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return NPY_UINT64;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return NPY_UINT32;
    else if constexpr (std::is_same_v<T, std::uint16_t>) return NPY_UINT16;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return NPY_UINT8;
    else if constexpr (std::is_same_v<T, bool>) return NPY_BOOL;
}

// Text for an error message only: str(dtype), or "?" when str or UTF-8 conversion fails, clearing
// that error so it cannot displace the TypeError about to be raised.
std::string dtype_name(PyArray_Descr* descr) {
    Ref text = Ref::steal(PyObject_Str(reinterpret_cast<PyObject*>(descr)));
    const char* s = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
    if (s == nullptr) {
        PyErr_Clear();
        return "?";
    }
    return s;
}

// For one dimension C and F contiguity coincide; the buffer must also be aligned for T and
// non-null.
bool readable_in_place(PyArrayObject* arr) {
    return (PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr)) && PyArray_ISALIGNED(arr) &&
           PyArray_DATA(arr) != nullptr;
}

}  // namespace

// Validates and sets size_ only, leaving data_ null for take or take_in_place to fill. The dtype
// test is equivalence with the descriptor built from T, so an int32 array given for std::int64_t
// is refused, never converted.
template <class T>
Array<T> Array<T>::checked_array(PyObject* obj) {
    ensure_api();
    if (!PyArray_Check(obj)) raise_type_mismatch(obj, "ndarray");
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    if (PyArray_NDIM(arr) != 1) {
        raise_type_error(fmt::format("expected a 1-dimensional array, got {} dimensions", PyArray_NDIM(arr)));
    }
    Ref wanted_ref = Ref::steal(reinterpret_cast<PyObject*>(PyArray_DescrFromType(type_number<T>())));
    auto* wanted = reinterpret_cast<PyArray_Descr*>(wanted_ref.get());
    if (!PyArray_EquivTypes(PyArray_DESCR(arr), wanted)) {
        raise_type_error(fmt::format("expected an array of dtype {}, got {}", dtype_name(wanted),
                                     dtype_name(PyArray_DESCR(arr))));
    }
    Array<T> out;
    out.size_ = static_cast<std::size_t>(PyArray_DIM(arr, 0));
    return out;
}

template <class T>
Array<T> Array<T>::take(PyObject* obj) {
    Array<T> out = checked_array(obj);
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // An empty or unreadable array returns with data_ null: empty reads as no elements, while
    // unreadable raises later in values(), not here.
    if (out.size_ == 0 || !readable_in_place(arr)) return out;
    if constexpr (std::is_same_v<T, bool>) {
        out.copy_ = snapshot_of_flags(static_cast<const std::uint8_t*>(PyArray_DATA(arr)), out.size_);
    } else {
        out.copy_ = snapshot_of(static_cast<const T*>(PyArray_DATA(arr)), out.size_);
    }
    // From here on data_ points into the copy, not the NumPy buffer.
    out.data_ = out.copy_.values().data();
    return out;
}

template <class T>
Array<T> Array<T>::take_in_place(PyObject* obj)
    requires(!std::is_same_v<T, bool>)
{
    Array<T> out = checked_array(obj);
    auto* arr = reinterpret_cast<PyArrayObject*>(obj);
    // The reference is held even for an empty or unreadable array, for the Array's whole life.
    out.in_place_ = Ref::borrow(obj);
    if (out.size_ > 0 && readable_in_place(arr)) out.data_ = static_cast<const T*>(PyArray_DATA(arr));
    return out;
}

template <class T>
std::span<const T> Array<T>::values() const {
    if (size_ == 0) return {};
    if (data_ == nullptr) raise_type_error("The given array is not contiguous or is misaligned.");
    return {data_, size_};
}

template <class Vector>
PyObject* adopt_vector(Vector&& values, int type) {
    ensure_api();
    npy_intp length = static_cast<npy_intp>(values.size());
    // An empty vector gets a fresh zero-length array with no capsule.
    if (values.empty()) return checked(PyArray_SimpleNew(1, &length, type));
    auto* owned = new Vector(std::move(values));
    // The capsule owns the vector; the array keeps the capsule as its base.
    Ref capsule = Ref::steal(PyCapsule_New(owned->data(), "korvane.vector", [](PyObject* c) {
        delete static_cast<Vector*>(PyCapsule_GetContext(c));
    }));
    // No capsule owns the vector yet, so it is deleted here.
    if (!capsule || PyCapsule_SetContext(capsule.get(), owned) < 0) {
        delete owned;
        throw_error_already_set();
    }
    Ref array = Ref::steal(checked(PyArray_SimpleNewFromData(1, &length, type, owned->data())));
    // PyArray_SetBaseObject steals the capsule reference even when it fails.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array.get()), capsule.release()) < 0) {
        throw_error_already_set();
    }
    return array.release();
}

template <class T>
PyObject* array_from_vector(std::vector<T>&& values) {
    return adopt_vector(std::move(values), type_number<T>());
}

PyObject* array_from_vector(UninitVector<double>&& values) {
    return adopt_vector(std::move(values), NPY_FLOAT64);
}

PyObject* array_from_vector(UninitVector<std::int64_t>&& values) {
    return adopt_vector(std::move(values), NPY_INT64);
}

PyObject* array_from_vector(UninitVector<std::uint64_t>&& values) {
    return adopt_vector(std::move(values), NPY_UINT64);
}

PyObject* bool_array_from_bytes(std::vector<std::uint8_t>&& values) {
    return adopt_vector(std::move(values), NPY_BOOL);
}

template class Array<bool>;
#define KORVANE_NUMPY_TYPE(T) \
    template class Array<T>;  \
    template PyObject* array_from_vector<T>(std::vector<T>&&);
KORVANE_NUMPY_TYPE(double)
KORVANE_NUMPY_TYPE(float)
KORVANE_NUMPY_TYPE(std::int64_t)
KORVANE_NUMPY_TYPE(std::int32_t)
KORVANE_NUMPY_TYPE(std::uint64_t)
KORVANE_NUMPY_TYPE(std::uint32_t)
KORVANE_NUMPY_TYPE(std::uint16_t)
KORVANE_NUMPY_TYPE(std::uint8_t)
#undef KORVANE_NUMPY_TYPE

}  // namespace korvane::py::numpy
