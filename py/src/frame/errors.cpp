#include "frame/errors.hpp"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "utils/errors.hpp"

namespace korvane::py {

void raise_type_error(std::string message) { throw Error(PyExc_TypeError, std::move(message)); }

void raise_value_error(std::string message) { throw Error(PyExc_ValueError, std::move(message)); }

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

void set_error_from_current_exception() noexcept {
    try {
        try {
            throw;
        } catch (const ErrorAlreadySet&) {
            if (!PyErr_Occurred()) {
                PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
            }
        } catch (const Error& e) {
            PyErr_SetString(e.type(), e.message().c_str());
        } catch (const InvalidInput& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const Panic& e) {
            PyErr_SetString(panic_exception_type(), e.what());
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
        } catch (const std::length_error&) {
            PyErr_NoMemory();
        } catch (const std::exception& e) {
            PyErr_SetString(panic_exception_type(), e.what());
        } catch (...) {
            PyErr_SetString(panic_exception_type(), "native code failed with an unknown exception");
        }
    } catch (...) {
        std::fputs("korvane: uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
}

void rethrow_as_argument_error(const char* name) {
    try {
        throw;
    } catch (const Error& e) {
        if (e.type() != PyExc_TypeError) throw;
        raise_type_error(fmt::format("argument '{}': {}", name, e.message()));
    } catch (const ErrorAlreadySet&) {
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        if (type != PyExc_TypeError) {
            PyErr_Restore(type, value, traceback);
            throw;
        }
        PyErr_NormalizeException(&type, &value, &traceback);
        Ref owned_type = Ref::steal(type), original = Ref::steal(value), owned_tb = Ref::steal(traceback);
        Ref text = Ref::steal(checked(PyObject_Str(original.get())));
        Ref message = Ref::steal(checked(PyUnicode_FromFormat("argument '%s': %U", name, text.get())));
        Ref error = Ref::steal(checked(PyObject_CallOneArg(PyExc_TypeError, message.get())));
        PyException_SetCause(error.get(), PyException_GetCause(original.get()));
        PyErr_SetObject(PyExc_TypeError, error.get());
        throw_error_already_set();
    }
}

}  // namespace korvane::py
