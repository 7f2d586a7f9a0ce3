// Module functions: one static record each, one shared entry wrapper.
#pragma once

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

// Runs a body and turns its outcome into what the interpreter expects: the new
// object, or null with the Python exception set. Nothing escapes as a C++
// exception.
template <class F>
PyObject* guarded_call(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_current_exception();
        return nullptr;
    }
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

}  // namespace korvane::py

// Defines the record `spec` of a module function.
#define KORVANE_FUNCTION(spec, name, params, description, body) \
    extern const ::korvane::py::FunctionSpec spec;              \
    const ::korvane::py::FunctionSpec spec {                    \
        name, params, description, &::korvane::py::function_entry<spec>, body \
    }
