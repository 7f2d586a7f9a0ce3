// The class PrivacyRiskResult: the read-only result of privacy_assess_risk,
// whose attributes read its columns back as pyarrow arrays.
#pragma once

#include <cstdint>
#include <span>

#include "frame/pyclass.hpp"
#include "privacy/risk.hpp"

namespace korvane::py {

struct PrivacyRiskResultClass {
    using Value = privacy::PrivacyRiskRecord;
    static constexpr const char* name = "PrivacyRiskResult";
    // No constructor and no docstring: instances come from privacy_assess_risk only.
    static constexpr const char* params = nullptr;
    static constexpr const char* description = nullptr;
    static PyGetSetDef* getset();
};

// A new pyarrow array made by pyarrow.array from a new list of Python floats
// (ints), with the type pyarrow infers, except that ints of 2^63 or more ask
// for uint64 (inferred int64 cannot hold them); the ImportError of a missing
// pyarrow and the errors of pyarrow.array pass unchanged.
PyObject* f64_values_to_pyarrow(std::span<const double> values);
PyObject* u64_values_to_pyarrow(std::span<const std::uint64_t> values);

}  // namespace korvane::py
