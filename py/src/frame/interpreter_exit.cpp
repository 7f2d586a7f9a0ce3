#include "frame/interpreter_exit.hpp"

#include <pthread.h>

#include <exception>

#include "utils/park.hpp"

namespace korvane::py {

bool holds_interpreter_lock() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyThreadState* attached = PyThreadState_GetUnchecked();
#else
    PyThreadState* attached = _PyThreadState_UncheckedGet();
#endif
    // The thread a state belongs to, as the interpreter records it
    // (PyThread_get_thread_ident is pthread_self on this platform).
    return attached != nullptr && attached->thread_id == static_cast<unsigned long>(pthread_self());
}

bool may_run_release_callbacks() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    const bool finalizing = Py_IsFinalizing();
#else
    const bool finalizing = _Py_IsFinalizing();
#endif
    return !finalizing || holds_interpreter_lock();
}

void park_ended_thread() noexcept {
    if (std::current_exception()) std::terminate();
    park_thread_for_good();
}

}  // namespace korvane::py
