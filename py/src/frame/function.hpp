// Module functions and class methods: one static record each, one shared entry
// wrapper.
#pragma once

#include <type_traits>

#include "frame/arguments.hpp"
#include "frame/errors.hpp"
#include "frame/python.hpp"

namespace korvane::py {

// The vectorcall entry of a function or method: (self, arguments, positional
// count, keyword names or null).
using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// A body receives its bound arguments and returns a new reference, or throws.
using FunctionBody = PyObject* (*)(const Arguments&);

struct FunctionSpec {
    const char* name;
    const char* params;       // the parenthesised text signature, e.g. "(a, b=1.0)"
    const char* description;  // the docstring after the signature; may be empty
    FastEntry entry;
    FunctionBody body;
};

// Runs a body and turns its outcome into what the interpreter expects: the
// body's result, or `failure` with the Python exception set. Nothing escapes
// as a C++ exception; a thread that the exiting interpreter ends inside the
// body is parked here (see interpreter_exit.hpp).
// Inlined into each entry, as the wrapper it replaces was: a call of its own
// costs a small function a few percent.
template <class F, class R = std::invoke_result_t<F&>>
[[gnu::always_inline]] inline R guarded_call(F&& body, R failure = R{}) noexcept {
    CaughtError caught;
    try {
        return body();
    } catch (...) {
        caught = CaughtError::current();
    }
    caught.set_python_error();
    return failure;
}

// The entry of one module function: binds the arguments by the function's text
// signature and calls its body.
template <const FunctionSpec& Spec>
PyObject* function_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded_call([&] {
        static const Signature signature(Spec.name, "", Spec.params);
        Arguments bound(signature);
        bind_arguments(signature, args, nargs, kwnames, bound);
        return Spec.body(bound);
    });
}

// A class method: its name, the text signature of the parameters after self
// and the docstring after the signature. The class's method table is built from
// these records (pyclass.hpp); its docstring reads "name($self, ...)".
struct MethodSpec {
    const char* class_name;
    const char* name;
    const char* params;       // the parenthesised parameters after self, e.g. "(a, b=1)"
    const char* description;  // may be empty
    FastEntry entry;
};

// The entry of one method. It binds the arguments by the method's text
// signature (messages name "Class.method()"), and only then borrows self:
// Receiver, made from the instance, raises TypeError for an object of another
// type and the borrow error while the instance is borrowed for writing, and
// releases its borrow on every exit. Body receives what the receiver gives
// (`*receiver`) and the bound arguments.
template <const MethodSpec& Spec, class Receiver, auto Body>
PyObject* method_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    return guarded_call([&] {
        static const Signature signature(Spec.name, Spec.class_name, Spec.params);
        Arguments bound(signature);
        bind_arguments(signature, args, nargs, kwnames, bound);
        const Receiver receiver(self);
        return Body(*receiver, bound);
    });
}

}  // namespace korvane::py

// Defines the record `spec` of a module function.
#define KORVANE_FUNCTION(spec, name, params, description, body) \
    extern const ::korvane::py::FunctionSpec spec;              \
    const ::korvane::py::FunctionSpec spec {                    \
        name, params, description, &::korvane::py::function_entry<spec>, body \
    }
