// Preloaded by `make test-sanitize` after the sanitizer runtimes.
//
// The interpreter ends threads with pthread_exit, whose forced unwinding runs
// the landing pads of instrumented frames. Each calls __asan_handle_no_return,
// which first calls sigaltstack with a local of its own, below the landing
// pad's frame: where the frames ended by the unwinding left their redzones
// poisoned. The runtime's own check of that call then fails. AddressSanitizer
// clears the stack's shadow before a throw (its __cxa_throw interceptor) but
// does not intercept pthread_exit; this does the same before the unwinding.
#include <dlfcn.h>
#include <pthread.h>

extern "C" void __asan_handle_no_return();

extern "C" [[noreturn]] void pthread_exit(void* value) {
    using Exit = void (*)(void*);
    static const auto next = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "pthread_exit"));
    __asan_handle_no_return();
    next(value);
    __builtin_unreachable();
}
