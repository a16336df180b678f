#include "diagnostics.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace quorvane {
namespace {

std::mutex& stderr_lock() {
    static std::mutex lock;
    return lock;
}

void write_locked(std::string_view text) {
    std::lock_guard<std::mutex> guard(stderr_lock());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void diag_line(std::string_view text) {
    // Built on the stack when it fits: the message that memory ran out must not need memory.
    char buffer[1024];
    if (text.size() < sizeof buffer) {
        std::memcpy(buffer, text.data(), text.size());
        buffer[text.size()] = '\n';
        write_locked(std::string_view(buffer, text.size() + 1));
        return;
    }
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    write_locked(line);
}

void diag_write(std::string_view text) { write_locked(text); }

}  // namespace quorvane
