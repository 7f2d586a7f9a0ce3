// The class of korvane._testhooks (see class_hooks.cpp).
#pragma once

#include <cstdint>

#include "frame/pyclass.hpp"

namespace korvane::py {

// Traits that the shared PyClass frame reads to build MethodProbe: name, signature, constructor,
// method table and length.
struct MethodProbeClass {
    struct Value {
        std::int64_t value;
    };
    static constexpr const char* name = "MethodProbe";
    static constexpr const char* params = "(value=0)";
    static constexpr const char* description = "";
    static Value construct(const Arguments& args);
    static PyMethodDef* methods();
    // len() of an instance is its stored value. A negative value passes through the cast
    // unchanged.
    static Py_ssize_t length(const Value& v) { return static_cast<Py_ssize_t>(v.value); }
};

}  // namespace korvane::py
