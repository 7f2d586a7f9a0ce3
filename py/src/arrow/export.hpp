// Arrow results: arrays built by this module over memory it hands over, and
// the Python class "korvane.ArrowArray" through which consumers import them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow/c_data.hpp"
#include "arrow/data_type.hpp"
#include "frame/python.hpp"
#include "utils/huge_pages.hpp"
#include "utils/uninitialized.hpp"

namespace korvane::py::arrow {

// An array of this module's making. `owners` keep the buffers' memory alive;
// it is freed when the last holder (a Python object or an exported C array in
// some consumer) lets go.
struct ExportedArray {
    std::shared_ptr<const DataType> type;
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<const void*> buffers;  // in the C data interface's order; null for an absent bitmap
    std::vector<std::shared_ptr<const void>> owners;
    std::vector<std::shared_ptr<const ExportedArray>> children;
};

// A result before it becomes a Python object (the bodies build their return
// value from these once every computation is done).
class ResultArray {
public:
    explicit ResultArray(std::shared_ptr<const ExportedArray> array) : array_(std::move(array)) {}
    const ExportedArray& array() const { return *array_; }
    // A new korvane.ArrowArray with this array and a field of empty name,
    // nullable, without metadata.
    PyObject* to_python() const;

private:
    std::shared_ptr<const ExportedArray> array_;
};

// The primitive array of T's Arrow type (float64, float32, int8..int64,
// uint8..uint64) that takes over the vector's memory, with an optional bitmap.
template <class T>
ResultArray values_to_arrow(std::vector<T>&& values, std::vector<std::uint8_t>&& validity = {},
                            std::int64_t null_count = 0);

ResultArray float64_values_to_arrow(std::vector<double>&& values);
ResultArray float64_values_to_arrow(UninitVector<double>&& values);
ResultArray float64_values_to_arrow(UninitHugeVector<double>&& values);
ResultArray int64_values_to_arrow(std::vector<std::int64_t>&& values);
ResultArray uint32_values_to_arrow(std::vector<std::uint32_t>&& values);
// The same over values that were left uninitialised until written.
ResultArray int64_values_to_arrow(UninitVector<std::int64_t>&& values);
ResultArray uint32_values_to_arrow(UninitVector<std::uint32_t>&& values);
ResultArray uint64_values_to_arrow(UninitVector<std::uint64_t>&& values);
ResultArray uint64_values_to_arrow(std::vector<std::uint64_t>&& values);
// One byte per value (0 = false), packed into bits.
ResultArray bool_values_to_arrow(std::span<const std::uint8_t> values);
// NaN and infinities become nulls (value 0.0 under them).
ResultArray float64_values_to_arrow_nonfinite_null(std::vector<double>&& values);
// The largest uint64 value becomes null (value 0 under it).
ResultArray uint64_values_to_arrow_max_null(std::vector<std::uint64_t>&& values);
PyObject* float64_values_to_py_array(std::vector<double>&& values);
PyObject* float64_values_to_py_array(UninitVector<double>&& values);
PyObject* float64_values_to_py_array(UninitHugeVector<double>&& values);

PyObject* arrow_pair_to_tuple(const ResultArray& first, const ResultArray& second);
PyObject* arrow_triple_to_tuple(const ResultArray& first, const ResultArray& second, const ResultArray& third);

// C data interface exports of a result (each released through its callback).
void export_array(const std::shared_ptr<const ExportedArray>& array, ArrowArray* out);
void export_schema(const DataType& type, const char* name, bool nullable, ArrowSchema* out);

}  // namespace korvane::py::arrow
