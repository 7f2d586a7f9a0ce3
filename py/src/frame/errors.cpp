/*
 * Turns C++ failures into Python exceptions. The raise helpers throw Error, which carries an
 * exception type and a message. CaughtError::current sorts the exception being handled into a kind
 * inside the catch-all, and set_python_error sets the indicator once the handler has ended. The
 * argument helpers give a TypeError the prefix "argument 'name': ". When that TypeError is already
 * set in the interpreter, this takes two steps: a check inside the handler and the rewrite after
 * it.
 */
#include "frame/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/checked.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

void raise_type_error(std::string message) { throw Error(PyExc_TypeError, std::move(message)); }

void raise_value_error(std::string message) { throw Error(PyExc_ValueError, std::move(message)); }

// A failed __qualname__ lookup, or one that is not a str, leaves the placeholder name. PyErr_Clear
// drops any error from the lookup or the UTF-8 read, so building this message never leaves the
// indicator set.
std::string type_mismatch_message(PyObject* obj, const char* required) {
    if (obj == Py_None) return fmt::format("'None' is not an instance of '{}'", required);
    std::string type_name = "<failed to extract type name>";
    if (Ref qualname = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)),
                                                         "__qualname__"))) {
        if (const char* text = PyUnicode_Check(qualname.get()) ? PyUnicode_AsUTF8(qualname.get()) : nullptr) {
            type_name = text;
        }
    }
    PyErr_Clear();
    return fmt::format("'{}' object is not an instance of '{}'", type_name, required);
}

void raise_type_mismatch(PyObject* obj, const char* required) {
    raise_type_error(type_mismatch_message(obj, required));
}

PyObject* panic_exception_type() {
    // Created on the first call only. Without the class there is nothing to raise a panic with, so
    // failing to create it aborts the process.
    static PyObject* type = [] {
        PyObject* t = PyErr_NewExceptionWithDoc(
            "korvane.PanicException",
            "A broken internal invariant of the native core.\n\n"
            "Raised instead of crashing the interpreter; derives from BaseException so that\n"
            "ordinary `except Exception` handlers do not hide it.",
            PyExc_BaseException, nullptr);
        if (t == nullptr) {
            PyErr_Print();
            std::fputs("korvane: uncaught panic at ffi boundary\n", stderr);
            std::abort();
        }
        return t;
    }();
    return type;
}

CaughtError CaughtError::current() noexcept {
    CaughtError out;
    // held_ keeps the caught exception alive, so the message_ pointers taken below stay valid
    // until set_python_error. No current exception means a forced unwinding, not a C++ throw.
    out.held_ = std::current_exception();
    if (!out.held_) park_ended_thread();
    try {
        std::rethrow_exception(out.held_);
    } catch (const ErrorAlreadySet&) {
        out.kind_ = Kind::AlreadySet;
    } catch (const Error& e) {
        // message_ points into the Error's own string, which held_ owns.
        out.kind_ = Kind::Typed, out.type_ = e.type(), out.message_ = e.message().c_str();
    } catch (const InvalidInput& e) {
        out.kind_ = Kind::Typed, out.type_ = PyExc_ValueError, out.message_ = e.what();
    } catch (const Panic& e) {
        out.kind_ = Kind::Panic, out.message_ = e.what();
    } catch (const SizeOverflow& e) {
        // A refusal says what was asked and what is available; an allocation
        // that failed has nothing to add.
        out.kind_ = Kind::Typed, out.type_ = PyExc_MemoryError, out.message_ = e.what();
    } catch (const std::bad_alloc&) {
        // The first matching handler wins, so every specific type here must stay above
        // std::exception and the catch-all.
        out.kind_ = Kind::NoMemory;
    } catch (const std::length_error&) {
        // A length_error is reported as a bare MemoryError, like a failed allocation.
        out.kind_ = Kind::NoMemory;
    } catch (const std::exception& e) {
        out.kind_ = Kind::Panic, out.message_ = e.what();
    } catch (...) {
        out.kind_ = Kind::Panic, out.message_ = "native code failed with an unknown exception";
    }
    return out;
}

void CaughtError::set_python_error() const noexcept {
    // Setting the error may run interpreter code. A thread ended there is parked, because this
    // function may not throw.
    run_or_park([&] {
        switch (kind_) {
            case Kind::AlreadySet:
                // The caller returns failure, so an exception must be set; a SystemError stands in
                // when none is.
                if (!PyErr_Occurred()) {
                    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
                }
                break;
            case Kind::Typed: PyErr_SetString(type_, message_); break;
            case Kind::Panic: PyErr_SetString(panic_exception_type(), message_); break;
            case Kind::NoMemory: PyErr_NoMemory(); break;
        }
    });
}

void rethrow_unless_argument_type_error(const char* name) {
    try {
        // Must run inside a handler: a bare throw rethrows the exception being handled.
        throw;
    } catch (const Error& e) {
        // The exact type pointer is compared, so a subclass of TypeError passes through
        // unprefixed.
        if (e.type() != PyExc_TypeError) throw;
        raise_type_error(fmt::format("argument '{}': {}", name, e.message()));
    } catch (const ErrorAlreadySet&) {
        // Returning here leaves the prefixing to prefix_argument_type_error, which runs Python
        // code and so must run after the handler.
        if (PyErr_Occurred() != PyExc_TypeError) throw;
    }
}

void prefix_argument_type_error(const char* name) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    // Normalizing makes value an exception instance, so str() gives its message.
    PyErr_NormalizeException(&type, &value, &traceback);
    Ref owned_type = Ref::steal(type), original = Ref::steal(value), owned_tb = Ref::steal(traceback);
    Ref text = Ref::steal(checked(PyObject_Str(original.get())));
    Ref message = Ref::steal(checked(PyUnicode_FromFormat("argument '%s': %U", name, text.get())));
    Ref error = Ref::steal(checked(PyObject_CallOneArg(PyExc_TypeError, message.get())));
    // GetCause returns a new reference and SetCause steals it, so the cause moves over as it is.
    PyException_SetCause(error.get(), PyException_GetCause(original.get()));
    PyErr_SetObject(PyExc_TypeError, error.get());
    throw_error_already_set();
}

}  // namespace korvane::py
