#pragma once
// Uninitialised scratch buffers for the large per-array working data of the searches.
//
// Fresh memory costs a page fault and a cleared page at the first touch of every page, and the
// searches write their buffers across the whole array length for every array. So the buffers
// are never cleared, big ones are allocated aligned to 2 MB with transparent huge pages requested
// (one fault per 2 MB instead of per 4 kB), and a buffer kept by a worker thread serves every array that
// thread decomposes, up to a retained size.
#include <cstddef>
#include <cstdlib>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include <sys/mman.h>

namespace quorvane {

// Bytes from which a scratch buffer gets memory of its own, aligned to and rounded up to huge
// pages, with huge pages requested.
inline constexpr std::size_t SCRATCH_HUGE_PAGE = std::size_t{2} << 20;
// Bytes a worker's buffer may keep between arrays; a larger one is released after its array,
// so that a few very long arrays do not pin their memory in every worker for the whole run.
inline constexpr std::size_t SCRATCH_RETAINED = std::size_t{16} << 20;

// An uninitialised array of a trivially copyable type that grows on demand and never shrinks
// by itself; its contents are undefined after every resize.
template <class T>
class ScratchArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ScratchArray() = default;
    ScratchArray(const ScratchArray&) = delete;
    ScratchArray& operator=(const ScratchArray&) = delete;
    ScratchArray(ScratchArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)), mapped_(other.mapped_) {}
    ScratchArray& operator=(ScratchArray&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            mapped_ = other.mapped_;
        }
        return *this;
    }
    ~ScratchArray() { release(); }

    // Makes room for n elements, keeping the memory when it is already large enough.
    void resize(std::size_t n) {
        if (n > capacity_) {
            release();
            allocate(n);
        }
        size_ = n;
    }
    // Gives the memory back when it holds more than `max_bytes`.
    void trim(std::size_t max_bytes) {
        if (capacity_ > max_bytes / sizeof(T)) release();
    }
    std::size_t size() const { return size_; }
    T* data() { return data_; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    void allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T) - SCRATCH_HUGE_PAGE) throw std::bad_alloc();
        std::size_t bytes = n * sizeof(T);
        mapped_ = bytes >= SCRATCH_HUGE_PAGE;
        if (mapped_) {
            // Aligned to the huge page, or the kernel can back only the inner part with them.
            bytes = (bytes + SCRATCH_HUGE_PAGE - 1) / SCRATCH_HUGE_PAGE * SCRATCH_HUGE_PAGE;
            void* p = std::aligned_alloc(SCRATCH_HUGE_PAGE, bytes);
            if (p == nullptr) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
            ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint; failure only costs speed
#endif
            data_ = static_cast<T*>(p);
        } else {
            data_ = static_cast<T*>(::operator new(bytes));
        }
        capacity_ = bytes / sizeof(T);
    }
    void release() {
        if (data_ == nullptr) return;
        if (mapped_) {
            std::free(data_);
        } else {
            ::operator delete(data_);
        }
        data_ = nullptr;
        size_ = 0;
        capacity_ = 0;
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

// One of the calling thread's scratch arrays, lent for one use: sized to n on entry, trimmed to
// SCRATCH_RETAINED on exit. `Tag` tells apart the arrays of one element type (each distinct Tag
// is its own buffer), so users must not nest two leases of the same Tag and T.
template <class T, class Tag>
class ScratchLease {
public:
    explicit ScratchLease(std::size_t n) : array_(thread_array()) { array_.resize(n); }
    ~ScratchLease() { array_.trim(SCRATCH_RETAINED); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    ScratchArray<T>& get() { return array_; }

private:
    static ScratchArray<T>& thread_array() {
        thread_local ScratchArray<T> array;
        return array;
    }
    ScratchArray<T>& array_;
};

}  // namespace quorvane
