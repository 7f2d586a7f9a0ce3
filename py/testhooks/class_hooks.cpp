// A small class of korvane._testhooks on the shared class frame: a method bound
// by its text signature, a length slot, and a hook that holds the exclusive
// borrow of an instance while Python code runs, so that the tests can see in
// which order a method parses its arguments and borrows its instance.
#include "class_hooks.hpp"

#include "frame/convert.hpp"

namespace korvane::py {

namespace {

PyObject* describe_body(const MethodProbeClass::Value& self, const Arguments& args) {
    PyObject* b = args.optional(1);
    return tuple_of({Ref::steal(from_i64(self.value)), Ref::borrow(args[0]), Ref::borrow(b ? b : Py_None)});
}

PyObject* call_while_exclusively_borrowed_body(const Arguments& args) {
    PyClass<MethodProbeClass>::Exclusive held(args[0]);
    return checked(PyObject_CallNoArgs(args[1]));
}

}  // namespace

MethodProbeClass::Value MethodProbeClass::construct(const Arguments& args) {
    return Value{args.get_or(0, std::int64_t{0}, to_i64)};
}

KORVANE_METHOD(method_probe_describe, MethodProbeClass, "describe", "(a, b=None)", "", describe_body);

PyMethodDef* MethodProbeClass::methods() { return method_table({&method_probe_describe}); }

KORVANE_FUNCTION(call_while_exclusively_borrowed, "call_while_exclusively_borrowed", "(probe, f)",
                 "Calls f() while holding the exclusive borrow of probe.", call_while_exclusively_borrowed_body);

}  // namespace korvane::py
