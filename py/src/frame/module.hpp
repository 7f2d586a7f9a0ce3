// Registration of a module's functions and classes.
#pragma once

#include <span>

#include "frame/function.hpp"
#include "frame/pyclass.hpp"
#include "frame/python.hpp"
#include "utils/pool.hpp"

namespace korvane::py {

// One entry of a module's registration table: a function or a class.
struct ModuleItem {
    const FunctionSpec* function = nullptr;
    PyTypeObject* (*class_type)() = nullptr;
    const char* class_name = nullptr;
};

constexpr ModuleItem function_item(const FunctionSpec& spec) { return {&spec, nullptr, nullptr}; }

// C is a class description (see pyclass.hpp).
template <class C>
constexpr ModuleItem class_item() {
    return {nullptr, &PyClass<C>::type, C::name};
}

// korvane._core keeps in its module state (invisible from Python) the way to
// its pool; another extension module of the process (the test hooks) takes it
// from there, so that the process has one pool whatever it imports. Publishing
// also lets the pool give up the interpreter lock while a thread waits for it,
// and has os.fork wait for the calls inside; -1 with the error set on failure.
inline constexpr Py_ssize_t kPoolStateSize = sizeof(pool::PoolSource);
int publish_pool(PyObject* module) noexcept;
// Makes the pool of the imported module `name` this module's pool; false with
// the Python error set when that module cannot be imported.
bool use_pool_of_module(const char* name) noexcept;

// The execution slot of a module built from `items`: adds each item in table
// order, appending its name to __all__; the first failure aborts the import.
int execute_module(PyObject* module, std::span<const ModuleItem> items) noexcept;

}  // namespace korvane::py
