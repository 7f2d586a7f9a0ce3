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
// lock per dropped reference, inlined: one call for the attached state and a
// register read for this thread.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <pthread.h>

namespace korvane::py {

// This thread as a thread state records it: thread_id is set from
// PyThread_get_thread_ident, which is pthread_self. On x86-64 Linux, with glibc
// and musl alike, pthread_self is the thread pointer (%fs:0), read here without
// a call. Were it not, no check would pass and no reference would ever be
// dropped, which the refcount test of tests/frame/test_arguments.py shows.
inline unsigned long this_thread_ident() noexcept {
#if defined(__x86_64__) && defined(__linux__) && __has_builtin(__builtin_thread_pointer)
    return reinterpret_cast<unsigned long>(__builtin_thread_pointer());
#else
    return static_cast<unsigned long>(pthread_self());
#endif
}

// Whether the calling thread holds the interpreter lock: the state attached
// to the interpreter is this thread's.
inline bool holds_interpreter_lock() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
    PyThreadState* attached = PyThreadState_GetUnchecked();
#else
    PyThreadState* attached = _PyThreadState_UncheckedGet();
#endif
    return attached != nullptr && attached->thread_id == this_thread_ident();
}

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
