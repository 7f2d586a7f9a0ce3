#include "privacy/privacy_risk_result.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "frame/convert.hpp"

namespace korvane::py {

namespace {

using Record = privacy::PrivacyRiskRecord;

// pyarrow.array of the list make_list() builds, with the element type pyarrow
// infers, or uint64 when `as_uint64`. pyarrow is imported on every read (a
// repeated import finds it loaded), so a result made while pyarrow was missing
// reads once it is there.
template <class F>
PyObject* list_to_pyarrow(F&& make_list, bool as_uint64 = false) {
    const Ref pyarrow = Ref::steal(checked(PyImport_ImportModule("pyarrow")));
    const Ref array = Ref::steal(checked(PyObject_GetAttrString(pyarrow.get(), "array")));
    const Ref list = Ref::steal(make_list());
    if (!as_uint64) return checked(PyObject_CallOneArg(array.get(), list.get()));
    const Ref uint64 = Ref::steal(checked(PyObject_CallMethod(pyarrow.get(), "uint64", nullptr)));
    const Ref args = Ref::steal(tuple_of({Ref::borrow(list.get())}));
    const Ref kwargs = Ref::steal(checked(PyDict_New()));
    if (PyDict_SetItemString(kwargs.get(), "type", uint64.get()) != 0) throw_error_already_set();
    return checked(PyObject_Call(array.get(), args.get(), kwargs.get()));
}

template <auto Column>
PyObject* column_to_pyarrow(const Record& record) {
    const auto& column = record.*Column;
    if constexpr (std::is_same_v<typename std::decay_t<decltype(column)>::value_type, double>)
        return f64_values_to_pyarrow(column);
    else
        return u64_values_to_pyarrow(column);
}

template <auto Column>
constexpr PyGetSetDef read_only(const char* name) {
    return {name, &attribute_getter<PrivacyRiskResultClass, &column_to_pyarrow<Column>>, nullptr, nullptr, nullptr};
}

}  // namespace

PyObject* f64_values_to_pyarrow(std::span<const double> values) {
    return list_to_pyarrow([&] { return f64_list(values); });
}

PyObject* u64_values_to_pyarrow(std::span<const std::uint64_t> values) {
    // pyarrow infers int64 from Python ints and cannot hold 2^63 or more in it
    // (the "no row" mark of every profile element among them).
    constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const bool beyond_int64 = std::ranges::any_of(values, [](std::uint64_t v) { return v > kInt64Max; });
    return list_to_pyarrow([&] { return u64_list(values); }, beyond_int64);
}

PyGetSetDef* PrivacyRiskResultClass::getset() {
    static PyGetSetDef table[] = {
        read_only<&Record::user_indices>("user_indices"),
        read_only<&Record::risks>("risks"),
        read_only<&Record::force_lats>("force_lats"),
        read_only<&Record::force_lngs>("force_lngs"),
        read_only<&Record::row_indices>("row_indices"),
        read_only<&Record::force_user_indices>("force_user_indices"),
        read_only<&Record::instances>("instances"),
        read_only<&Record::elems>("elems"),
        read_only<&Record::probs>("probs"),
        {nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    return table;
}

}  // namespace korvane::py
