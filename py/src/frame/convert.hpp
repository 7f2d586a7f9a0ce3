// Conversions of Python scalars, each failing the way the interpreter does.
// They are meant for Arguments::get, which adds the argument's name to a
// TypeError.
#pragma once

#include <cstdint>
#include <string>

#include "frame/python.hpp"

namespace korvane::py {

// An exact float directly, anything else through the interpreter's float
// conversion (so ints are accepted).
double to_f64(PyObject* obj);

// Integer index conversion; out-of-range values raise OverflowError.
std::uint64_t to_u64(PyObject* obj);
std::int64_t to_i64(PyObject* obj);
// 16- and 32-bit targets: OverflowError "out of range integral type conversion attempted".
std::uint32_t to_u32(PyObject* obj);
std::uint16_t to_u16(PyObject* obj);
std::int32_t to_i32(PyObject* obj);

// Exactly a bool.
bool to_bool(PyObject* obj);

// A str, as UTF-8.
std::string to_string(PyObject* obj);

PyObject* from_f64(double v);
PyObject* from_u64(std::uint64_t v);
PyObject* from_i64(std::int64_t v);
PyObject* from_bool(bool v);

}  // namespace korvane::py
