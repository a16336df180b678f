// The test binary's operator new and delete: malloc and free, counted on the calling thread
// while a heap probe runs, and failed once when asked. Every form but the aligned ones is
// replaced, so that no library's own form frees what these took (the sanitizers check that new
// and delete match).
#include "heap_probe.hpp"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

namespace {

thread_local bool probing = false;
thread_local std::int64_t live = 0;  // net bytes taken since the probe started
thread_local std::int64_t peak = 0;  // highest `live`
thread_local bool fail_next = false;

}  // namespace

namespace quorvane {

void start_heap_probe() {
    live = 0;
    peak = 0;
    probing = true;
}

std::int64_t stop_heap_probe() {
    probing = false;
    return peak;
}

void fail_next_allocation(bool fail) { fail_next = fail; }

}  // namespace quorvane

void* operator new(std::size_t size) {
    if (fail_next) {
        fail_next = false;
        throw std::bad_alloc();
    }
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (probing) {
        live += static_cast<std::int64_t>(malloc_usable_size(p));
        peak = std::max(peak, live);
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr && probing) live -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}

void* operator new[](std::size_t size) { return operator new(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
