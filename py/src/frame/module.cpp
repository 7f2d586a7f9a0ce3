#include "frame/module.hpp"

#include <deque>
#include <map>
#include <string>

#include <fmt/format.h>

#include "frame/errors.hpp"
#include "frame/gil.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

// Appends name to the module's __all__ (creating the list on first use) and
// sets the attribute.
void add_module_item(PyObject* module, PyObject* name, PyObject* value) {
    Ref all = Ref::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_error_already_set();
        PyErr_Clear();
        all = Ref::steal(checked(PyList_New(0)));
        if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) throw_error_already_set();
    }
    if (!PyList_Check(all.get())) raise_type_mismatch(all.get(), "list");
    if (PyList_Append(all.get(), name) < 0) {
        PyErr_Clear();
        panic("could not append __name__ to __all__");
    }
    if (PyObject_SetAttr(module, name, value) < 0) throw_error_already_set();
}

// The method record of a function: fast call with keywords. The static bit is
// left out because it would hide the module from the function's __self__. Records live for the process because the
// function objects keep pointers to them; a module executed again reuses them.
PyMethodDef* method_record(const FunctionSpec& spec) {
    static std::map<const FunctionSpec*, PyMethodDef> records;
    static std::deque<std::string> docs;
    auto [it, inserted] = records.try_emplace(&spec);
    if (inserted) {
        const std::string& doc = docs.emplace_back(fmt::format("{}{}\n--\n\n{}", spec.name, spec.params,
                                                               spec.description));
        it->second = PyMethodDef{spec.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(spec.entry)),
                                 METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
    }
    return &it->second;
}

void add_function(PyObject* module, const FunctionSpec& spec) {
    Ref module_name = Ref::steal(checked(PyObject_GetAttrString(module, "__name__")));
    Ref function = Ref::steal(checked(PyCMethod_New(method_record(spec), module, module_name.get(), nullptr)));
    Ref name = Ref::steal(checked(PyObject_GetAttrString(function.get(), "__name__")));
    if (!PyUnicode_Check(name.get())) raise_type_mismatch(name.get(), "str");
    add_module_item(module, name.get(), function.get());
}

void add_class(PyObject* module, const ModuleItem& item) {
    PyTypeObject* type = item.class_type();
    Ref name = Ref::steal(checked(PyUnicode_FromString(item.class_name)));
    add_module_item(module, name.get(), reinterpret_cast<PyObject*>(type));
}

}  // namespace

int execute_module(PyObject* module, std::span<const ModuleItem> items) noexcept {
    return guarded_call(
        [&] {
            if (module == nullptr) throw_error_already_set();
            if (!PyModule_Check(module)) raise_type_mismatch(module, "module");
            for (const ModuleItem& item : items) {
                if (item.function != nullptr) add_function(module, *item.function);
                else add_class(module, item);
            }
            return 0;
        },
        -1);
}

namespace {

PyObject* hold_pool_for_fork(PyObject*, PyObject*) {
    return guarded_call([] {
        pool::hold_for_fork();
        return Py_NewRef(Py_None);
    });
}

PyMethodDef kHoldPoolForFork = {"hold_pool_for_fork", hold_pool_for_fork, METH_NOARGS, nullptr};

}  // namespace

int publish_pool(PyObject* module) noexcept {
    return guarded_call(
        [&] {
            if (void* state = PyModule_GetState(module)) *static_cast<pool::PoolSource*>(state) = pool::pool_source();
            pool::set_lock_release({give_up_interpreter_lock, take_back_interpreter_lock});
            // The interpreter's own fork hooks run before it takes its locks for
            // the fork, so a fork waits for the calls inside there, where it can
            // let go of the interpreter lock meanwhile.
            Ref hold = Ref::steal(checked(PyCFunction_New(&kHoldPoolForFork, nullptr)));
            Ref os = Ref::steal(checked(PyImport_ImportModule("os")));
            Ref register_at_fork = Ref::steal(checked(PyObject_GetAttrString(os.get(), "register_at_fork")));
            Ref args = Ref::steal(checked(PyTuple_New(0)));
            Ref kwargs = Ref::steal(checked(Py_BuildValue("{sO}", "before", hold.get())));
            Ref registered = Ref::steal(checked(PyObject_Call(register_at_fork.get(), args.get(), kwargs.get())));
            return 0;
        },
        -1);
}

bool use_pool_of_module(const char* name) noexcept {
    return guarded_call(
        [&] {
            Ref module = Ref::steal(checked(PyImport_ImportModule(name)));
            void* state = PyModule_GetState(module.get());
            if (state == nullptr) throw Error(PyExc_ImportError, fmt::format("{} keeps no pool", name));
            pool::use_pool_of(*static_cast<pool::PoolSource*>(state));
            return true;
        },
        false);
}

}  // namespace korvane::py
