/*
 * Implements the two error reporters: panic prints a report to standard error, then throws Panic;
 * input_changed throws InvalidInput.
 */
#include "utils/errors.hpp"

#include <cstdio>
#include <functional>
#include <thread>

namespace korvane {

void panic(const std::string& message, std::source_location where) {
    // The thread is printed as the hash of its id.
    const auto thread = std::hash<std::thread::id>{}(std::this_thread::get_id());
    std::fprintf(stderr, "korvane: thread %zx panicked at %s:%u:\n%s\n", thread, where.file_name(),
                 static_cast<unsigned>(where.line()), message.c_str());
    throw Panic(message);
}

void input_changed(const char* what) { throw InvalidInput(std::string(what) + " changed while the call ran"); }

}  // namespace korvane
