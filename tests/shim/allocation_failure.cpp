// Preloaded (LD_PRELOAD) into the binary under test: once the process has started
// $QUORVANE_FAIL_NEW_AFTER_THREADS threads, the next operator new on the thread that started the
// last of them throws std::bad_alloc, as an allocation fails when memory runs out just then.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using NewFunction = void* (*)(std::size_t);

std::atomic<long> threads_started{0};
thread_local bool fail_next = false;

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
    static const auto real_create = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    static const char* const after = std::getenv("QUORVANE_FAIL_NEW_AFTER_THREADS");
    const int result = real_create(thread, attr, start, arg);
    if (result == 0 && after != nullptr && ++threads_started == std::atol(after)) fail_next = true;
    return result;
}

void* operator new(std::size_t size) {
    static const auto real_new = reinterpret_cast<NewFunction>(dlsym(RTLD_NEXT, "_Znwm"));
    if (fail_next) {
        fail_next = false;
        throw std::bad_alloc();
    }
    return real_new(size);
}
