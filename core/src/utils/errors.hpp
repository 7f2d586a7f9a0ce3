// Failure kinds of the core library.
//
// Invalid input is reported with the exact message the caller shows the user
// (the binding layer raises it as ValueError). A broken internal invariant is a
// panic: it is reported on standard error where it happens and travels as an
// exception, also out of pool tasks, to the thread that waits for the work.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>

namespace korvane {

struct InvalidInput : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Panic : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Writes the panic report (thread, source location, message) and throws Panic.
[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// Input that passed its checks but reads differently when read again: Arrow
// arrays are read in place, and a caller that rewrites one while a call runs
// breaks Arrow's promise that the data does not change. It is invalid input
// ("{what} changed while the call ran"), never an internal error.
[[noreturn]] void input_changed(const char* what);

inline void check_invariant(bool holds, const char* message,
                            std::source_location where = std::source_location::current()) {
    if (!holds) panic(message, where);
}

}  // namespace korvane
