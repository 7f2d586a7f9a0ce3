// Python exceptions as C++ exceptions.
//
// A body raises by throwing: Error (a Python exception type and message, made
// into an exception object only when it reaches the interpreter), ErrorAlreadySet
// (the interpreter's error indicator already holds the exception), or any core
// failure (InvalidInput -> ValueError, Panic -> PanicException, std::bad_alloc
// -> MemoryError). The entry wrapper is the one place that turns them into the
// interpreter's error state.
#pragma once

#include <exception>
#include <string>

#include "frame/python.hpp"

namespace korvane::py {

class Error : public std::exception {
public:
    Error(PyObject* type, std::string message) : type_(type), message_(std::move(message)) {}
    PyObject* type() const { return type_; }
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    PyObject* type_;
    std::string message_;
};

struct ErrorAlreadySet : std::exception {
    const char* what() const noexcept override { return "Python error already set"; }
};

[[noreturn]] inline void throw_error_already_set() { throw ErrorAlreadySet(); }

// Returns o, or throws ErrorAlreadySet when o is null.
inline PyObject* checked(PyObject* o) {
    if (o == nullptr) throw_error_already_set();
    return o;
}

[[noreturn]] void raise_type_error(std::string message);
[[noreturn]] void raise_value_error(std::string message);

// "'{}' object is not an instance of '{}'" (or "'None' is not an instance of
// '{}'"), with the qualified name of the object's type.
std::string type_mismatch_message(PyObject* obj, const char* required);
[[noreturn]] void raise_type_mismatch(PyObject* obj, const char* required);

// The exception class of broken internal invariants; derives from
// BaseException and is created once, on first use.
PyObject* panic_exception_type();

// Called inside a catch block: sets the interpreter's error from the exception
// being handled. Never throws.
void set_error_from_current_exception() noexcept;

// Called inside a catch block while converting the argument `name`: a TypeError
// (exactly that type) gains the prefix "argument '{name}': " and keeps its cause;
// every other failure is rethrown unchanged.
[[noreturn]] void rethrow_as_argument_error(const char* name);

// Runs convert(); its failure passes through rethrow_as_argument_error.
template <class F>
decltype(auto) convert_argument(const char* name, F&& convert) {
    try {
        return convert();
    } catch (...) {
        rethrow_as_argument_error(name);
    }
}

}  // namespace korvane::py
