// A hook of korvane._testhooks that runs recast_classify with one replica
// failing, so that the tests can see how a worker's failure reaches Python.
#include "frame/convert.hpp"
#include "frame/function.hpp"
#include "frame/gil.hpp"
#include "social/recast_arguments.hpp"
#include "utils/errors.hpp"

namespace korvane::py {

namespace {

PyObject* recast_classify_failing_replica_body(const Arguments& args) {
    const RecastArguments a = recast_arguments(args);
    const std::uint64_t failing = args.get(9, to_u64);
    const NullWorker worker = [failing](const NullWorkerTask& task) {
        if (task.replica == failing) panic("deliberate failure of a replica");
        return recast_null_worker(task);
    };
    return recast_classification_to_python(compute_without_lock([&] { return recast_classify_core(a.input, worker); }));
}

}  // namespace

KORVANE_FUNCTION(recast_classify_failing_replica, "recast_classify_failing_replica",
                 "(node_count, users, locations, starts_ms, ends_ms, min_contact_ms, p_rnd, replicas, seed, "
                 "failing_replica)",
                 "recast_classify whose replica failing_replica panics in its worker.",
                 recast_classify_failing_replica_body);

}  // namespace korvane::py
