// Python exceptions as C++ exceptions.
//
// A body raises by throwing: Error (a Python exception type and message, made
// into an exception object only when it reaches the interpreter), ErrorAlreadySet
// (the interpreter's error indicator already holds the exception), or any core
// failure (InvalidInput -> ValueError, Panic -> PanicException, SizeOverflow
// -> MemoryError with its text, any other std::bad_alloc -> a bare MemoryError).
// The entry wrapper is the one place that turns them into the interpreter's
// error state.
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

// What the C++ exception being handled stands for as a Python error. It is
// taken apart inside the handler, where no Python code may run (see
// interpreter_exit.hpp), and set once the handler has ended.
class CaughtError {
public:
    // Called in a catch-all handler. A thread that the exiting interpreter is
    // ending (no C++ exception is current) is parked here.
    static CaughtError current() noexcept;

    // Sets the interpreter's error indicator, outside any handler. A thread
    // that the exiting interpreter ends meanwhile is parked here.
    void set_python_error() const noexcept;

private:
    enum class Kind { AlreadySet, Typed, Panic, NoMemory };
    Kind kind_ = Kind::AlreadySet;
    PyObject* type_ = nullptr;        // Typed: a built-in exception type
    const char* message_ = nullptr;   // Typed and Panic: text owned by held_
    std::exception_ptr held_;
};

// Called in a catch-all handler while converting the argument `name`: an
// Error of exactly TypeError comes back as one with the prefix
// "argument '{name}': "; a TypeError (exactly that type) already set in the
// interpreter returns, to be prefixed by prefix_argument_type_error once the
// handler has ended; everything else is rethrown unchanged.
void rethrow_unless_argument_type_error(const char* name);
// Gives the TypeError in the interpreter's error indicator the argument prefix,
// keeping its cause; throws ErrorAlreadySet.
[[noreturn]] void prefix_argument_type_error(const char* name);

// Runs convert(); a TypeError it raises gains the argument prefix.
template <class F>
decltype(auto) convert_argument(const char* name, F&& convert) {
    try {
        return convert();
    } catch (...) {
        rethrow_unless_argument_type_error(name);
    }
    prefix_argument_type_error(name);
}

}  // namespace korvane::py
