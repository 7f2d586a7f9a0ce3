#include "frame/gil.hpp"

#include <unistd.h>

namespace korvane::py {

bool holds_interpreter_lock() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyThreadState* attached = PyThreadState_GetUnchecked();
#else
    PyThreadState* attached = _PyThreadState_UncheckedGet();
#endif
    return attached != nullptr && attached == PyGILState_GetThisThreadState();
}

void* give_up_interpreter_lock() noexcept { return holds_interpreter_lock() ? PyEval_SaveThread() : nullptr; }

void take_back_interpreter_lock(void* token, void (*leave)(void*), void* context) noexcept {
    try {
        PyEval_RestoreThread(static_cast<PyThreadState*>(token));
    } catch (...) {
        // Only the interpreter's pthread_exit unwinds out of it (a forced
        // unwinding, which carries no exception object to bind). Never
        // rethrown: the handler does not end, so the unwinding neither goes
        // on nor is reported as stopped.
        if (leave != nullptr) leave(context);
        for (;;) pause();
    }
}

}  // namespace korvane::py
