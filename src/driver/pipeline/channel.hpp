#pragma once
// A bounded, blocking multi-producer, multi-consumer channel. `send` waits while the channel is
// full and fails once no receiving end is left; `receive` waits while it is empty and reports
// the channel closed once it is empty and no sending end is left. Ends are counted handles:
// copying one adds an end, destroying (or releasing) it removes one, and the last release of a
// side wakes every thread waiting on the other side, so no thread waits for ever on a dead peer.
//
// Messages pass through a lock-free ring (channel_ring.hpp). A thread that finds the ring full
// (or empty) waits as wait_policy.hpp says, watching before it sleeps; a send or receive wakes a
// thread only when one sleeps, so that when one side keeps pace with the other, messages pass
// without a system call.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "driver/pipeline/channel_ring.hpp"
#include "driver/pipeline/wait_policy.hpp"

namespace quorvane {

// What one side of a channel keeps besides its place in the ring.
struct alignas(64) ChannelSideState {
    std::condition_variable wakeup;        // signalled when a thread of this side may go on
    std::size_t ends = 0;                  // live ends of this side, guarded by the channel's lock
    std::atomic<std::size_t> sleepers{0};  // threads of this side asleep on `wakeup`
    std::atomic<bool> none_left{true};     // no end of this side is left (read without the lock)
    WatchBudget budget;                    // how long a thread of this side watches before it sleeps
};

// What both ends of one channel share.
template <typename T>
struct ChannelState {
    // `first`: the ring's first position (0 but in tests of wrapping turns).
    ChannelState(std::size_t capacity, std::shared_ptr<SharedWaitPlan> waits, std::uint64_t first = 0)
        : ring(capacity, first), plan(std::move(waits)) {}

    ChannelRing<T> ring;
    const std::shared_ptr<SharedWaitPlan> plan;  // how the threads of both sides wait, never null
    alignas(64) std::mutex lock;  // guards the end counts and the sleeping itself
    ChannelSideState side[2];     // indexed by ChannelSide
};

constexpr ChannelSide other_side(ChannelSide side) { return side == SEND_SIDE ? RECEIVE_SIDE : SEND_SIDE; }

// One end of a channel: a sender (SEND_SIDE) or a receiver (RECEIVE_SIDE). A default-constructed
// or released end is detached and can neither send nor receive.
template <typename T, ChannelSide Side>
struct ChannelEnd {
    std::shared_ptr<ChannelState<T>> state;  // null once released

    ChannelEnd() = default;
    explicit ChannelEnd(std::shared_ptr<ChannelState<T>> s) : state(std::move(s)) {
        if (state) {
            const std::lock_guard<std::mutex> guard(state->lock);
            ++state->side[Side].ends;
            state->side[Side].none_left.store(false, std::memory_order_relaxed);
        }
    }
    ChannelEnd(const ChannelEnd& other) : ChannelEnd(other.state) {}
    ChannelEnd(ChannelEnd&& other) noexcept : state(std::move(other.state)) {}
    ChannelEnd& operator=(ChannelEnd other) noexcept {
        std::swap(state, other.state);
        return *this;
    }
    ~ChannelEnd() { release(); }

    // Gives up this end. When it was the last of its side, the threads waiting on the other side
    // go on: receivers see the channel closed once it is empty, senders fail. The last receiver
    // also destroys the queued messages.
    void release() noexcept {
        if (!state) return;
        // A thread that lets go of an end may be about to end or to wait in another way.
        before_blocking();
        bool last = false;
        {
            const std::lock_guard<std::mutex> guard(state->lock);
            if (--state->side[Side].ends == 0) {
                last = true;
                state->side[Side].none_left.store(true, std::memory_order_release);
                state->side[other_side(Side)].wakeup.notify_all();
            }
        }
        // No receiver is left to race with. A send that saw a receiver just before may still
        // land after this; its message goes with the channel.
        if constexpr (Side == RECEIVE_SIDE) {
            if (last) {
                while (try_pop(state->ring)) {
                }
            }
        }
        state.reset();
    }
};

template <typename T>
using Sender = ChannelEnd<T, SEND_SIDE>;
template <typename T>
using Receiver = ChannelEnd<T, RECEIVE_SIDE>;

// The two ends of a new channel.
template <typename T>
struct Channel {
    Sender<T> sender;
    Receiver<T> receiver;
};

// A new channel holding at most `capacity` messages (0 is taken as 1, more than
// CHANNEL_MAX_SLOTS as that many), with one end of each kind, whose threads wait as `plan` says
// now and after any change. `first`: as for ChannelState.
template <typename T>
Channel<T> make_channel(std::size_t capacity, std::shared_ptr<SharedWaitPlan> plan, std::uint64_t first = 0) {
    auto state = std::make_shared<ChannelState<T>>(capacity, plan, first);
    for (ChannelSideState& side : state->side) add_wake_place(*plan, WakePlace{state, &state->lock, &side.wakeup});
    return {Sender<T>(state), Receiver<T>(state)};
}

// A new channel whose threads wait as `plan` says for good.
template <typename T>
Channel<T> make_channel(std::size_t capacity, WaitPlan plan = {}, std::uint64_t first = 0) {
    return make_channel<T>(capacity, std::make_shared<SharedWaitPlan>(plan), first);
}

// How the threads of `end`'s channel wait now; the default plan for a detached end.
template <typename T, ChannelSide Side>
WaitPlan wait_plan(const ChannelEnd<T, Side>& end) {
    return end.state ? current_plan(*end.state->plan) : WaitPlan{};
}

// What one attempt to send or receive came to.
enum class ChannelAttempt { done, blocked, closed };

// Repeats `attempt` for a thread of `side` until it is not blocked: watching first, then asleep,
// counted among the side's sleepers so that the other side knows to wake it.
template <typename T, typename Attempt>
ChannelAttempt wait_for_turn(ChannelState<T>& s, ChannelSide side, Attempt&& attempt) {
    ChannelSideState& me = s.side[side];
    ChannelAttempt outcome = ChannelAttempt::blocked;
    if (watch(current_plan(*s.plan), me.budget, [&] { return (outcome = attempt()) != ChannelAttempt::blocked; })) {
        return outcome;
    }
    before_blocking();
    std::unique_lock<std::mutex> guard(s.lock);
    // Pairs with the look in wake_sleeper, both read-modify-writes of `sleepers`: whichever
    // comes second sees the other, so either the other side sees this sleeper, or this thread
    // sees the message or room it made before it looked.
    me.sleepers.fetch_add(1, std::memory_order_acq_rel);
    while ((outcome = attempt()) == ChannelAttempt::blocked) me.wakeup.wait(guard);
    // The wake-up of a message (or room) may have gone to a sleeper that found the slot before it
    // not yet filled and slept again: when sleepers remain and the ring is ready for one of them,
    // pass the wake-up on, or it would sleep beside a message until the next send.
    if (me.sleepers.fetch_sub(1, std::memory_order_acq_rel) > 1 && ring_ready(s.ring, side)) me.wakeup.notify_one();
    return outcome;
}

// After a message went in or out: wakes one thread of `side` when one sleeps (or owes the wake,
// as wait_policy.hpp says).
template <typename T>
void wake_sleeper(const std::shared_ptr<ChannelState<T>>& s, ChannelSide side) {
    ChannelSideState& them = s->side[side];
    // Pairs with the count in wait_for_turn (see there).
    if (them.sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    wake_or_owe(*s->plan, s, s->lock, them.wakeup);
}

// Queues `message`, waiting while the channel is full. Returns false, leaving `message` with the
// caller untouched, when no receiving end is left (or `sender` is detached).
template <typename T>
[[nodiscard]] bool send(const Sender<T>& sender, T&& message) {
    ChannelState<T>* s = sender.state.get();
    if (s == nullptr) return false;
    const ChannelAttempt outcome = wait_for_turn(*s, SEND_SIDE, [s, &message] {
        if (s->side[RECEIVE_SIDE].none_left.load(std::memory_order_acquire)) return ChannelAttempt::closed;
        return try_push(s->ring, message) ? ChannelAttempt::done : ChannelAttempt::blocked;
    });
    if (outcome == ChannelAttempt::closed) return false;
    wake_sleeper(sender.state, RECEIVE_SIDE);
    return true;
}

// Takes the oldest message, waiting while the channel is empty and a sender is left. Returns
// nothing when the channel is closed: empty, with no sending end left (or `receiver` detached).
template <typename T>
[[nodiscard]] std::optional<T> receive(const Receiver<T>& receiver) {
    ChannelState<T>* s = receiver.state.get();
    if (s == nullptr) return std::nullopt;
    std::optional<T> message;
    const ChannelAttempt outcome = wait_for_turn(*s, RECEIVE_SIDE, [s, &message] {
        message = try_pop(s->ring);
        if (message) return ChannelAttempt::done;
        if (!s->side[SEND_SIDE].none_left.load(std::memory_order_acquire)) return ChannelAttempt::blocked;
        // The last sender went after its last send: what it sent is in the ring now.
        message = try_pop(s->ring);
        return message ? ChannelAttempt::done : ChannelAttempt::closed;
    });
    if (outcome == ChannelAttempt::closed) return std::nullopt;
    wake_sleeper(receiver.state, SEND_SIDE);
    return message;
}

}  // namespace quorvane
