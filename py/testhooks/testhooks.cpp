// korvane._testhooks: drives the failure paths of the shared entry wrapper
// (a panic on a pool worker, an allocation that cannot be served) so that the
// test suite can check what Python sees. Not part of korvane._core.
#include <atomic>
#include <vector>

#include <tbb/parallel_for.h>

#include "frame/convert.hpp"
#include "frame/gil.hpp"
#include "frame/module.hpp"
#include "utils/checked.hpp"
#include "utils/errors.hpp"
#include "utils/pool.hpp"

namespace korvane::py {

namespace {

PyObject* panic_on_worker_body(const Arguments&) {
    compute_without_lock([] {
        tbb::parallel_for(0, 1 << 16, [](int i) {
            if (i == (1 << 16) - 1) panic("deliberate panic on a worker thread");
        });
    });
    Py_RETURN_NONE;
}

PyObject* allocate_on_worker_body(const Arguments& args) {
    const std::uint64_t count = args.get(0, to_u64);
    const std::uint64_t width = args.get(1, to_u64);
    std::atomic<std::size_t> total{0};
    compute_without_lock([&] {
        tbb::parallel_for(0, 4, [&](int) {
            std::vector<double> block(checked_mul<std::uint64_t>(count, width) / sizeof(double));
            total += block.size();
        });
    });
    return from_u64(total.load());
}

PyObject* pool_threads_body(const Arguments&) { return from_u64(pool::thread_count()); }

PyObject* available_processors_body(const Arguments&) { return from_u64(pool::available_processors()); }

}  // namespace

KORVANE_FUNCTION(panic_on_worker, "panic_on_worker", "()", "", panic_on_worker_body);
KORVANE_FUNCTION(allocate_on_worker, "allocate_on_worker", "(count, width)",
                 "Allocates count * width bytes on each of four pool tasks.", allocate_on_worker_body);
KORVANE_FUNCTION(pool_threads, "pool_threads", "()", "", pool_threads_body);
KORVANE_FUNCTION(available_processors, "available_processors", "()", "", available_processors_body);

namespace {

const ModuleItem kItems[] = {
    function_item(panic_on_worker),
    function_item(allocate_on_worker),
    function_item(pool_threads),
    function_item(available_processors),
};

int testhooks_exec(PyObject* module) { return execute_module(module, kItems); }

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void*>(&testhooks_exec)}, {0, nullptr}};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_testhooks", "", 0, nullptr, kSlots, nullptr, nullptr, nullptr};

}  // namespace

}  // namespace korvane::py

PyMODINIT_FUNC PyInit__testhooks() { return PyModuleDef_Init(&korvane::py::kModule); }
