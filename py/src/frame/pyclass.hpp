// Python classes of the module.
//
// A class is described by a plain struct C with:
//   using Value = ...;                      the record an instance owns
//   static constexpr const char* name;      the class name
//   static constexpr const char* params;    the constructor's text signature, or nullptr
//                                           when Python cannot instantiate the class
//   static constexpr const char* description;  the docstring after the signature,
//                                           or nullptr for no docstring at all
//   static Value construct(const Arguments&);  when params is not nullptr
//   optional: static PyGetSetDef* getset(); static PyMethodDef* methods()
//             (a method_table of KORVANE_METHOD records);
//             static Py_ssize_t length(const Value&);
//             static std::string repr(const Value&);
//             static constexpr const char* module;   the module part of the type's
//                                                     name ("builtins" when absent)
// PyClass<C> makes the heap type "<module>.<name>" once per process on first
// request: not subclassable, outside cycle collection, no instance dict.
// An instance holds the value and a borrow flag changed only atomically.
#pragma once

#include <atomic>
#include <initializer_list>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "frame/arguments.hpp"
#include "frame/errors.hpp"
#include "frame/function.hpp"
#include "frame/python.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

// The flag of an instance: 0 free, n > 0 shared borrows, -1 one exclusive borrow.
using BorrowFlag = std::atomic<Py_ssize_t>;

template <class Value>
struct Instance {
    PyObject_HEAD
    Value value;
    BorrowFlag borrow_flag;
};

// Takes a shared borrow; RuntimeError "Already mutably borrowed" while an
// exclusive borrow is held. Never waits.
void acquire_shared(BorrowFlag& flag);
inline void release_shared(BorrowFlag& flag) { flag.fetch_sub(1, std::memory_order_release); }
// Takes the exclusive borrow; RuntimeError "Already borrowed" while any borrow is held.
void acquire_exclusive(BorrowFlag& flag);
inline void release_exclusive(BorrowFlag& flag) { flag.store(0, std::memory_order_release); }

// Creates a heap type from the parts of a class description; returns null with
// the Python error set on failure.
PyTypeObject* create_class_type(const char* name, const char* params, const char* description,
                                Py_ssize_t basicsize, destructor dealloc, newfunc constructor,
                                PyGetSetDef* getset, PyMethodDef* methods, lenfunc length,
                                const char* module = "builtins", reprfunc repr = nullptr);

// The method table of a class: one fast-call-with-keywords record per method,
// its docstring "name($self, ...)\n--\n\n" and the description, then the
// terminating record. Tables and docstrings live for the process.
PyMethodDef* method_table(std::initializer_list<const MethodSpec*> methods);

template <class C>
class PyClass {
public:
    using Value = typename C::Value;
    using Object = Instance<Value>;

    // The class object, created on first request; throws ErrorAlreadySet when
    // creation fails (a later request tries again).
    static PyTypeObject* type() {
        if (PyTypeObject* t = made_type()) return t;
        throw_error_already_set();
    }

    // The class object where it is needed to build or check an instance: a
    // creation failure is a broken invariant.
    static PyTypeObject* type_or_panic() {
        if (PyTypeObject* t = made_type()) return t;
        PyErr_WriteUnraisable(nullptr);
        panic(fmt::format("failed to create type object for `{}`", C::name));
    }

    static PyObject* new_instance(PyTypeObject* cls, Value value) {
        PyObject* obj = cls->tp_alloc(cls, 0);
        if (obj == nullptr) throw_error_already_set();
        auto* inst = reinterpret_cast<Object*>(obj);
        new (&inst->value) Value(std::move(value));
        new (&inst->borrow_flag) BorrowFlag(0);
        return obj;
    }
    static PyObject* new_instance(Value value) { return new_instance(type_or_panic(), std::move(value)); }

    // A shared borrow of an instance's value for the length of one call.
    class Shared {
    public:
        explicit Shared(PyObject* obj) {
            check_instance(obj);
            inst_ = reinterpret_cast<Object*>(obj);
            acquire_shared(inst_->borrow_flag);
        }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared() { release_shared(inst_->borrow_flag); }
        const Value& operator*() const { return inst_->value; }
        const Value* operator->() const { return &inst_->value; }

    private:
        Object* inst_;
    };

    // The exclusive borrow a setter takes.
    class Exclusive {
    public:
        explicit Exclusive(PyObject* obj) {
            check_instance(obj);
            inst_ = reinterpret_cast<Object*>(obj);
            acquire_exclusive(inst_->borrow_flag);
        }
        Exclusive(const Exclusive&) = delete;
        Exclusive& operator=(const Exclusive&) = delete;
        ~Exclusive() { release_exclusive(inst_->borrow_flag); }
        Value& operator*() const { return inst_->value; }
        Value* operator->() const { return &inst_->value; }

    private:
        Object* inst_;
    };

    // The settings of a `config` argument: a copy taken under a shared borrow
    // that is released at once. A wrong type gains the argument prefix.
    static Value copy_argument(PyObject* obj, const char* argument_name) {
        return convert_argument(argument_name, [&] {
            Shared borrowed(obj);
            return *borrowed;
        });
    }

    static void check_instance(PyObject* obj) {
        if (!PyObject_TypeCheck(obj, type_or_panic())) raise_type_mismatch(obj, C::name);
    }

private:
    static inline PyTypeObject* type_ = nullptr;

    // The class object, made now if need be; null, with the Python error set,
    // when that fails.
    static PyTypeObject* made_type() {
        if (type_ == nullptr) {
            type_ = create_class_type(C::name, C::params, C::description, sizeof(Object), &dealloc,
                                      constructor(), getset(), methods(), length_slot(), module_name(),
                                      repr_slot());
        }
        return type_;
    }

    static void dealloc(PyObject* obj) {
        reinterpret_cast<Object*>(obj)->value.~Value();
        PyTypeObject* tp = Py_TYPE(obj);
        tp->tp_free(obj);
        Py_DECREF(tp);
    }

    static PyObject* construct(PyTypeObject* cls, PyObject* args, PyObject* kwargs) {
        return guarded_call([&] {
            static const Signature signature("__new__", C::name, C::params);
            Arguments bound(signature);
            HeldArguments held;
            bind_arguments(signature, args, kwargs, bound, held);
            return new_instance(cls, C::construct(bound));
        });
    }
    static newfunc constructor() {
        if constexpr (requires { C::construct; }) return &construct;
        else return nullptr;
    }

    static PyGetSetDef* getset() {
        if constexpr (requires { C::getset(); }) return C::getset();
        else return nullptr;
    }
    static PyMethodDef* methods() {
        if constexpr (requires { C::methods(); }) return C::methods();
        else return nullptr;
    }

    static Py_ssize_t length(PyObject* obj) {
        return guarded_call(
            [&] {
                Shared borrowed(obj);
                return C::length(*borrowed);
            },
            Py_ssize_t{-1});
    }
    static lenfunc length_slot() {
        if constexpr (requires(const Value& v) { C::length(v); }) return &length;
        else return nullptr;
    }

    static const char* module_name() {
        if constexpr (requires { C::module; }) return C::module;
        else return "builtins";
    }

    static PyObject* repr(PyObject* obj) {
        return guarded_call([&] {
            Shared borrowed(obj);
            const std::string text = C::repr(*borrowed);
            return checked(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        });
    }
    static reprfunc repr_slot() {
        if constexpr (requires(const Value& v) { C::repr(v); }) return &repr;
        else return nullptr;
    }
};

// The getter slot of a read-only attribute: `PyObject* Get(const C::Value&)`
// runs under a shared borrow of the instance, released on every exit.
template <class C, auto Get>
PyObject* attribute_getter(PyObject* self, void*) noexcept {
    return guarded_call([&] {
        const typename PyClass<C>::Shared value(self);
        return Get(*value);
    });
}

}  // namespace korvane::py

// Defines the record `spec` of a method of the class described by `cls`. The
// body, `PyObject* body(const cls::Value& self, const Arguments& args)`, runs
// under a shared borrow of the instance taken after the arguments are bound.
#define KORVANE_METHOD(spec, cls, method_name, params, description, body)                              \
    extern const ::korvane::py::MethodSpec spec;                                                        \
    const ::korvane::py::MethodSpec spec {                                                              \
        cls::name, method_name, params, description,                                                    \
            &::korvane::py::method_entry<spec, ::korvane::py::PyClass<cls>::Shared, body>              \
    }
