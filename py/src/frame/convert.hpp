// Conversions of Python scalars, each failing the way the interpreter does.
// They are meant for Arguments::get, which adds the argument's name to a
// TypeError.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// 8-bit target: OverflowError "out of range integral type conversion attempted".
std::uint8_t to_u8(PyObject* obj);

// Exactly a bool.
bool to_bool(PyObject* obj);

// A str, as UTF-8.
std::string to_string(PyObject* obj);

// Each item of a sequence (list, tuple or registered collections.abc.Sequence)
// in order; a str is refused with TypeError `str_refusal`, a non-sequence with
// the interpreter's type mismatch.
void for_each_sequence_item(PyObject* obj, const char* str_refusal, const std::function<void(PyObject*)>& take);

// The two items of a 2-tuple: TypeError for a non-tuple, ValueError "expected
// tuple of length 2, but got tuple of length {}" for another length.
std::pair<PyObject*, PyObject*> tuple_pair_items(PyObject* item);

// A sequence (a str refused) of 2-tuples of unsigned integers, each passed to
// `take` in sequence order. A non-tuple item is a TypeError; a tuple of another
// length is ValueError "expected tuple of length 2, but got tuple of length {}".
void for_each_u64_pair(PyObject* obj, const std::function<void(std::uint64_t, std::uint64_t)>& take);

// The same read into {start, end} records (RowRange and the like).
template <class Range>
std::vector<Range> to_ranges(PyObject* obj) {
    std::vector<Range> ranges;
    for_each_u64_pair(obj, [&](std::uint64_t start, std::uint64_t end) { ranges.push_back(Range{start, end}); });
    return ranges;
}

PyObject* from_f64(double v);
PyObject* from_u64(std::uint64_t v);
PyObject* from_i64(std::int64_t v);
PyObject* from_bool(bool v);

}  // namespace korvane::py
