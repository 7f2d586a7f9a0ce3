// korvane._testhooks: drives the failure paths of the shared entry wrapper
// (a panic on a pool worker, an allocation that cannot be served) so that the
// test suite can check what Python sees. Not part of korvane._core.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>

#include "class_hooks.hpp"
#include "frame/convert.hpp"
#include "frame/gil.hpp"
#include "frame/module.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/pool.hpp"

namespace korvane::py {

namespace {

// The panic is raised from inside a parallel loop with the interpreter lock released, so it has to
// travel out of the pool and out of compute_without_lock before Python can see it; the None return
// is reached only if nothing propagates.
PyObject* panic_on_worker_body(const Arguments&) {
    compute_without_lock([] {
        // Only index 65535 of the 65536 iterations panics, so every other iteration is a no-op and
        // the loop is large enough to be split into many pool tasks.
        tbb::parallel_for(0, 1 << 16, [](int i) {
            if (i == (1 << 16) - 1) panic("deliberate panic on a worker thread");
        });
    });
    Py_RETURN_NONE;
}

// Each of four pool tasks allocates a vector of count * width / 8 doubles, rounded down. For
// example, count 1000 and width 16 give 16000 bytes, or 2000 doubles per task, and the function
// returns 8000. A request too large to serve fails on a worker instead of on the calling thread.
PyObject* allocate_on_worker_body(const Arguments& args) {
    const std::uint64_t count = args.get(0, to_u64);
    const std::uint64_t width = args.get(1, to_u64);
    // The total is atomic because the four tasks add to it concurrently.
    std::atomic<std::size_t> total{0};
    compute_without_lock([&] {
        tbb::parallel_for(0, 4, [&](int) {
            // The byte count is divided by sizeof(double), so 20 bytes become 2 doubles, and fewer
            // than 8 bytes become an empty vector.
            std::vector<double> block(checked_mul<std::uint64_t>(count, width) / sizeof(double));
            total += block.size();
        });
    });
    return from_u64(total.load());
}

PyObject* pool_threads_body(const Arguments&) { return from_u64(pool::thread_count()); }

// A call that stays inside the pool until released, for tests of what other
// threads do meanwhile.
struct PoolHold {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
};

// A function-local static is initialised once, on first use, and the same object is then seen by
// hold_pool, release_pool and pool_held.
PoolHold& pool_hold() {
    static PoolHold hold;
    return hold;
}

// released is cleared on entry, so a release from an earlier hold cannot let this one through. A
// release_pool call made before this call takes the mutex is therefore forgotten.
PyObject* hold_pool_body(const Arguments&) {
    PoolHold& hold = pool_hold();
    compute_without_lock([&] {
        std::unique_lock lock(hold.mutex);
        hold.inside = true;
        hold.released = false;
        // The predicate form of wait re-checks released after every wakeup, so only release_pool
        // ends the wait.
        hold.changed.wait(lock, [&] { return hold.released; });
        // inside is cleared under the lock once the wait ends, so pool_held turns false before
        // this call leaves the pool.
        hold.inside = false;
    });
    Py_RETURN_NONE;
}

// The flag is set under the mutex and the notification is sent after unlocking. Because of this, a
// waiter either sees released before it sleeps or is woken once it is set.
PyObject* release_pool_body(const Arguments&) {
    PoolHold& hold = pool_hold();
    {
        const std::lock_guard lock(hold.mutex);
        hold.released = true;
    }
    hold.changed.notify_all();
    Py_RETURN_NONE;
}

PyObject* pool_held_body(const Arguments&) {
    PoolHold& hold = pool_hold();
    // The mutex makes the reading consistent with hold_pool's transitions.
    const std::lock_guard lock(hold.mutex);
    return PyBool_FromLong(hold.inside);
}

PyObject* waiting_callers_body(const Arguments&) { return from_u64(pool::waiting_callers()); }

PyObject* available_processors_body(const Arguments&) { return from_u64(pool::available_processors()); }

// The values a sequence argument converts to, by the element kind's converter.
PyObject* sequence_values_body(const Arguments& args) {
    // Any kind other than the four listed raises ValueError before the values are converted, and
    // i64 is handled by falling through.
    const std::string kind = args.get(0, to_string);
    if (kind == "f64") return f64_list(args.get(1, to_f64_vector));
    if (kind == "u64") return u64_list(args.get(1, to_u64_vector));
    if (kind == "bool") return bool_list(args.get(1, to_bool_vector));
    if (kind != "i64") raise_value_error("kind is one of f64, u64, i64, bool");
    return i64_list(args.get(1, to_i64_vector));
}

}  // namespace

KORVANE_FUNCTION(panic_on_worker, "panic_on_worker", "()", "", panic_on_worker_body);
KORVANE_FUNCTION(allocate_on_worker, "allocate_on_worker", "(count, width)",
                 "Allocates count * width bytes on each of four pool tasks.", allocate_on_worker_body);
KORVANE_FUNCTION(pool_threads, "pool_threads", "()", "", pool_threads_body);
KORVANE_FUNCTION(available_processors, "available_processors", "()", "", available_processors_body);
KORVANE_FUNCTION(hold_pool, "hold_pool", "()", "Stays inside the pool until release_pool() is called.",
                 hold_pool_body);
KORVANE_FUNCTION(release_pool, "release_pool", "()", "", release_pool_body);
KORVANE_FUNCTION(pool_held, "pool_held", "()", "Whether hold_pool() is inside the pool.", pool_held_body);
KORVANE_FUNCTION(waiting_callers, "waiting_callers", "()", "Threads waiting for the pool.", waiting_callers_body);
KORVANE_FUNCTION(sequence_values, "sequence_values", "(kind, values)",
                 "The values of a sequence argument of kind f64, u64, i64 or bool, as converted.",
                 sequence_values_body);

// These specs are defined in other translation units. whole_second_waits, expected_rows,
// simulated_ending and stvd_candidate_graph are the ones built by KORVANE_FUNCTION in the
// simulator and STVD hook files.
extern const FunctionSpec arrow_import;
extern const FunctionSpec arrow_extract;
extern const FunctionSpec arrow_values;
extern const FunctionSpec arrow_downcast;
extern const FunctionSpec arrow_index;
extern const FunctionSpec arrow_ms_to_seconds;
extern const FunctionSpec arrow_row_mask;
extern const FunctionSpec arrow_row_mask_with_timestamps;
extern const FunctionSpec u64_ranges;
extern const FunctionSpec arrow_result;
extern const FunctionSpec arrow_result_pair;
extern const FunctionSpec arrow_result_triple;
extern const FunctionSpec arrow_stream;
extern const FunctionSpec arrow_sum_without_lock;
extern const FunctionSpec raw_release_callbacks;
extern const FunctionSpec factorize_arrow_route;
extern const FunctionSpec call_while_exclusively_borrowed;
extern const FunctionSpec random_draws;
extern const FunctionSpec random_state;
extern const FunctionSpec sample_index_from_cdf;
extern const FunctionSpec agent_seeds;
extern const FunctionSpec agent_start_location;
extern const FunctionSpec waiting_times_hours;
extern const FunctionSpec draw_master_seed;
extern const FunctionSpec whole_second_waits;
extern const FunctionSpec expected_rows;
extern const FunctionSpec simulated_ending;
extern const FunctionSpec recast_classify_failing_replica;
extern const FunctionSpec stvd_candidate_graph;
extern const FunctionSpec with_row_blocking;
extern const FunctionSpec road_search_spaces;

namespace {

// These are the module's contents, added by execute_module when the module is executed. class_item
// adds MethodProbeClass from class_hooks.hpp alongside the functions.
const ModuleItem kItems[] = {
    function_item(panic_on_worker),
    function_item(allocate_on_worker),
    function_item(pool_threads),
    function_item(available_processors),
    function_item(hold_pool),
    function_item(release_pool),
    function_item(pool_held),
    function_item(waiting_callers),
    function_item(sequence_values),
    function_item(arrow_import),
    function_item(arrow_extract),
    function_item(arrow_values),
    function_item(arrow_downcast),
    function_item(arrow_index),
    function_item(arrow_ms_to_seconds),
    function_item(arrow_row_mask),
    function_item(arrow_row_mask_with_timestamps),
    function_item(u64_ranges),
    function_item(arrow_result),
    function_item(arrow_result_pair),
    function_item(arrow_result_triple),
    function_item(arrow_stream),
    function_item(arrow_sum_without_lock),
    function_item(raw_release_callbacks),
    function_item(factorize_arrow_route),
    class_item<MethodProbeClass>(),
    function_item(call_while_exclusively_borrowed),
    function_item(random_draws),
    function_item(random_state),
    function_item(sample_index_from_cdf),
    function_item(agent_seeds),
    function_item(agent_start_location),
    function_item(waiting_times_hours),
    function_item(draw_master_seed),
    function_item(whole_second_waits),
    function_item(expected_rows),
    function_item(simulated_ending),
    function_item(recast_classify_failing_replica),
    function_item(stvd_candidate_graph),
    function_item(with_row_blocking),
    function_item(road_search_spaces),
};

// The hooks run on korvane._core's pool: one pool per process.
int testhooks_exec(PyObject* module) {
    // Returning -1 makes the import fail. In that case the hooks never run on a pool of their own.
    if (!use_pool_of_module("korvane._core")) return -1;
    return execute_module(module, kItems);
}

// The exec slot runs testhooks_exec during multi-phase initialisation, and the {0, nullptr} entry
// ends the slot list.
PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&testhooks_exec)}, {0, nullptr}};

// An m_size of 0 means the module keeps no per-module state; all shared state is static, as in
// pool_hold.
PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_testhooks", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace korvane::py

// PyModuleDef_Init returns the definition rather than a module, so the interpreter creates the
// module and then runs the exec slot.
PyMODINIT_FUNC PyInit__testhooks() { return PyModuleDef_Init(&korvane::py::kModule); }
