// The nine arguments that recast_classify and recast_validate share, and the
// classification's result tuple.
#pragma once

#include "arrow/arrow.hpp"
#include "frame/arguments.hpp"
#include "social/recast_classify.hpp"

namespace korvane::py {

// The converted arguments; the views keep the imported arrays alive.
struct RecastArguments {
    arrow::UInt32Array users;
    arrow::UInt32Array locations;
    arrow::Int64Array starts_ms;
    arrow::Int64Array ends_ms;
    RecastInput input;
};

// Converts (node_count, users, locations, starts_ms, ends_ms, min_contact_ms,
// p_rnd, replicas, seed) in argument order, then extracts the four columns.
RecastArguments recast_arguments(const Arguments& args);

// The 8-tuple (edge_from, edge_to, weight, overlap, class, weight threshold,
// overlap threshold, window count).
PyObject* recast_classification_to_python(RecastClassification&& classification);

}  // namespace korvane::py
