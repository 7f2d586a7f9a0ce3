// Read-write attributes of a settings class, one per field of its record.
//
// `field<C, &Value::member>(name)` makes the getset record of one attribute:
// the getter reads under a shared borrow and returns a Python float, bool or
// int by the member's type; the setter converts its one argument `v` like the
// constructor converts that field (to_f64, to_bool, to_u64; a TypeError gains
// "argument 'v': "), then stores it under the exclusive borrow without any
// check; deleting raises AttributeError "property has no deleter".
// `field_table<C>({...})` terminates the list and keeps it for the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <vector>

#include "frame/convert.hpp"
#include "frame/pyclass.hpp"

namespace korvane::py {

namespace fields_detail {

template <class T>
T convert_field(PyObject* v) {
    if constexpr (std::is_same_v<T, double>) return to_f64(v);
    else if constexpr (std::is_same_v<T, bool>) return to_bool(v);
    else if constexpr (std::is_same_v<T, std::uint64_t>) return to_u64(v);
    else static_assert(sizeof(T) == 0, "no conversion for this field type");
}

template <class T>
PyObject* field_to_python(T value) {
    if constexpr (std::is_same_v<T, double>) return from_f64(value);
    else if constexpr (std::is_same_v<T, bool>) return from_bool(value);
    else return from_u64(value);
}

template <class C, class T, T C::Value::*Member>
PyObject* get(PyObject* self, void*) {
    return guarded_call([&] {
        typename PyClass<C>::Shared borrowed(self);
        return field_to_python<T>((*borrowed).*Member);
    });
}

template <class C, class T, T C::Value::*Member>
int set(PyObject* self, PyObject* v, void*) {
    if (v == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "property has no deleter");
        return -1;
    }
    return guarded_call(
        [&] {
            // Converted first: the conversion may run Python code that reads the object.
            const T value = convert_argument("v", [&] { return convert_field<T>(v); });
            typename PyClass<C>::Exclusive borrowed(self);
            (*borrowed).*Member = value;
            return 0;
        },
        -1);
}

template <class M>
struct member_type;
template <class V, class T>
struct member_type<T V::*> {
    using type = T;
};

}  // namespace fields_detail

template <class C, auto Member>
PyGetSetDef field(const char* name) {
    using T = typename fields_detail::member_type<decltype(Member)>::type;
    return PyGetSetDef{name, &fields_detail::get<C, T, Member>, &fields_detail::set<C, T, Member>, nullptr, nullptr};
}

// The getset table of class C; built once, on the first call.
template <class C>
PyGetSetDef* field_table(std::initializer_list<PyGetSetDef> fields) {
    static std::vector<PyGetSetDef> table = [&] {
        std::vector<PyGetSetDef> t(fields);
        t.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
        return t;
    }();
    return table.data();
}

}  // namespace korvane::py
