#pragma once
// A bounded, blocking multi-producer channel. `send` waits while the channel is full and fails
// once no receiving end is left; `receive` waits while it is empty and reports the channel
// closed once it is empty and no sending end is left. Ends are counted handles: copying one
// adds an end, destroying (or releasing) it removes one, and the last release of a side wakes
// every thread waiting on the other side, so no thread waits for ever on a dead peer.
//
// Messages pass through a ring of slots without a lock: each slot carries a turn number that
// says whether it waits for a sender or a receiver of the current round, and a sender or
// receiver claims its slot by advancing a shared position. With a lock, one hand-off moved the
// lock, the queue and the size between the two cores several times: a reader could pass a
// million small records to one consumer in 1.2 s that way (0.24 s through the ring), about as
// fast as eight workers take them.
//
// A thread that finds the channel full (or empty) first watches it for a short while before it
// goes to sleep, and a send or receive wakes a thread only when one sleeps: when one side
// keeps pace with the other, messages pass without a system call. Putting a thread to sleep
// and waking it cost more than the whole decomposition of a small array.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvane {

// How long a waiting thread watches the channel, pausing the processor between looks, before
// it sleeps. A thread put to sleep is woken late: on a virtual machine whose idle cores halt,
// a worker that slept on a full result channel was back at work after half a millisecond on
// average, and by then every other worker waited for the collector too. Half a millisecond of
// watching spans most of the collector's and the reader's gaps, so that with a million small
// arrays hardly anyone sleeps (collected in 2.4 s instead of 2.8 s at eight workers; 30 and
// 100 us watches slept thousands of times), and it is still short enough that a thread with
// nothing to wait for soon gives its core back. Bounded by time rather than by a count of
// pauses, whose length differs tenfold between processors. The watch does not offer its core
// to other threads in between: on a virtual machine every such offer is a system call, and
// with eight workers, a reader and a collector on eight cores, a million small arrays were
// collected in about two thirds of the time without them.
inline constexpr std::chrono::microseconds CHANNEL_WATCH{500};
// Pauses between two readings of the clock.
inline constexpr unsigned CHANNEL_PAUSES_PER_LOOK_AT_CLOCK = 64;
// Most slots of one ring. A channel with a larger capacity holds at most this many messages
// (only runs with tens of thousands of workers ask for more), so that its slots, all made up
// front, stay a few megabytes.
inline constexpr std::size_t CHANNEL_MAX_SLOTS = std::size_t{1} << 16;

// A pause in a busy wait: tells the processor that this loop waits for another core.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Watches without a lock until `ready` holds or the watch is over.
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

// One place of the ring. For position p (counted from 0 over the channel's life, slot p mod
// the slot count n), `turn` is 2p while the slot waits for the message of position p, 2p + 1
// once that message is in, and 2(p + n) once it has been taken: the next round's position.
// (Doubled so that a ring of one slot tells a full slot from a free one.)
template <typename T>
struct ChannelSlot {
    std::atomic<std::size_t> turn{0};
    std::optional<T> message;
};

// What both ends of one channel share.
template <typename T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity)
        : slot_count(std::clamp<std::size_t>(capacity, 1, CHANNEL_MAX_SLOTS)),
          slots(std::make_unique<ChannelSlot<T>[]>(slot_count)) {
        for (std::size_t i = 0; i < slot_count; ++i) slots[i].turn.store(2 * i, std::memory_order_relaxed);
    }

    const std::size_t slot_count;  // most messages queued at once
    const std::unique_ptr<ChannelSlot<T>[]> slots;
    // Next positions to fill and to take; each on a cache line of its own, since senders and
    // receivers advance them from different cores.
    alignas(64) std::atomic<std::size_t> send_at{0};
    alignas(64) std::atomic<std::size_t> receive_at{0};

    // The ends and the sleepers. `lock` guards the end counts and the sleeping itself; the
    // copies below are read without it.
    alignas(64) std::mutex lock;
    std::condition_variable not_empty;  // signalled on a new message and when the last sender goes
    std::condition_variable not_full;   // signalled on a taken message and when the last receiver goes
    std::size_t senders = 0;            // live sending ends
    std::size_t receivers = 0;          // live receiving ends
    std::atomic<std::size_t> sleeping_senders{0};    // senders waiting on not_full
    std::atomic<std::size_t> sleeping_receivers{0};  // receivers waiting on not_empty
    std::atomic<bool> no_senders{true};
    std::atomic<bool> no_receivers{true};
};

// Claims the slot of the next position of `at` once its turn is 2p + `side` (0 for a sender,
// 1 for a receiver): returns the slot and sets `pos`, or returns null when that slot's turn
// has not come yet (the ring is full for a sender, empty for a receiver).
template <typename T>
ChannelSlot<T>* claim_slot(ChannelState<T>& s, std::atomic<std::size_t>& at, std::size_t side, std::size_t& pos) {
    pos = at.load(std::memory_order_relaxed);
    for (;;) {
        ChannelSlot<T>& slot = s.slots[pos % s.slot_count];
        const std::size_t turn = slot.turn.load(std::memory_order_acquire);
        if (turn == 2 * pos + side) {
            if (at.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) return &slot;
        } else if (turn < 2 * pos + side) {
            return nullptr;  // the slot is still a round behind
        } else {
            pos = at.load(std::memory_order_relaxed);  // another thread took this position
        }
    }
}

// Puts `message` into the next free slot, or returns false, leaving it untouched, when the
// ring is full.
template <typename T>
bool try_push(ChannelState<T>& s, T& message) {
    std::size_t pos = 0;
    ChannelSlot<T>* slot = claim_slot(s, s.send_at, 0, pos);
    if (slot == nullptr) return false;
    slot->message.emplace(std::move(message));
    slot->turn.store(2 * pos + 1, std::memory_order_release);
    return true;
}

// Takes the oldest message, or nothing when the ring is empty.
template <typename T>
std::optional<T> try_pop(ChannelState<T>& s) {
    std::size_t pos = 0;
    ChannelSlot<T>* slot = claim_slot(s, s.receive_at, 1, pos);
    if (slot == nullptr) return std::nullopt;
    std::optional<T> message(std::move(slot->message));
    slot->message.reset();
    slot->turn.store(2 * (pos + s.slot_count), std::memory_order_release);
    return message;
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
        bool last = false;
        {
            std::lock_guard<std::mutex> guard(state->lock);
            if (--state->receivers == 0) {
                last = true;
                state->no_receivers.store(true, std::memory_order_release);
                state->not_full.notify_all();
            }
        }
        // No receiver is left to race with. A send that saw a receiver just before may still
        // land after this; its message goes with the channel.
        if (last) {
            while (try_pop(*state)) {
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

// A new channel holding at most `capacity` messages (0 is taken as 1, more than
// CHANNEL_MAX_SLOTS as that many), with one end of each kind.
template <typename T>
Channel<T> make_channel(std::size_t capacity) {
    auto state = std::make_shared<ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

// What one attempt to send or receive came to.
enum class ChannelAttempt { done, blocked, closed };

// Repeats `attempt` until it is not blocked: watching first, then asleep on `wakeup`, counted
// in `sleepers` so that the other side knows to wake it.
template <typename T, typename Attempt>
ChannelAttempt wait_for_turn(ChannelState<T>& s, Attempt&& attempt, std::condition_variable& wakeup,
                             std::atomic<std::size_t>& sleepers) {
    ChannelAttempt outcome = attempt();
    if (outcome != ChannelAttempt::blocked) return outcome;
    spin_until([&] { return (outcome = attempt()) != ChannelAttempt::blocked; });
    if (outcome != ChannelAttempt::blocked) return outcome;
    std::unique_lock<std::mutex> guard(s.lock);
    // Pairs with the look in wake_sleeper, both read-modify-writes of `sleepers`: whichever
    // comes second sees the other, so either the other side sees this sleeper, or this thread
    // sees the message or room it made before it looked.
    sleepers.fetch_add(1, std::memory_order_acq_rel);
    while ((outcome = attempt()) == ChannelAttempt::blocked) wakeup.wait(guard);
    sleepers.fetch_sub(1, std::memory_order_relaxed);
    return outcome;
}

// After a message went in or out: wakes one thread of the other side when one sleeps.
template <typename T>
void wake_sleeper(ChannelState<T>& s, std::condition_variable& wakeup, std::atomic<std::size_t>& sleepers) {
    if (sleepers.fetch_add(0, std::memory_order_acq_rel) == 0) return;
    // Taking the lock waits for a sleeper that has counted itself but not yet begun to wait.
    { const std::lock_guard<std::mutex> guard(s.lock); }
    wakeup.notify_one();
}

// Queues `message`, waiting while the channel is full. Returns false, leaving `message` with the
// caller untouched, when no receiving end is left (or `sender` is detached).
template <typename T>
[[nodiscard]] bool send(const Sender<T>& sender, T&& message) {
    ChannelState<T>* s = sender.state.get();
    if (s == nullptr) return false;
    const ChannelAttempt outcome = wait_for_turn(
        *s,
        [s, &message] {
            if (s->no_receivers.load(std::memory_order_acquire)) return ChannelAttempt::closed;
            return try_push(*s, message) ? ChannelAttempt::done : ChannelAttempt::blocked;
        },
        s->not_full, s->sleeping_senders);
    if (outcome == ChannelAttempt::closed) return false;
    wake_sleeper(*s, s->not_empty, s->sleeping_receivers);
    return true;
}

// Takes the oldest message, waiting while the channel is empty and a sender is left. Returns
// nothing when the channel is closed: empty, with no sending end left (or `receiver` detached).
template <typename T>
[[nodiscard]] std::optional<T> receive(const Receiver<T>& receiver) {
    ChannelState<T>* s = receiver.state.get();
    if (s == nullptr) return std::nullopt;
    std::optional<T> message;
    const ChannelAttempt outcome = wait_for_turn(
        *s,
        [s, &message] {
            message = try_pop(*s);
            if (message) return ChannelAttempt::done;
            if (!s->no_senders.load(std::memory_order_acquire)) return ChannelAttempt::blocked;
            // The last sender went after its last send: what it sent is in the ring now.
            message = try_pop(*s);
            return message ? ChannelAttempt::done : ChannelAttempt::closed;
        },
        s->not_empty, s->sleeping_receivers);
    if (outcome == ChannelAttempt::closed) return std::nullopt;
    wake_sleeper(*s, s->not_full, s->sleeping_senders);
    return message;
}

}  // namespace quorvane
