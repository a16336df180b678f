#pragma once
// A pipeline thread that fails writes its failure whole to standard error from the top of its
// body and is marked failed; main then reports it as panicked.
#include <exception>
#include <new>

#include "diagnostics.hpp"

namespace quorvane {

// What a failure says on standard error; out of memory said plainly, without allocating.
inline const char* failure_text(const std::exception& e) {
    return dynamic_cast<const std::bad_alloc*>(&e) != nullptr ? "Out of memory" : e.what();
}

// Calls `body` and tells whether it failed, its failure written whole to standard error first.
// Whatever `body` works on stays with the caller until after the line: a channel end that went
// earlier would let the threads on the other side end, and what follows them (the writer's
// summary) be printed before it.
template <typename Body>
bool run_reporting_failure(Body&& body) noexcept {
    try {
        body();
        return false;
    } catch (const std::exception& e) {
        diag_line(failure_text(e));
    } catch (...) {
        diag_line("unknown failure");
    }
    return true;
}

}  // namespace quorvane
