// NumPy arguments and results.
//
// The NumPy C API is imported on first use. Arguments are copied while the
// interpreter lock is held (frame/snapshot.hpp); results take over a vector's
// memory.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "frame/python.hpp"
#include "frame/snapshot.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::py::numpy {

// The elements of a one-dimensional array of element type T (double, int64,
// int32, uint32, uint64, bool) as they were when the argument was taken: a copy
// made with the interpreter lock held, so that what a call checks is what its
// kernel reads, whatever another thread writes into the array meanwhile.
template <class T>
class Array {
public:
    // Accepts only an ndarray of one dimension whose dtype is equivalent to T
    // (no casting); anything else is a TypeError (for argument_error to prefix).
    // A contiguous, aligned array is copied at once; any other is refused by
    // values(). A bool array holding bytes other than 0 and 1 (a view of other
    // bytes as bool) is read as NumPy reads it, any non-zero byte True: C++
    // reads a bool only as 0 or 1.
    static Array take(PyObject* obj);
    // The same checks, but the elements are read in place, while another thread
    // may write them: only for a kernel that reads each element once, for that
    // element's own result, and relies on no earlier check of its value (never
    // an index, a size, a bound or a sort key). The array is kept alive until
    // this goes, which must happen with the lock held.
    static Array take_in_place(PyObject* obj)
        requires(!std::is_same_v<T, bool>);

    std::size_t size() const { return size_; }
    // The elements. A non-empty array must be contiguous and aligned:
    // TypeError "The given array is not contiguous or is misaligned." otherwise.
    std::span<const T> values() const;

private:
    static Array checked_array(PyObject* obj);

    Ref in_place_;       // take_in_place: the array read
    Snapshot<T> copy_;   // take: the copy read
    const T* data_ = nullptr;  // null when the array cannot be read (not contiguous or aligned)
    std::size_t size_ = 0;
};

// A new one-dimensional array that owns the vector's memory.
template <class T>
PyObject* array_from_vector(std::vector<T>&& values);
// The same over values that were left uninitialised until written.
PyObject* array_from_vector(UninitVector<double>&& values);
PyObject* array_from_vector(UninitVector<std::int64_t>&& values);
PyObject* array_from_vector(UninitVector<std::uint64_t>&& values);

// A new bool array from bytes that are each 0 or 1, owning their memory.
PyObject* bool_array_from_bytes(std::vector<std::uint8_t>&& values);

}  // namespace korvane::py::numpy
