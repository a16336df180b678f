#pragma once
// A bounded, blocking multi-producer channel. `send` waits while the channel is full and fails
// once no receiving end is left; `receive` waits while it is empty and reports the channel
// closed once it is empty and no sending end is left. Ends are counted handles: copying one
// adds an end, destroying (or releasing) it removes one, and the last release of a side wakes
// every thread waiting on the other side, so no thread waits for ever on a dead peer.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvane {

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
};

// One sending end. A default-constructed or released sender is detached and cannot send.
template <typename T>
struct Sender {
    std::shared_ptr<ChannelState<T>> state;  // null once released

    Sender() = default;
    explicit Sender(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {
        if (state) {
            std::lock_guard<std::mutex> guard(state->lock);
            ++state->senders;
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
            if (--state->senders == 0) state->not_empty.notify_all();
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
                dropped.swap(state->queue);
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

// Queues `message`, waiting while the channel is full. Returns false, leaving `message` with the
// caller untouched, when no receiving end is left (or `sender` is detached).
template <typename T>
[[nodiscard]] bool send(const Sender<T>& sender, T&& message) {
    ChannelState<T>* s = sender.state.get();
    if (s == nullptr) return false;
    std::unique_lock<std::mutex> guard(s->lock);
    s->not_full.wait(guard, [s] { return s->receivers == 0 || s->queue.size() < s->capacity; });
    if (s->receivers == 0) return false;
    s->queue.push_back(std::move(message));
    guard.unlock();
    s->not_empty.notify_one();
    return true;
}

// Takes the oldest message, waiting while the channel is empty and a sender is left. Returns
// nothing when the channel is closed: empty, with no sending end left (or `receiver` detached).
template <typename T>
[[nodiscard]] std::optional<T> receive(const Receiver<T>& receiver) {
    ChannelState<T>* s = receiver.state.get();
    if (s == nullptr) return std::nullopt;
    std::unique_lock<std::mutex> guard(s->lock);
    s->not_empty.wait(guard, [s] { return !s->queue.empty() || s->senders == 0; });
    if (s->queue.empty()) return std::nullopt;
    std::optional<T> message(std::move(s->queue.front()));
    s->queue.pop_front();
    guard.unlock();
    s->not_full.notify_one();
    return message;
}

}  // namespace quorvane
