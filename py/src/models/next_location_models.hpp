// The class NextLocationModels: per-user next-location models fitted once by
// the constructor and queried with predict_batch.
#pragma once

#include <vector>

#include "frame/pyclass.hpp"
#include "models/next_location.hpp"

namespace korvane::py {

struct NextLocationModelsClass {
    using Value = std::vector<models::NextLocationUserModel>;
    static constexpr const char* name = "NextLocationModels";
    static constexpr const char* params = "(location_codes, sorted_indices, ends, order=1, backoff=True)";
    static constexpr const char* description =
        "An order-k (+ backoff) Markov next-location model, fit once per user and\n"
        "reused for many `predict_batch` calls -- fitting (building the\n"
        "transition-count tables) is the expensive step, not prediction, so one\n"
        "handle serves an entire evaluation pass instead of re-fitting per query\n"
        "(same \"prepare once, query many\" shape as `RoadNetworkHandle`).";
    static Value construct(const Arguments& args);
    static PyMethodDef* methods();
    // The number of fitted users.
    static Py_ssize_t length(const Value& v) { return static_cast<Py_ssize_t>(v.size()); }
};

}  // namespace korvane::py
