/*
 * Implements the out-of-line parts of the class frame: atomic borrow-flag acquisition for
 * instances, and building of the method tables and heap type objects that PyClass<C> requests.
 * Borrow conflicts are thrown as Error, which the guarded call wrappers turn into a RuntimeError.
 * method_table and create_class_type keep their strings and tables in function-local deques, whose
 * elements never move when more are appended, so the raw pointers handed to CPython stay valid for
 * the process. A method table is built first and then passed to create_class_type as its methods
 * slot.
 */
#include "frame/pyclass.hpp"

#include <deque>
#include <string_view>

namespace korvane::py {

// A failed weak exchange reloads `current` with the flag's present value, so the loop retries on
// fresh state; for example, 2 becomes 3 with two shared borrows already held.
void acquire_shared(BorrowFlag& flag) {
    Py_ssize_t current = flag.load(std::memory_order_acquire);
    while (true) {
        if (current == -1) throw Error(PyExc_RuntimeError, "Already mutably borrowed");
        if (flag.compare_exchange_weak(current, current + 1, std::memory_order_acquire)) return;
    }
}

// Only the move from 0 to -1 succeeds, so any shared count or an existing exclusive borrow fails
// at once.
void acquire_exclusive(BorrowFlag& flag) {
    Py_ssize_t expected = 0;
    if (!flag.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
        throw Error(PyExc_RuntimeError, "Already borrowed");
    }
}

PyMethodDef* method_table(std::initializer_list<const MethodSpec*> methods) {
    // Deques keep their elements in place on emplace_back, so earlier doc pointers and table data
    // stay valid.
    static std::deque<std::string> docs;
    static std::deque<std::vector<PyMethodDef>> tables;
    std::vector<PyMethodDef>& table = tables.emplace_back();
    for (const MethodSpec* m : methods) {
        const std::string_view params(m->params);
        check_invariant(params.size() >= 2 && params.front() == '(' && params.back() == ')',
                        "text signature must be a parenthesised parameter list");
        // For params "(key)" the docstring starts "name($self, key)"; for "()" the comma is
        // dropped, giving "name($self)".
        const std::string_view rest = params.substr(1, params.size() - 2);
        const std::string& doc = docs.emplace_back(
            fmt::format("{}($self{}{})\n--\n\n{}", m->name, rest.empty() ? "" : ", ", rest, m->description));
        table.push_back(PyMethodDef{m->name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m->entry)),
                                    METH_FASTCALL | METH_KEYWORDS, doc.c_str()});
    }
    // The all-null record ends the table for CPython.
    table.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
    return table.data();
}

PyTypeObject* create_class_type(const char* name, const char* params, const char* description,
                                Py_ssize_t basicsize, destructor dealloc, newfunc constructor,
                                PyGetSetDef* getset, PyMethodDef* methods, lenfunc length,
                                const char* module, reprfunc repr) {
    // Names and docstrings must outlive the type objects, which live for the process.
    static std::deque<std::string> texts;
    const std::string& full_name = texts.emplace_back(fmt::format("{}.{}", module, name));

    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(dealloc)});
    if (description != nullptr) {
        const std::string& doc =
            texts.emplace_back(params ? fmt::format("{}{}\n--\n\n{}", name, params, description) : description);
        // An empty text adds no doc slot.
        if (!doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(doc.c_str())});
    }
    if (constructor != nullptr) slots.push_back({Py_tp_new, reinterpret_cast<void*>(constructor)});
    if (getset != nullptr) slots.push_back({Py_tp_getset, getset});
    if (methods != nullptr) slots.push_back({Py_tp_methods, methods});
    if (length != nullptr) slots.push_back({Py_mp_length, reinterpret_cast<void*>(length)});
    if (repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(repr)});
    slots.push_back({0, nullptr});

    PyType_Spec spec{};
    spec.name = full_name.c_str();
    spec.basicsize = static_cast<int>(basicsize);
    spec.itemsize = 0;
    // Without a constructor, Python cannot instantiate the type; instances then come only from
    // new_instance.
    spec.flags = Py_TPFLAGS_DEFAULT | (constructor == nullptr ? Py_TPFLAGS_DISALLOW_INSTANTIATION : 0);
    spec.slots = slots.data();
    // Null with the Python error set when creation fails.
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

}  // namespace korvane::py
