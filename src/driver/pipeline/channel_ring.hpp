#pragma once
// The ring of slots that a channel's messages pass through without a lock. Each slot carries a
// turn number that says whether it waits for a sender or a receiver of the current round, and a
// sender or receiver claims its slot by advancing a shared position. A hand-off through a lock
// moves the lock, the queue and its size between the two cores several times; through the ring
// it moves one slot (bench_driver's BM_ChannelPipeline).
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorvane {

// Most slots of one ring. A channel with a larger capacity holds at most this many messages
// (only runs with tens of thousands of workers ask for more), so that its slots, all made up
// front, stay a few megabytes.
inline constexpr std::size_t CHANNEL_MAX_SLOTS = std::size_t{1} << 16;

// The two sides of a channel, which also index what the channel keeps per side.
enum ChannelSide : std::size_t { SEND_SIDE = 0, RECEIVE_SIDE = 1 };

// One place of the ring. For position p (counted from the ring's start over the channel's life,
// slot p mod the slot count n), `turn` is 2p while the slot waits for the message of position p,
// 2p + 1 once that message is in, and 2(p + n) once it has been taken: the next round's position.
// (Doubled so that a ring of one slot tells a full slot from a free one.) Positions are 64-bit on
// every platform and never wrap: 2^64 messages would take centuries at one a nanosecond, and a
// slot count that is not a power of two would jump slots there. Turns, twice a position, wrap
// after 2^63 messages; they are compared by their difference, which wrapping leaves intact.
template <typename T>
struct ChannelSlot {
    std::atomic<std::uint64_t> turn{0};
    std::optional<T> message;
};

template <typename T>
struct ChannelRing {
    // A message must not throw while it moves in or out: a throw between claiming a slot and
    // handing it on would leave the slot claimed for ever and wedge the ring.
    static_assert(std::is_nothrow_move_constructible_v<T>, "channel messages must move without throwing");

    // `first` is the position of the first message (0 but in tests of wrapping turns).
    explicit ChannelRing(std::size_t capacity, std::uint64_t first = 0)
        : slot_count(std::clamp<std::size_t>(capacity, 1, CHANNEL_MAX_SLOTS)),
          slots(std::make_unique<ChannelSlot<T>[]>(slot_count)) {
        for (std::uint64_t p = first; p != first + slot_count; ++p) {
            slots[p % slot_count].turn.store(2 * p, std::memory_order_relaxed);
        }
        at[SEND_SIDE].value.store(first, std::memory_order_relaxed);
        at[RECEIVE_SIDE].value.store(first, std::memory_order_relaxed);
    }

    const std::size_t slot_count;  // most messages queued at once
    const std::unique_ptr<ChannelSlot<T>[]> slots;
    // Next positions to fill (SEND_SIDE) and to take (RECEIVE_SIDE); each on a cache line of its
    // own, since senders and receivers advance them from different cores.
    struct alignas(64) Position {
        std::atomic<std::uint64_t> value{0};
    };
    Position at[2];
};

// How far `turn` is ahead of the turn that position `pos` waits for on `side`: 0 when its turn
// has come, below 0 while the slot is still a round behind.
inline std::int64_t turn_lead(std::uint64_t turn, std::uint64_t pos, ChannelSide side) noexcept {
    return static_cast<std::int64_t>(turn - (2 * pos + side));
}

// Whether the slot of the next position of `side` is ready for it (the ring holds a message for
// a receiver, or room for a sender). A hint: another thread may take it first.
template <typename T>
bool ring_ready(const ChannelRing<T>& r, ChannelSide side) noexcept {
    const std::uint64_t pos = r.at[side].value.load(std::memory_order_relaxed);
    return turn_lead(r.slots[pos % r.slot_count].turn.load(std::memory_order_acquire), pos, side) >= 0;
}

// Claims the slot of the next position of `side` once its turn has come: returns the slot and
// sets `pos`, or returns null when it has not come yet (the ring is full for a sender, empty for
// a receiver).
template <typename T>
ChannelSlot<T>* claim_slot(ChannelRing<T>& r, ChannelSide side, std::uint64_t& pos) noexcept {
    std::atomic<std::uint64_t>& at = r.at[side].value;
    pos = at.load(std::memory_order_relaxed);
    for (;;) {
        ChannelSlot<T>& slot = r.slots[pos % r.slot_count];
        const std::int64_t lead = turn_lead(slot.turn.load(std::memory_order_acquire), pos, side);
        if (lead == 0) {
            if (at.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) return &slot;
        } else if (lead < 0) {
            return nullptr;
        } else {
            pos = at.load(std::memory_order_relaxed);  // another thread took this position
        }
    }
}

// Puts `message` into the next free slot, or returns false, leaving it untouched, when the ring
// is full.
template <typename T>
bool try_push(ChannelRing<T>& r, T& message) noexcept {
    std::uint64_t pos = 0;
    ChannelSlot<T>* slot = claim_slot(r, SEND_SIDE, pos);
    if (slot == nullptr) return false;
    slot->message.emplace(std::move(message));
    slot->turn.store(2 * pos + 1, std::memory_order_release);
    return true;
}

// Takes the oldest message, or nothing when the ring is empty.
template <typename T>
std::optional<T> try_pop(ChannelRing<T>& r) noexcept {
    std::uint64_t pos = 0;
    ChannelSlot<T>* slot = claim_slot(r, RECEIVE_SIDE, pos);
    if (slot == nullptr) return std::nullopt;
    std::optional<T> message(std::move(slot->message));
    slot->message.reset();
    slot->turn.store(2 * (pos + r.slot_count), std::memory_order_release);
    return message;
}

}  // namespace quorvane
