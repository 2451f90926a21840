// Under ThreadSanitizer, the threads that GLib starts for itself and on which it runs its own code alone: "gdbus",
// which writes and reads every D-Bus message of the process, and "gmain", GIO's worker context. They take over what
// another thread built (a message, a source) under GLib's futex locks, which ThreadSanitizer can't see, so every
// message looked like a race between its making and its freeing. Their memory accesses are left unjudged from their
// first moment; their locks and every other thread stay judged. GTask's threads ("pool") run work of ours and are
// judged like ours, and so is every callback that GLib calls on a thread of ours.
#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <pthread.h>

#include <array>
#include <string_view>

extern "C" void __tsan_ignore_thread_begin();

namespace {

constexpr std::array unjudged_threads{std::string_view("gdbus"), std::string_view("gmain")};

}  // namespace

// Pulled into every program that links this library (see its CMakeLists.txt).
extern "C" const int tavik_glib_threads_unjudged = 1;

// GLib names each of its threads on that thread as it starts; this definition stands in front of the C library's,
// for GLib's calls too.
extern "C" __attribute__((visibility("default"))) int pthread_setname_np(pthread_t thread, const char* name) {
    using Name = int (*)(pthread_t, const char*);
    static const auto next = reinterpret_cast<Name>(dlsym(RTLD_NEXT, "pthread_setname_np"));
    if (pthread_equal(thread, pthread_self())) {
        for (const auto unjudged : unjudged_threads) {
            if (unjudged == name) __tsan_ignore_thread_begin();
        }
    }
    return next(thread, name);
}
#endif
