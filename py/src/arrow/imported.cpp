#include "arrow/imported.hpp"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "arrow/validate.hpp"
#include "frame/convert.hpp"
#include "frame/errors.hpp"
#include "frame/snapshot.hpp"

namespace korvane::py::arrow {

namespace {

// Releases a producer's struct that an import owns. The producer's callback may
// take the interpreter lock to drop objects of its own, and so run Python code:
// it is left uncalled where that could end the thread (the process is ending),
// and a thread that the exiting interpreter ends inside it is parked.
template <class C>
void release_arrow(C& c) noexcept {
    if (c.release != nullptr && may_run_release_callbacks()) run_or_park([&c] { c.release(&c); });
}

}  // namespace

// Owns what an import keeps alive: the producer's C array (released through its
// callback when the last holder goes) or the copy of a Python buffer, plus the
// validated tree.
struct ImportedArray::Root {
    Field field;
    ArrayData data;
    ArrowArray array{};
    Snapshot<std::uint8_t> copy;  // a buffer's values, or the bits of a bool buffer

    Root() = default;
    Root(const Root&) = delete;
    Root& operator=(const Root&) = delete;
    ~Root() { release_arrow(array); }
};

const Field& ImportedArray::field() const { return root_->field; }

const std::uint8_t* ArrayData::validity() const {
    switch (type->id) {
        case TypeId::Null:
        case TypeId::SparseUnion:
        case TypeId::DenseUnion:
        case TypeId::RunEndEncoded: return nullptr;
        default: return static_cast<const std::uint8_t*>(buffers[0]);
    }
}

namespace {

// The attribute `name` of obj, or an empty Ref when obj has none; other lookup
// errors propagate.
Ref optional_attribute(PyObject* obj, const char* name) {
    PyObject* attr = PyObject_GetAttrString(obj, name);
    if (attr == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_already_set();
        PyErr_Clear();
    }
    return Ref::steal(attr);
}

template <class T>
T* capsule_pointer(PyObject* capsule, const char* name) {
    void* pointer = PyCapsule_GetPointer(capsule, name);
    if (pointer == nullptr) throw_error_already_set();
    return static_cast<T*>(pointer);
}

ImportedArray import_from_method(PyObject* method) {
    Ref answer = Ref::steal(checked(PyObject_CallNoArgs(method)));
    if (!PyTuple_Check(answer.get())) raise_type_error("Expected __arrow_c_array__ to return a tuple.");
    if (PyTuple_GET_SIZE(answer.get()) != 2) {
        raise_value_error(fmt::format("Expected __arrow_c_array__ to return a tuple of 2 capsules, got {} items",
                                      PyTuple_GET_SIZE(answer.get())));
    }
    auto* schema = capsule_pointer<ArrowSchema>(PyTuple_GET_ITEM(answer.get(), 0), kSchemaCapsuleName);
    auto* array = capsule_pointer<ArrowArray>(PyTuple_GET_ITEM(answer.get(), 1), kArrayCapsuleName);
    // The schema stays with its capsule (released when the tuple goes); the
    // array is moved out so that it lives as long as our views need it.
    Field field = parse_field(*schema);
    return import_c_array(array, std::move(field));
}

void no_release(ArrowArray*) {}

// The Arrow type of a one-dimensional buffer's element format, or null.
std::shared_ptr<const DataType> buffer_element_type(std::string_view format, Py_ssize_t itemsize) {
    const char c = native_element_code(format);
    if (c == '\0') return nullptr;
    const std::string_view signed_codes = "bhilqn", unsigned_codes = "BHILQN";
    DataType t;
    if (c == '?' && itemsize == 1) {
        t.id = TypeId::Boolean;
    } else if (c == 'e' && itemsize == 2) {
        t.id = TypeId::Float16;
    } else if (c == 'f' && itemsize == 4) {
        t.id = TypeId::Float32;
    } else if (c == 'd' && itemsize == 8) {
        t.id = TypeId::Float64;
    } else if (signed_codes.find(c) != std::string_view::npos || unsigned_codes.find(c) != std::string_view::npos) {
        const bool is_signed = signed_codes.find(c) != std::string_view::npos;
        switch (itemsize) {
            case 1: t.id = is_signed ? TypeId::Int8 : TypeId::UInt8; break;
            case 2: t.id = is_signed ? TypeId::Int16 : TypeId::UInt16; break;
            case 4: t.id = is_signed ? TypeId::Int32 : TypeId::UInt32; break;
            case 8: t.id = is_signed ? TypeId::Int64 : TypeId::UInt64; break;
            default: return nullptr;
        }
    } else {
        return nullptr;
    }
    return std::make_shared<const DataType>(std::move(t));
}

// A contiguous one-dimensional buffer becomes the primitive array of its
// element type, over a copy taken with the interpreter lock held (bools
// bit-packed into it): another Python thread may write the buffer while the
// call runs without the lock, and the values checked must be the values used.
// The buffer itself is let go of at once.
ImportedArray import_buffer(PyObject* obj) {
    BufferView taken;
    if (PyObject_GetBuffer(obj, &taken.view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) < 0) throw_error_already_set();
    const Py_buffer& b = taken.view;
    if (b.ndim != 1) raise_value_error(fmt::format("expected a one-dimensional buffer, got {} dimensions", b.ndim));
    const char* format = b.format ? b.format : "B";
    auto type = buffer_element_type(format, b.itemsize);
    if (!type) {
        raise_value_error(fmt::format("unsupported buffer element format '{}' of {} bytes", format, b.itemsize));
    }
    const std::int64_t length = b.shape ? b.shape[0] : b.len / b.itemsize;
    const auto* bytes = static_cast<const std::uint8_t*>(b.buf);
    auto root = std::make_shared<ImportedArray::Root>();
    if (type->id == TypeId::Boolean) {
        const auto n = static_cast<std::size_t>(length);
        root->copy = Snapshot<std::uint8_t>((n + 7) / 8);
        std::uint8_t* bits = root->copy.data();
        copy_in_pieces(n, 1, [&](std::size_t begin, std::size_t end) {
            // begin is a multiple of 64, so each piece writes whole bytes.
            for (std::size_t i = begin; i < end; i += 8) {
                std::uint8_t packed = 0;
                for (std::size_t k = 0; k < 8 && i + k < end; ++k) {
                    packed |= static_cast<std::uint8_t>((bytes[i + k] != 0 ? 1u : 0u) << k);
                }
                bits[i / 8] = packed;
            }
        });
    } else {
        // Fresh memory is aligned for any element width.
        root->copy = snapshot_of(bytes, static_cast<std::size_t>(b.len));
    }
    const void* buffers[2] = {nullptr, root->copy.data()};
    ArrowArray c{};
    c.length = length;
    c.n_buffers = 2;
    c.buffers = buffers;
    c.release = &no_release;
    root->field.type = type;
    root->data = validate_array(c, type);
    return ImportedArray(root, &root->data);
}

struct StreamGuard {
    ArrowArrayStream stream;
    ~StreamGuard() { release_arrow(stream); }
};

struct SchemaGuard {
    ArrowSchema schema{};
    ~SchemaGuard() { release_arrow(schema); }
};

std::string stream_error(ArrowArrayStream& stream, int code) {
    const char* text = stream.get_last_error ? stream.get_last_error(&stream) : nullptr;
    return text ? std::string(text) : fmt::format("Arrow stream failed with error code {} ({})", code, std::strerror(code));
}

}  // namespace

ImportedArray import_c_array(ArrowArray* array, Field field) {
    auto root = std::make_shared<ImportedArray::Root>();
    root->array = *array;
    array->release = nullptr;
    root->field = std::move(field);
    root->data = validate_array(root->array, root->field.type);
    return ImportedArray(root, &root->data);
}

ImportedArray import_arrow(PyObject* obj) {
    if (Ref method = optional_attribute(obj, "__arrow_c_array__")) return import_from_method(method.get());
    if (PyObject_CheckBuffer(obj)) return import_buffer(obj);
    raise_value_error("Expected object with __arrow_c_array__ method or implementing buffer protocol.");
}

ImportedArray extract_arrow_array(PyObject* obj, const char* name) {
    Ref method = optional_attribute(obj, "__arrow_c_array__");
    if (!method) raise_value_error(fmt::format("expected Arrow array for {}", name));
    return import_from_method(method.get());
}

ImportedStream import_arrow_stream(PyObject* obj) {
    Ref method = optional_attribute(obj, "__arrow_c_stream__");
    if (!method) raise_value_error("Expected an object with dunder __arrow_c_stream__");
    Ref capsule = Ref::steal(checked(PyObject_CallNoArgs(method.get())));
    if (!PyCapsule_CheckExact(capsule.get())) raise_type_mismatch(capsule.get(), "PyCapsule");
    auto* source = capsule_pointer<ArrowArrayStream>(capsule.get(), kStreamCapsuleName);
    StreamGuard guard{*source};
    source->release = nullptr;
    if (guard.stream.release == nullptr) raise_value_error("the Arrow stream was already released");

    SchemaGuard schema;
    if (const int code = guard.stream.get_schema(&guard.stream, &schema.schema); code != 0) {
        raise_value_error(stream_error(guard.stream, code));
    }
    ImportedStream out;
    out.field = parse_field(schema.schema);
    while (true) {
        ArrowArray chunk{};
        if (const int code = guard.stream.get_next(&guard.stream, &chunk); code != 0) {
            raise_type_error(stream_error(guard.stream, code));
        }
        if (chunk.release == nullptr) break;
        out.chunks.push_back(import_c_array(&chunk, out.field));
    }
    return out;
}

}  // namespace korvane::py::arrow
