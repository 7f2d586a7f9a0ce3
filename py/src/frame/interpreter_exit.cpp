/*
 * Decides whether release callbacks may run, and parks threads that the exiting interpreter ends.
 */
#include "frame/interpreter_exit.hpp"

#include <exception>

#include "utils/park.hpp"

namespace korvane::py {

bool may_run_release_callbacks() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing();
#else
    const bool finalizing = _Py_IsFinalizing();
#endif
    // Any thread may run them outside finalization; during finalization, only one already holding
    // the lock may.
    return !finalizing || holds_interpreter_lock();
}

void park_ended_thread() noexcept {
    if (std::current_exception()) std::terminate();
    park_thread_for_good();
}

}  // namespace korvane::py
