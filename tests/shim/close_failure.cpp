// Preloaded (LD_PRELOAD) into the binary under test: close() of a descriptor whose file name ends
// in $QUORVANE_FAIL_CLOSE_SUFFIX closes it, then reports an input/output error, as a network or
// quota-limited file system reports a write it could not complete.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using CloseFunction = int (*)(int);

bool names_failing_file(int fd) {
    const char* suffix = std::getenv("QUORVANE_FAIL_CLOSE_SUFFIX");
    if (suffix == nullptr || *suffix == '\0') return false;
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    const std::size_t length = std::strlen(suffix);
    return n >= static_cast<ssize_t>(length) && std::memcmp(target + n - length, suffix, length) == 0;
}

}  // namespace

extern "C" int close(int fd) {
    static const auto real_close = reinterpret_cast<CloseFunction>(dlsym(RTLD_NEXT, "close"));
    const int saved = errno;
    const bool fail = names_failing_file(fd);
    errno = saved;
    const int result = real_close(fd);
    if (result != 0 || !fail) return result;
    errno = EIO;
    return -1;
}
