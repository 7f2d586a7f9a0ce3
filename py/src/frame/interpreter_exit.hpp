// A thread that the exiting interpreter ends inside a call.
//
// While it finalizes, the interpreter ends every other thread that comes back
// for its lock with pthread_exit: a forced unwinding that starts wherever the
// thread takes the lock back. Inside a call of this module that is anywhere
// Python code runs for it: a producer's __arrow_c_array__ or
// __arrow_c_stream__, __float__, __index__, __len__, a sequence's items, an
// Arrow release callback, the finalizer of a reference the call drops, or a
// collection that an allocation starts while arguments are converted or
// results built. Allocations alone make a guard around each call into the
// interpreter impractical, so the unwinding is let through the module's frames
// instead, under three rules:
//
// - A thread without the lock never touches a Python object. Destructors that
//   drop a reference or let go of a buffer do so only while this thread holds
//   the lock, and leave them otherwise (the process is ending); Arrow release
//   callbacks, which may take the lock themselves, are left while the
//   interpreter finalizes on a thread without it.
// - A frame that may not throw (an entry point, a destructor whose work may run
//   Python code) parks the thread for good where the unwinding reaches it,
//   holding nothing, as newer interpreters do themselves: run_or_park, or
//   park_ended_thread in a catch-all. Catch-alls in between rethrow it.
// - No handler runs Python code or drops a reference. The unwinding carries no
//   C++ exception, and the C++ runtime ends the process when it is caught while
//   another exception is being handled; handlers take apart what they caught,
//   and the Python work follows them.
//
// The unwinding is told apart from C++ exceptions in a catch-all by the absent
// current exception (a typed handler for abi::__forced_unwind binds a reference
// to an object that does not exist). The normal path pays one check of the
// lock per dropped reference.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace korvane::py {

// Whether the calling thread holds the interpreter lock.
bool holds_interpreter_lock() noexcept;

// Whether this thread may run an Arrow release callback now: not while the
// interpreter finalizes, unless it holds the lock already (a callback that
// takes the lock would be ended inside a frame that may not throw).
bool may_run_release_callbacks() noexcept;

// Called in a catch-all handler of a frame that may not throw: parks the
// thread for good when what unwinds it is the interpreter ending it (no C++
// exception is current); a C++ exception ends the process, as it would have
// on leaving that frame.
[[noreturn]] void park_ended_thread() noexcept;

// Runs f, which may run Python code, in a frame that may not throw.
template <class F>
void run_or_park(F&& f) noexcept {
    try {
        f();
    } catch (...) {
        park_ended_thread();
    }
}

// Drops one reference to o (not null), only while this thread holds the lock.
inline void drop_reference(PyObject* o) noexcept {
    if (holds_interpreter_lock()) run_or_park([o] { Py_DECREF(o); });
}

}  // namespace korvane::py
