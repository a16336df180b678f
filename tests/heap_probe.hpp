#pragma once
// Net heap growth of the calling thread while a function runs, for tests that bound what a
// function holds at once. Counts the usable bytes of every operator new and delete on this
// thread (the test binary replaces both); memory freed that was taken before the probe counts
// as negative growth. Also makes one allocation fail, for tests of running out of memory.
#include <cstdint>
#include <utility>

namespace quorvane {

// Starts counting this thread's heap bytes from zero.
void start_heap_probe();

// Stops counting; returns the highest net growth seen since start_heap_probe (>= 0).
std::int64_t stop_heap_probe();

// Makes the next operator new on this thread throw std::bad_alloc, once, as when memory runs out
// just then; `false` takes that back.
void fail_next_allocation(bool fail = true);

// Runs `fn` and returns the highest net heap growth of this thread during it.
template <class Fn>
std::int64_t peak_heap_growth(Fn&& fn) {
    start_heap_probe();
    std::forward<Fn>(fn)();
    return stop_heap_probe();
}

}  // namespace quorvane
