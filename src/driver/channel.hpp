#pragma once
// A bounded, blocking multi-producer channel. `send` waits while the channel is full and fails
// once no receiving end is left; `receive` waits while it is empty and reports the channel
// closed once it is empty and no sending end is left. Ends are counted handles: copying one
// adds an end, destroying (or releasing) it removes one, and the last release of a side wakes
// every thread waiting on the other side, so no thread waits for ever on a dead peer.
//
// A thread that finds the channel full (or empty) first watches it for a short while before it
// goes to sleep, and a send or receive wakes a thread only when one sleeps: when one side
// keeps pace with the other, messages pass without a system call. Putting a thread to sleep
// and waking it cost more than the whole decomposition of a small array.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvane {

// How long a waiting thread watches the channel, pausing the processor between looks, before
// it sleeps: about as long as a worker takes for a small array, so that a thread whose peer
// keeps pace never sleeps, and short enough that a thread with nothing to wait for soon gives
// its core back. Bounded by time rather than by a count of pauses, whose length differs
// tenfold between processors. The watch does not offer its core to other threads in between:
// on a virtual machine every such offer is a system call, and with eight workers, a reader and
// a collector on eight cores, a million small arrays were collected in about two thirds of the
// time without them.
inline constexpr std::chrono::microseconds CHANNEL_WATCH{30};
// Pauses between two readings of the clock.
inline constexpr unsigned CHANNEL_PAUSES_PER_LOOK_AT_CLOCK = 64;

// A pause in a busy wait: tells the processor that this loop waits for another core.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// What both ends of one channel share.
template <typename T>
struct ChannelState {
    std::mutex lock;
    std::condition_variable not_empty;  // signalled on a new message and when the last sender goes
    std::condition_variable not_full;   // signalled on a taken message and when the last receiver goes
    std::deque<T> queue;                // messages in sending order
    std::size_t capacity = 1;           // most messages queued at once, at least 1
    std::size_t senders = 0;            // live sending ends
    std::size_t receivers = 0;          // live receiving ends
    std::size_t sleeping_senders = 0;   // senders waiting on not_full
    std::size_t sleeping_receivers = 0; // receivers waiting on not_empty
    // Copies of queue.size(), senders == 0 and receivers == 0, written under `lock`, read
    // without it by a thread watching the channel before it takes the lock.
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> no_senders{true};
    std::atomic<bool> no_receivers{true};
};

// Watches the channel without the lock until `ready` holds or the watch is over.
template <typename Ready>
void spin_until(Ready&& ready) noexcept {
    if (ready()) return;
    const auto until = std::chrono::steady_clock::now() + CHANNEL_WATCH;
    for (;;) {
        for (unsigned i = 0; i < CHANNEL_PAUSES_PER_LOOK_AT_CLOCK; ++i) {
            spin_pause();
            if (ready()) return;
        }
        if (std::chrono::steady_clock::now() >= until) return;
    }
}

// Locks `lock`, watching it for a while before sleeping on it, as the channels do: a thread
// that sleeps on a mutex held for a moment is woken much later than it could have gone on.
inline void lock_watching(std::mutex& lock) {
    bool taken = false;
    spin_until([&] { return taken = lock.try_lock(); });
    if (!taken) lock.lock();
}

// One sending end. A default-constructed or released sender is detached and cannot send.
template <typename T>
struct Sender {
    std::shared_ptr<ChannelState<T>> state;  // null once released

    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {
        if (state) {
            std::lock_guard<std::mutex> guard(state->lock);
            ++state->senders;
            state->no_senders.store(false, std::memory_order_relaxed);
        }
    }
    Sender(const Sender& other) : Sender(other.state) {}
    Sender(Sender&& other) noexcept : state(std::move(other.state)) {}
    Sender& operator=(Sender other) noexcept {
        std::swap(state, other.state);
        return *this;
    }
    ~Sender() { release(); }

    // Gives up this end; when it was the last sender, waiting receivers see the channel closed.
    void release() noexcept {
        if (!state) return;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (--state->senders == 0) {
                state->no_senders.store(true, std::memory_order_release);
                state->not_empty.notify_all();
            }
        }
        state.reset();
    }
};

// One receiving end. A default-constructed or released receiver is detached.
template <typename T>
struct Receiver {
    std::shared_ptr<ChannelState<T>> state;  // null once released

    Receiver() = default;
    explicit Receiver(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {
        if (state) {
            std::lock_guard<std::mutex> guard(state->lock);
            ++state->receivers;
            state->no_receivers.store(false, std::memory_order_relaxed);
        }
    }
    Receiver(const Receiver& other) : Receiver(other.state) {}
    Receiver(Receiver&& other) noexcept : state(std::move(other.state)) {}
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state, other.state);
        return *this;
    }
    ~Receiver() { release(); }

    // Gives up this end; when it was the last receiver, waiting senders fail, and the queued
    // messages are destroyed.
    void release() noexcept {
        if (!state) return;
        std::deque<T> dropped;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (--state->receivers == 0) {
                state->no_receivers.store(true, std::memory_order_release);
                dropped.swap(state->queue);
                state->queued.store(0, std::memory_order_relaxed);
                state->not_full.notify_all();
            }
        }
        state.reset();
    }
};

// The two ends of a new channel.
template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A new channel holding at most `capacity` messages (0 is taken as 1), with one end of each kind.
template <typename T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>();
    state->capacity = capacity == 0 ? 1 : capacity;
    return {Sender<T>(state), Receiver<T>(state)};
}

// Locks the channel once `ready` holds: watches it first without the lock (`looks_ready`, on
// the atomic copies), then sleeps on `wakeup`, counted in `sleepers` so that the other side
// knows to wake it.
template <typename T, typename LooksReady, typename Ready>
std::unique_lock<std::mutex> lock_when(ChannelState<T>& s, LooksReady&& looks_ready, Ready&& ready,
                                       std::condition_variable& wakeup, std::size_t& sleepers) {
    spin_until(looks_ready);
    lock_watching(s.lock);
    std::unique_lock<std::mutex> guard(s.lock, std::adopt_lock);
    while (!ready()) {
        ++sleepers;
        wakeup.wait(guard);
        --sleepers;
    }
    return guard;
}

// Publishes the queue's new size, unlocks, and wakes one thread of the other side when one sleeps.
template <typename T>
void release_after_change(ChannelState<T>& s, std::unique_lock<std::mutex>& guard, std::condition_variable& wakeup,
                          std::size_t sleepers) {
    s.queued.store(s.queue.size(), std::memory_order_relaxed);
    const bool wake = sleepers != 0;
    guard.unlock();
    if (wake) wakeup.notify_one();
}

// Queues `message`, waiting while the channel is full. Returns false, leaving `message` with the
// caller untouched, when no receiving end is left (or `sender` is detached).
template <typename T>
[[nodiscard]] bool send(const Sender<T>& sender, T&& message) {
    ChannelState<T>* s = sender.state.get();
    if (s == nullptr) return false;
    std::unique_lock<std::mutex> guard = lock_when(
        *s,
        [s] {
            return s->queued.load(std::memory_order_relaxed) < s->capacity ||
                   s->no_receivers.load(std::memory_order_relaxed);
        },
        [s] { return s->receivers == 0 || s->queue.size() < s->capacity; }, s->not_full, s->sleeping_senders);
    if (s->receivers == 0) return false;
    s->queue.push_back(std::move(message));
    release_after_change(*s, guard, s->not_empty, s->sleeping_receivers);
    return true;
}

// Takes the oldest message, waiting while the channel is empty and a sender is left. Returns
// nothing when the channel is closed: empty, with no sending end left (or `receiver` detached).
template <typename T>
[[nodiscard]] std::optional<T> receive(const Receiver<T>& receiver) {
    ChannelState<T>* s = receiver.state.get();
    if (s == nullptr) return std::nullopt;
    std::unique_lock<std::mutex> guard = lock_when(
        *s,
        [s] {
            return s->queued.load(std::memory_order_relaxed) != 0 || s->no_senders.load(std::memory_order_relaxed);
        },
        [s] { return !s->queue.empty() || s->senders == 0; }, s->not_empty, s->sleeping_receivers);
    if (s->queue.empty()) return std::nullopt;
    std::optional<T> message(std::move(s->queue.front()));
    s->queue.pop_front();
    release_after_change(*s, guard, s->not_full, s->sleeping_senders);
    return message;
}

}  // namespace quorvane
