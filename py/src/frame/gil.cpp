/*
 * Lets go of and takes back the interpreter lock around pool work.
 */
#include "frame/gil.hpp"

namespace korvane::py {

void* give_up_interpreter_lock() noexcept { return holds_interpreter_lock() ? PyEval_SaveThread() : nullptr; }

void take_back_interpreter_lock(void* token, void (*leave)(void*), void* context) noexcept {
    try {
        PyEval_RestoreThread(static_cast<PyThreadState*>(token));
    } catch (...) {
        if (leave != nullptr) leave(context);
        park_ended_thread();
    }
}

}  // namespace korvane::py
