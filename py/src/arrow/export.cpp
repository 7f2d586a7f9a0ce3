/*
 * Publishes columns computed in C++ to Python as Arrow arrays. The *_values_to_arrow helpers move
 * a vector, and an optional validity bitmap, into an ExportedArray whose owners keep the buffers
 * alive, and wrap it in a ResultArray; to_python makes a korvane.ArrowArray object from it. That
 * class implements __arrow_c_array__ and __arrow_c_schema__. It fills heap ArrowArray and
 * ArrowSchema structs through export_array and export_schema and hands them out in PyCapsules.
 * Each exported struct carries its own private data and release callback, so it can be freed by
 * the capsule, the consumer or its parent struct. The shared ExportedArray stays alive at least
 * until every struct referring to it is released.
 */
#include "arrow/export.hpp"

#include <bit>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "frame/arguments.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/pyclass.hpp"

namespace korvane::py::arrow {

namespace {

// Consumers get a valid pointer for every buffer, also for empty vectors
// (whose data() may be null).
alignas(64) const std::uint8_t kEmptyBuffer[64] = {};

// One DataType per element type is built on first call and shared by every array of that type. An
// element type outside the ten listed keeps the default id Null.
template <class T>
std::shared_ptr<const DataType> type_of() {
    static const auto type = [] {
        DataType t;
        if constexpr (std::is_same_v<T, double>) t.id = TypeId::Float64;
        else if constexpr (std::is_same_v<T, float>) t.id = TypeId::Float32;
        else if constexpr (std::is_same_v<T, std::int8_t>) t.id = TypeId::Int8;
        else if constexpr (std::is_same_v<T, std::int16_t>) t.id = TypeId::Int16;
        else if constexpr (std::is_same_v<T, std::int32_t>) t.id = TypeId::Int32;
        else if constexpr (std::is_same_v<T, std::int64_t>) t.id = TypeId::Int64;
        else if constexpr (std::is_same_v<T, std::uint8_t>) t.id = TypeId::UInt8;
        else if constexpr (std::is_same_v<T, std::uint16_t>) t.id = TypeId::UInt16;
        else if constexpr (std::is_same_v<T, std::uint32_t>) t.id = TypeId::UInt32;
        else if constexpr (std::is_same_v<T, std::uint64_t>) t.id = TypeId::UInt64;
        return std::make_shared<const DataType>(t);
    }();
    return type;
}

// This is the shared type of every array made by bool_values_to_arrow.
std::shared_ptr<const DataType> boolean_type() {
    static const auto type = [] {
        DataType t;
        t.id = TypeId::Boolean;
        return std::make_shared<const DataType>(t);
    }();
    return type;
}

// ---- the C data interface ----

struct ArrayPrivate {
    // Holds the ExportedArray so its buffers stay valid while the C struct is in use, whatever
    // happens to the Python object.
    std::shared_ptr<const ExportedArray> array;
    // A copy of the buffer pointers, so export_array can swap null data pointers for kEmptyBuffer
    // without changing the shared ExportedArray.
    std::vector<const void*> buffers;
    // The child structs live here and child_pointers points into them. The vector is sized once,
    // before any pointer is taken, so the addresses stay fixed.
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
};

// Owns the strings that the exported schema's format and name point at.
struct SchemaPrivate {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
};

// The release callback of an exported ArrowArray or ArrowSchema: children
// that a consumer has not moved out are released with their parent.
template <class C, class Private>
void release_exported(C* c) {
    // Releases every child whose release is still set; a consumer that moved a child out has
    // cleared it. Clearing release on the parent afterwards is how the C data interface marks a
    // struct as released.
    auto* p = static_cast<Private*>(c->private_data);
    for (C& child : p->children) {
        if (child.release != nullptr) child.release(&child);
    }
    delete p;
    c->release = nullptr;
}

// ---- capsules ----

// A capsule that was never consumed still owns its struct and must release it.
template <class C>
void destroy_capsule(PyObject* capsule) {
    // The capsule holds a heap struct of type C under the capsule's own name. A consumer that
    // imported the struct moves it out and clears its release, so only an unconsumed struct is
    // released here. The heap struct itself is freed either way.
    auto* c = static_cast<C*>(PyCapsule_GetPointer(capsule, PyCapsule_GetName(capsule)));
    if (c->release != nullptr) c->release(c);
    delete c;
}

template <class C>
Ref new_capsule(C* c, const char* name) {
    PyObject* capsule = PyCapsule_New(c, name, &destroy_capsule<C>);
    if (capsule == nullptr) {
        c->release(c);
        delete c;
        throw_error_already_set();
    }
    return Ref::steal(capsule);
}

// Exports the type as a nullable field with an empty name.
Ref schema_capsule(const DataType& type) {
    auto* s = new ArrowSchema{};
    export_schema(type, "", true, s);
    return new_capsule(s, kSchemaCapsuleName);
}

// The capsule's struct shares ownership of the array through ArrayPrivate.
Ref array_capsule(const std::shared_ptr<const ExportedArray>& array) {
    auto* a = new ArrowArray{};
    export_array(array, a);
    return new_capsule(a, kArrayCapsuleName);
}

// ---- the Python class ----

struct ArrowArrayClass {
    using Value = std::shared_ptr<const ExportedArray>;
    // Value is the shared ExportedArray. len() gives its length, and repr shows type, length and
    // null count, e.g. <korvane.ArrowArray type=Float64 length=3 null_count=1>.
    static constexpr const char* name = "ArrowArray";
    static constexpr const char* module = "korvane";
    static constexpr const char* params = nullptr;
    static constexpr const char* description =
        "An Arrow array made by korvane. Any Arrow library imports it through the PyCapsule interface "
        "(__arrow_c_array__), for example pyarrow.array(obj) or polars.Series(obj).";
    static PyMethodDef* methods();
    static Py_ssize_t length(const Value& v) { return static_cast<Py_ssize_t>(v->length); }
    static std::string repr(const Value& v) {
        return fmt::format("<korvane.ArrowArray type={} length={} null_count={}>", display(*v->type), v->length,
                           v->null_count);
    }
};

using ArrowArrayPyClass = PyClass<ArrowArrayClass>;

// Returns the (schema, array) pair of capsules that the PyCapsule interface asks for.
PyObject* arrow_c_array_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        static const Signature signature("__arrow_c_array__", ArrowArrayClass::name, "(requested_schema=None)");
        Arguments bound(signature);
        bind_arguments(signature, args, nargs, kwnames, bound);
        // A requested schema is a hint the producer may ignore; the array is
        // always exported as it is.
        ArrowArrayPyClass::Shared value(self);
        // The capsules are made one after the other, so if making the array capsule throws, the
        // schema capsule's Ref frees it. PyTuple_Pack takes its own references, and the Refs drop
        // theirs on return.
        Ref schema = schema_capsule(*(*value)->type);
        Ref array = array_capsule(*value);
        return checked(PyTuple_Pack(2, schema.get(), array.get()));
    });
}

PyObject* arrow_c_schema_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_call([&] {
        static const Signature signature("__arrow_c_schema__", ArrowArrayClass::name, "()");
        Arguments bound(signature);
        bind_arguments(signature, args, nargs, kwnames, bound);
        ArrowArrayPyClass::Shared value(self);
        // release hands the new capsule reference to the caller.
        return schema_capsule(*(*value)->type).release();
    });
}

PyMethodDef* ArrowArrayClass::methods() {
    // The function pointers are cast through void(*)() because the fastcall-with-keywords
    // signature differs from PyCFunction; METH_FASTCALL | METH_KEYWORDS tells Python the real one.
    // The all-null entry ends the table.
    static PyMethodDef records[] = {
        {"__arrow_c_array__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&arrow_c_array_method)),
         METH_FASTCALL | METH_KEYWORDS,
         "__arrow_c_array__($self, /, requested_schema=None)\n--\n\n"
         "The array and its field as a pair of PyCapsules (\"arrow_schema\", \"arrow_array\")."},
        {"__arrow_c_schema__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&arrow_c_schema_method)),
         METH_FASTCALL | METH_KEYWORDS,
         "__arrow_c_schema__($self, /)\n--\n\nThe field as a PyCapsule (\"arrow_schema\")."},
        {nullptr, nullptr, 0, nullptr},
    };
    return records;
}

// Bits are least-significant first, as in Arrow bitmaps: row 10 is bit 2 of byte 1, mask 0x04.
void set_bit(std::vector<std::uint8_t>& bits, std::size_t i) { bits[i >> 3] |= static_cast<std::uint8_t>(1u << (i & 7)); }

// A bitmap of n bits with bits [0, valid) set, the rest clear.
std::vector<std::uint8_t> bitmap_with_leading_valid(std::size_t n, std::size_t valid) {
    // Whole bytes of valid rows are filled at once, then the remaining bits one by one. For n = 20
    // and valid = 11 there are three zero bytes; byte 0 becomes 0xFF, bits 8 to 10 set byte 1 to
    // 0x07, and byte 2 stays 0.
    std::vector<std::uint8_t> bits((n + 7) / 8, 0);
    std::memset(bits.data(), 0xFF, valid / 8);
    for (std::size_t i = valid / 8 * 8; i < valid; ++i) set_bit(bits, i);
    return bits;
}

// The shared pass of the null-making wrappers: slots where is_null holds become
// null with value 0; the bitmap appears only at the first null.
template <class T, class IsNull>
ResultArray values_to_arrow_with_nulls(std::vector<T>&& values, IsNull is_null) {
    // The bitmap is built only when the first null appears at row i, with every earlier row marked
    // valid; later valid rows then set their bits one by one. With the max-null rule on [1, MAX,
    // 3], row 1 makes bitmap 0x01 and stores 0, and row 2 sets bit 2, giving 0x05 and one null.
    // Without nulls, bits stays empty and the array gets no validity buffer.
    std::vector<std::uint8_t> bits;
    std::int64_t nulls = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (is_null(values[i])) {
            if (nulls == 0) bits = bitmap_with_leading_valid(values.size(), i);
            values[i] = T{};
            ++nulls;
        } else if (nulls != 0) {
            set_bit(bits, i);
        }
    }
    return values_to_arrow<T>(std::move(values), std::move(bits), nulls);
}

}  // namespace

// Fills out from the shared array, recursively for its children. offset is always 0 and dictionary
// is always null here. The struct owns its ArrayPrivate until its release callback runs.
void export_array(const std::shared_ptr<const ExportedArray>& array, ArrowArray* out) {
    auto* p = new ArrayPrivate{array, array->buffers, {}, {}};
    // Index 0, the validity bitmap, is kept as it is, since a null bitmap means every row is
    // valid. Only the other buffers are swapped for kEmptyBuffer when null.
    for (std::size_t i = 1; i < p->buffers.size(); ++i) {
        if (p->buffers[i] == nullptr) p->buffers[i] = kEmptyBuffer;
    }
    p->children.resize(array->children.size());
    for (std::size_t i = 0; i < array->children.size(); ++i) {
        export_array(array->children[i], &p->children[i]);
        p->child_pointers.push_back(&p->children[i]);
    }
    *out = ArrowArray{};
    out->length = array->length;
    out->null_count = array->null_count;
    out->offset = 0;
    out->n_buffers = static_cast<std::int64_t>(p->buffers.size());
    out->n_children = static_cast<std::int64_t>(p->children.size());
    out->buffers = p->buffers.data();
    // A struct with no children gets a null children pointer rather than a pointer into an empty
    // vector.
    out->children = p->child_pointers.empty() ? nullptr : p->child_pointers.data();
    out->dictionary = nullptr;
    out->release = &release_exported<ArrowArray, ArrayPrivate>;
    out->private_data = p;
}

// Exports type and its child fields as a tree of schemas. The format comes from format_string and
// is stored with the name in SchemaPrivate for the struct's lifetime. Metadata is not exported,
// and the flags carry only nullability.
void export_schema(const DataType& type, const char* name, bool nullable, ArrowSchema* out) {
    auto* p = new SchemaPrivate{format_string(type), name, {}, {}};
    p->children.resize(type.children.size());
    for (std::size_t i = 0; i < type.children.size(); ++i) {
        const Field& child = type.children[i];
        // Each child keeps its own name and nullability.
        export_schema(*child.type, child.name.c_str(), child.nullable, &p->children[i]);
        p->child_pointers.push_back(&p->children[i]);
    }
    *out = ArrowSchema{};
    out->format = p->format.c_str();
    out->name = p->name.c_str();
    out->metadata = nullptr;
    out->flags = nullable ? ARROW_FLAG_NULLABLE : 0;
    out->n_children = static_cast<std::int64_t>(p->children.size());
    out->children = p->child_pointers.empty() ? nullptr : p->child_pointers.data();
    out->dictionary = nullptr;
    out->release = &release_exported<ArrowSchema, SchemaPrivate>;
    out->private_data = p;
}

// Wraps the same shared ExportedArray in a new korvane.ArrowArray object.
PyObject* ResultArray::to_python() const { return ArrowArrayPyClass::new_instance(array_); }

namespace {

// The primitive array over any vector of T (its allocator aside), taken over.
template <class T, class Vector>
ResultArray vector_to_arrow(Vector&& values, std::vector<std::uint8_t>&& validity, std::int64_t null_count) {
    // The vector moves into shared ownership, so its data pointer stays fixed and the array's
    // owners keep it alive. Any allocator works, because only size and data are read.
    auto owned = std::make_shared<const Vector>(std::move(values));
    auto array = std::make_shared<ExportedArray>();
    array->type = type_of<T>();
    array->length = static_cast<std::int64_t>(owned->size());
    array->null_count = null_count;
    // An empty validity vector means no nulls and leaves the bitmap slot null.
    const void* bitmap = nullptr;
    if (!validity.empty()) {
        auto bits = std::make_shared<const std::vector<std::uint8_t>>(std::move(validity));
        bitmap = bits->data();
        array->owners.push_back(std::move(bits));
    }
    // Buffer 0 is validity and buffer 1 holds the values. For an empty vector data() may be null,
    // which export_array replaces.
    array->buffers = {bitmap, owned->data()};
    array->owners.push_back(std::move(owned));
    return ResultArray(std::move(array));
}

}  // namespace

template <class T>
ResultArray values_to_arrow(std::vector<T>&& values, std::vector<std::uint8_t>&& validity, std::int64_t null_count) {
    return vector_to_arrow<T>(std::move(values), std::move(validity), null_count);
}

// The uninitialised-vector overloads carry no validity buffer and a null count of 0.
ResultArray float64_values_to_arrow(UninitVector<double>&& values) {
    return vector_to_arrow<double>(std::move(values), {}, 0);
}

ResultArray float64_values_to_arrow(UninitHugeVector<double>&& values) {
    return vector_to_arrow<double>(std::move(values), {}, 0);
}

ResultArray int64_values_to_arrow(UninitVector<std::int64_t>&& values) {
    return vector_to_arrow<std::int64_t>(std::move(values), {}, 0);
}

ResultArray uint32_values_to_arrow(UninitVector<std::uint32_t>&& values) {
    return vector_to_arrow<std::uint32_t>(std::move(values), {}, 0);
}

ResultArray uint64_values_to_arrow(UninitVector<std::uint64_t>&& values) {
    return vector_to_arrow<std::uint64_t>(std::move(values), {}, 0);
}

ResultArray float64_values_to_arrow(std::vector<double>&& values) { return values_to_arrow(std::move(values)); }
ResultArray int64_values_to_arrow(std::vector<std::int64_t>&& values) { return values_to_arrow(std::move(values)); }
ResultArray uint32_values_to_arrow(std::vector<std::uint32_t>&& values) { return values_to_arrow(std::move(values)); }
ResultArray uint64_values_to_arrow(std::vector<std::uint64_t>&& values) { return values_to_arrow(std::move(values)); }

ResultArray bool_values_to_arrow(std::span<const std::uint8_t> values) {
    // Packs one byte per row into bits, with any nonzero byte counting as true: [1, 0, 1] gives
    // the byte 0x05. No validity buffer is made.
    auto bits = std::make_shared<std::vector<std::uint8_t>>((values.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (values[i]) set_bit(*bits, i);
    }
    auto array = std::make_shared<ExportedArray>();
    array->type = boolean_type();
    array->length = static_cast<std::int64_t>(values.size());
    array->buffers = {nullptr, bits->data()};
    array->owners.push_back(std::move(bits));
    return ResultArray(std::move(array));
}

ResultArray float64_values_to_arrow_nonfinite_null(std::vector<double>&& values) {
    // Under IEEE 754, infinity and NaN have every exponent bit set, so the masked compare picks
    // out both; those rows become null with value 0.0. Finite values, subnormals included, stay.
    return values_to_arrow_with_nulls(std::move(values), [](double v) {
        constexpr std::uint64_t exponent = 0x7FF0000000000000ULL;
        return (std::bit_cast<std::uint64_t>(v) & exponent) == exponent;
    });
}

ResultArray uint64_values_to_arrow_max_null(std::vector<std::uint64_t>&& values) {
    // The all-ones value, the largest uint64, marks a missing row.
    return values_to_arrow_with_nulls(std::move(values), [](std::uint64_t v) { return v == ~std::uint64_t{0}; });
}

PyObject* float64_values_to_py_array(std::vector<double>&& values) {
    return float64_values_to_arrow(std::move(values)).to_python();
}

PyObject* float64_values_to_py_array(UninitVector<double>&& values) {
    return float64_values_to_arrow(std::move(values)).to_python();
}

PyObject* float64_values_to_py_array(UninitHugeVector<double>&& values) {
    return float64_values_to_arrow(std::move(values)).to_python();
}

// The Refs own the new Python objects until PyTuple_Pack takes its own references.
PyObject* arrow_pair_to_tuple(const ResultArray& first, const ResultArray& second) {
    Ref a = Ref::steal(first.to_python());
    Ref b = Ref::steal(second.to_python());
    return checked(PyTuple_Pack(2, a.get(), b.get()));
}

PyObject* arrow_triple_to_tuple(const ResultArray& first, const ResultArray& second, const ResultArray& third) {
    Ref a = Ref::steal(first.to_python());
    Ref b = Ref::steal(second.to_python());
    Ref c = Ref::steal(third.to_python());
    return checked(PyTuple_Pack(3, a.get(), b.get(), c.get()));
}

// Explicit instantiations for the ten element types that type_of knows, so other translation units
// can link against values_to_arrow<T>.
#define KORVANE_ARROW_EXPORT(T) \
    template ResultArray values_to_arrow<T>(std::vector<T>&&, std::vector<std::uint8_t>&&, std::int64_t);
KORVANE_ARROW_EXPORT(double)
KORVANE_ARROW_EXPORT(float)
KORVANE_ARROW_EXPORT(std::int8_t)
KORVANE_ARROW_EXPORT(std::int16_t)
KORVANE_ARROW_EXPORT(std::int32_t)
KORVANE_ARROW_EXPORT(std::int64_t)
KORVANE_ARROW_EXPORT(std::uint8_t)
KORVANE_ARROW_EXPORT(std::uint16_t)
KORVANE_ARROW_EXPORT(std::uint32_t)
KORVANE_ARROW_EXPORT(std::uint64_t)
#undef KORVANE_ARROW_EXPORT

}  // namespace korvane::py::arrow
