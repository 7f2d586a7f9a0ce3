// Arrow arrays imported from other libraries through the C data interface.
//
// An import validates the whole array tree (structure, offsets, view entries,
// dictionary keys, run ends, UTF-8) before anything reads it, so that a
// malformed export is a ValueError, never an out-of-bounds read. The producer's
// buffers are shared, not copied (Arrow arrays are immutable); a Python buffer
// is copied instead (see import_arrow). The producer's release callback runs
// when the last ImportedArray or typed view made from it goes away, on
// whichever thread that happens. A producer's callback may take the
// interpreter lock (one whose buffers wrap Python objects does), so bodies drop
// their last view on the calling thread, not in a pool task that runs while the
// caller holds the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "arrow/c_data.hpp"
#include "arrow/data_type.hpp"
#include "frame/python.hpp"

namespace korvane::py::arrow {

// One node of an imported array tree, validated. Buffers are the producer's
// pointers in the C data interface's order; null_count is never unknown here.
struct ArrayData {
    std::shared_ptr<const DataType> type;
    std::int64_t length = 0;
    std::int64_t offset = 0;
    std::int64_t null_count = 0;
    std::vector<const void*> buffers;
    std::vector<ArrayData> children;
    std::shared_ptr<const ArrayData> dictionary;  // Dictionary arrays: the values
    // What the typed views bound their reads by, as validated (a copy, so that
    // a producer's buffer rewritten later cannot widen it): the last offset of
    // an array with offsets, the byte size of each data buffer of a view array.
    std::int64_t last_offset = 0;
    std::vector<std::int64_t> variadic_sizes;

    // The validity bitmap, or null when there is none (also for the types
    // whose first buffer is something else: unions, run-end encoded, null).
    const std::uint8_t* validity() const;
};

class ImportedArray {
public:
    ImportedArray() = default;

    const Field& field() const;
    const DataType& type() const { return *data_->type; }
    const ArrayData& data() const { return *data_; }
    std::size_t length() const { return static_cast<std::size_t>(data_->length); }
    // The same array's node at `data` (a child or dictionary of this tree).
    ImportedArray with_data(const ArrayData& data) const { return ImportedArray(root_, &data); }
    // Keeps the producer's buffers alive while held.
    std::shared_ptr<const void> owner() const { return root_; }

    struct Root;
    ImportedArray(std::shared_ptr<const Root> root, const ArrayData* data) : root_(std::move(root)), data_(data) {}

private:
    std::shared_ptr<const Root> root_;
    const ArrayData* data_ = nullptr;
};

// Takes over (moves out of) a C array of the schema's field and validates it.
// The C struct is left released-marked; on failure the array is released.
ImportedArray import_c_array(ArrowArray* array, Field field);

// The PyCapsule import of one argument: an object with __arrow_c_array__, or
// one that implements the buffer protocol (its values copied with the
// interpreter lock held, so that a value checked before a lock-free computation
// is the value it uses, whatever another thread writes into the buffer
// meanwhile; frame/snapshot.hpp). ValueError "Expected object with
// __arrow_c_array__ method or implementing buffer protocol." for anything else,
// TypeError "Expected __arrow_c_array__ to return a tuple." for a wrong answer,
// ValueError for a malformed array.
ImportedArray import_arrow(PyObject* obj);

// The chunks of an object with __arrow_c_stream__, read to the end and each
// validated, with the stream's field. ValueError "Expected an object with
// dunder __arrow_c_stream__" when the object has no such method; TypeError for
// an answer that is not a capsule or a stream that fails to produce a chunk.
struct ImportedStream {
    Field field;
    std::vector<ImportedArray> chunks;
};
ImportedStream import_arrow_stream(PyObject* obj);

// extract_arrow_array: an object without __arrow_c_array__ raises ValueError
// "expected Arrow array for {}"; other failures pass unchanged.
ImportedArray extract_arrow_array(PyObject* obj, const char* name);

}  // namespace korvane::py::arrow
