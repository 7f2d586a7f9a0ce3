// Argument binding with the interpreter's own wording.
//
// A callable's parameters come from its text signature, "(a, b, c=1.0)": every
// parameter is positional-or-keyword, and the leading ones without a default
// are required. Parsing fills one slot per parameter or raises the TypeError the
// interpreter would raise for a Python function of that signature.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "frame/python.hpp"

namespace korvane::py {

inline constexpr std::size_t kMaxParameters = 32;

struct Signature {
    std::string full_name;  // "f()", "Class.method()" or "Class.__new__()"
    std::vector<std::string> names;
    std::size_t required = 0;
    std::vector<bool> defaults_to_none;  // per parameter: its default is None

    // params is the parenthesised parameter list of the text signature.
    Signature(std::string_view name, std::string_view class_name, std::string_view params);
};

// References held for a call: the values bound from a constructor's keyword
// dict (at most one per parameter), dropped in the end.
class HeldArguments {
public:
    HeldArguments() = default;
    HeldArguments(const HeldArguments&) = delete;
    HeldArguments& operator=(const HeldArguments&) = delete;
    ~HeldArguments() {
        while (count_ > 0) drop_reference(objects_[--count_]);
    }
    void hold(PyObject* o) { objects_[count_++] = Py_NewRef(o); }

private:
    std::array<PyObject*, kMaxParameters> objects_;
    std::size_t count_ = 0;
};

// The objects bound to a callable's parameters, borrowed for the call (see
// bind_arguments for who holds them).
class Arguments {
public:
    explicit Arguments(const Signature& sig) : sig_(&sig) { slots_.fill(nullptr); }

    // The object given for parameter i, or nullptr when it was not given.
    PyObject* operator[](std::size_t i) const { return slots_[i]; }
    // The object given for parameter i; nullptr also for an explicit None when
    // the parameter's default is None.
    PyObject* optional(std::size_t i) const {
        return slots_[i] == Py_None && sig_->defaults_to_none[i] ? nullptr : slots_[i];
    }
    const char* name(std::size_t i) const { return sig_->names[i].c_str(); }

    // Converts parameter i with convert(obj); a TypeError gains the
    // "argument 'name': " prefix. The parameter must be present.
    template <class F>
    decltype(auto) get(std::size_t i, F&& convert) const;
    // The same with an absent parameter taking `fallback` (as does an explicit
    // None when the default is None).
    template <class T, class F>
    T get_or(std::size_t i, T fallback, F&& convert) const;

private:
    friend void bind_arguments(const Signature&, PyObject* const*, Py_ssize_t, PyObject*, Arguments&);
    friend void bind_arguments(const Signature&, PyObject*, PyObject*, Arguments&, HeldArguments&);
    const Signature* sig_;
    std::array<PyObject*, kMaxParameters> slots_;
};

// Vectorcall form: positional array, count and keyword-name tuple (or null).
// The caller holds the array's objects for the call (PyObject_Call with a dict
// holds each value it copies into the array), so nothing is held here.
void bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    Arguments& out);
// Constructor form: positional tuple and keyword dict (or null). The tuple is
// the caller's and cannot change, but the dict may be one that Python code
// reaches and empties while a parameter is converted (PyObject_Call hands the
// class its caller's own dict), so every value bound from it is also held in
// `held`, which must outlive the use of `out`.
void bind_arguments(const Signature& sig, PyObject* args, PyObject* kwargs, Arguments& out, HeldArguments& held);

}  // namespace korvane::py

#include "frame/errors.hpp"

namespace korvane::py {

template <class F>
decltype(auto) Arguments::get(std::size_t i, F&& convert) const {
    return convert_argument(name(i), [&]() -> decltype(auto) { return convert(slots_[i]); });
}

template <class T, class F>
T Arguments::get_or(std::size_t i, T fallback, F&& convert) const {
    if (optional(i) == nullptr) return fallback;
    return get(i, std::forward<F>(convert));
}

}  // namespace korvane::py
