#include "diagnostics.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "owed_wakes.hpp"

namespace quorvane {
namespace {

std::mutex& stderr_lock() {
    static std::mutex lock;
    return lock;
}

void write_locked(std::string_view text, std::string_view end = {}) {
    // Standard error may be a pipe that its reader drains slowly, and the lock may be held by a
    // thread blocked on it.
    before_blocking();
    std::lock_guard<std::mutex> guard(stderr_lock());
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (!end.empty()) std::fwrite(end.data(), 1, end.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void diag_line(std::string_view text) {
    // Nothing is allocated, so that the message that memory ran out can be written. A line that
    // fits the buffer goes out in one piece; a longer one in two, still under the lock.
    char buffer[1024];
    if (text.size() < sizeof buffer) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\n';
        write_locked(std::string_view(buffer, text.size() + 1));
        return;
    }
    write_locked(text, "\n");
}

void diag_write(std::string_view text) { write_locked(text); }

}  // namespace quorvane
