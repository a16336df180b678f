#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/pipeline/channel.hpp"

namespace quorvane {
namespace {

// Messages queued now; exact only while no send or receive is under way.
std::size_t queued(const Receiver<int>& rx) { return rx.state->ring.at[SEND_SIDE].value.load() - rx.state->ring.at[RECEIVE_SIDE].value.load(); }

TEST(Channel, DeliversInOrderAndNeverHoldsMoreThanItsCapacity) {
    auto [tx, rx] = make_channel<int>(3);
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 500; ++i) ASSERT_TRUE(send(tx, int(i)));
    });
    std::size_t most = 0;
    for (int expected = 0; expected < 500; ++expected) {
        most = std::max(most, queued(rx));
        const std::optional<int> got = receive(rx);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected);
    }
    producer.join();
    EXPECT_LE(most, 3U);
    EXPECT_FALSE(receive(rx).has_value());  // the only sender is gone and nothing is queued
}

TEST(Channel, QueuedMessagesOutliveTheLastSender) {
    auto [tx, rx] = make_channel<std::string>(4);
    ASSERT_TRUE(send(tx, std::string("a")));
    ASSERT_TRUE(send(tx, std::string("b")));
    tx.release();
    EXPECT_EQ(receive(rx), "a");
    EXPECT_EQ(receive(rx), "b");
    EXPECT_FALSE(receive(rx).has_value());
}

TEST(Channel, SendFailsAndKeepsTheMessageWithoutReceiver) {
    auto [tx, rx] = make_channel<std::string>(2);
    rx.release();
    std::string message = "kept";
    EXPECT_FALSE(send(tx, std::move(message)));
    EXPECT_EQ(message, "kept");
}

// Waits up to ten seconds for `done` to hold; whether it did.
template <typename Done>
bool eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether a sender (`sender`) or a receiver of the channel is seen asleep in it and has still not
// returned (`outcome` unset) a while later.
bool stays_asleep(ChannelState<int>& state, bool sender, const std::atomic<int>& outcome) {
    const bool slept = eventually([&] {
        const std::lock_guard<std::mutex> guard(state.lock);
        return state.side[sender ? SEND_SIDE : RECEIVE_SIDE].sleepers == 1;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return slept && outcome.load() == -1;
}

constexpr bool SENDER = true;
constexpr bool RECEIVER = false;

// The sender waits on the full channel until the receiver goes; then its send fails.
TEST(Channel, ReleasingTheReceiverWakesABlockedSender) {
    auto [tx, rx] = make_channel<int>(1);
    ASSERT_TRUE(send(tx, 1));  // the channel is now full
    const std::shared_ptr<ChannelState<int>> state = tx.state;
    std::atomic<int> outcome{-1};
    std::thread blocked([&tx = tx, &outcome] { outcome = send(tx, 2) ? 1 : 0; });
    EXPECT_TRUE(stays_asleep(*state, SENDER, outcome));
    rx.release();
    blocked.join();
    EXPECT_EQ(outcome.load(), 0);
}

// The receiver waits on the empty channel, also when a sender goes while another is left, and
// wakes with the message that sender then sends.
TEST(Channel, ABlockedReceiverWaitsWhileASenderIsLeft) {
    auto [tx, rx] = make_channel<int>(1);
    Sender<int> second = tx;  // a copy is a second sending end
    const std::shared_ptr<ChannelState<int>> state = tx.state;
    std::atomic<int> outcome{-1};
    std::thread blocked([&rx = rx, &outcome] {
        const std::optional<int> got = receive(rx);
        outcome = got ? *got : 0;
    });
    EXPECT_TRUE(stays_asleep(*state, RECEIVER, outcome));
    tx.release();
    EXPECT_TRUE(stays_asleep(*state, RECEIVER, outcome));
    ASSERT_TRUE(send(second, 42));
    blocked.join();
    EXPECT_EQ(outcome.load(), 42);
    second.release();
    EXPECT_FALSE(receive(rx).has_value());
}

// A receiver waiting on an empty channel wakes, with nothing, when the last sender goes.
TEST(Channel, ReleasingTheLastSenderWakesABlockedReceiver) {
    auto [tx, rx] = make_channel<int>(1);
    const std::shared_ptr<ChannelState<int>> state = tx.state;
    std::atomic<int> outcome{-1};
    std::thread blocked([&rx = rx, &outcome] { outcome = receive(rx).has_value() ? 1 : 0; });
    EXPECT_TRUE(stays_asleep(*state, RECEIVER, outcome));
    tx.release();
    blocked.join();
    EXPECT_EQ(outcome.load(), 0);
}

// Several senders and receivers on rings of one slot and more; now and then a thread stops
// for longer than the watch, so that both sides also sleep and must be woken (a lost wake-up
// hangs the test). Also as on a single CPU, where the threads owe their wakes until they block.
TEST(Channel, EveryMessageReachesExactlyOneOfSeveralReceivers) {
    constexpr int PRODUCERS = 4;
    constexpr int PER_PRODUCER = 5000;
    for (const bool one_cpu : {false, true}) {
        const WaitPlan plan = one_cpu ? plan_waits(CpuShape{1, std::nullopt}) : WaitPlan{};
        for (const std::size_t capacity : {1, 3, 8}) {
            auto [tx, rx] = make_channel<int>(capacity, plan);
            std::vector<std::thread> threads;
            for (int p = 0; p < PRODUCERS; ++p) {
                threads.emplace_back([tx = tx, p, one_cpu]() mutable {
                    if (one_cpu) let_this_thread_owe_wakes();
                    for (int i = 0; i < PER_PRODUCER; ++i) {
                        ASSERT_TRUE(send(tx, p * PER_PRODUCER + i));
                        if (i % 997 == 0) std::this_thread::sleep_for(2 * WATCH_LIMIT);
                    }
                });
            }
            tx.release();
            std::vector<std::vector<int>> seen(3);
            for (auto& bucket : seen) {
                threads.emplace_back([rx = rx, &bucket, one_cpu] {
                    if (one_cpu) let_this_thread_owe_wakes();
                    while (const std::optional<int> got = receive(rx)) {
                        bucket.push_back(*got);
                        if (bucket.size() % 1009 == 0) std::this_thread::sleep_for(2 * WATCH_LIMIT);
                    }
                });
            }
            rx.release();
            for (std::thread& t : threads) t.join();
            std::vector<int> all;
            for (const auto& bucket : seen) all.insert(all.end(), bucket.begin(), bucket.end());
            std::sort(all.begin(), all.end());
            ASSERT_EQ(all.size(), static_cast<std::size_t>(PRODUCERS * PER_PRODUCER)) << capacity << one_cpu;
            for (int i = 0; i < PRODUCERS * PER_PRODUCER; ++i) ASSERT_EQ(all[i], i) << capacity << one_cpu;
        }
    }
}

// A message whose move takes a while when it reaches a given count of moves, so that a test can
// hold one sender (or receiver) between claiming its slot and handing it on.
struct SlowMove {
    int value = 0;
    int moves = 0;       // moves made so far
    int slow_move = -1;  // the move (counted from 1) that takes SLOW_MOVE_TIME
    static constexpr auto SLOW_MOVE_TIME = std::chrono::milliseconds(100);

    SlowMove(int v, int slow) : value(v), slow_move(slow) {}
    SlowMove(SlowMove&& other) noexcept : value(other.value), moves(other.moves + 1), slow_move(other.slow_move) {
        if (moves == slow_move) std::this_thread::sleep_for(SLOW_MOVE_TIME);
    }
    SlowMove& operator=(SlowMove&& other) noexcept {
        value = other.value;
        moves = other.moves + 1;
        slow_move = other.slow_move;
        return *this;
    }
};
constexpr int MOVE_INTO_SLOT = 1;  // the first move of a sent message: into its slot
constexpr int MOVE_OUT_OF_SLOT = 2;  // the second: out of it

// Two receivers asleep on an empty ring. Sender A claims position 0 and is slow to fill it;
// sender B fills position 1 and wakes one receiver, which finds position 0 not yet filled and
// sleeps again; when A is done, its wake-up takes message 0, and the other receiver must still
// be woken for message 1 without a further send.
TEST(Channel, AWakeUpSpentOnAnUnfilledSlotIsPassedOnToAReceiver) {
    auto [tx, rx] = make_channel<SlowMove>(4);
    std::atomic<int> received{0};
    std::vector<std::thread> receivers;
    for (int r = 0; r < 2; ++r) {
        receivers.emplace_back([rx = rx, &received] {
            if (receive(rx)) ++received;  // one message each, so that neither takes both
        });
    }
    rx.release();
    ASSERT_TRUE(eventually([&] { return tx.state->side[RECEIVE_SIDE].sleepers == 2; }));
    std::thread slow([tx = tx] { ASSERT_TRUE(send(tx, SlowMove(0, MOVE_INTO_SLOT))); });
    ASSERT_TRUE(eventually([&] { return tx.state->ring.at[SEND_SIDE].value == 1; }));
    ASSERT_TRUE(send(tx, SlowMove(1, -1)));
    slow.join();
    EXPECT_TRUE(eventually([&] { return received == 2; })) << "a receiver sleeps beside a ready message";
    tx.release();
    for (std::thread& t : receivers) t.join();
    EXPECT_EQ(received.load(), 2);
}

// The mirror case: two senders asleep on a full ring of two; receiver A takes position 0 and is
// slow to empty it; receiver B empties position 1 and wakes a sender, which finds position 2's
// slot (that of 0) not yet free and sleeps again; the room B made must still reach a sender.
TEST(Channel, AWakeUpSpentOnAnUnemptiedSlotIsPassedOnToASender) {
    auto [tx, rx] = make_channel<SlowMove>(2);
    ASSERT_TRUE(send(tx, SlowMove(0, MOVE_OUT_OF_SLOT)));
    ASSERT_TRUE(send(tx, SlowMove(1, -1)));
    std::atomic<int> sent{0};
    std::vector<std::thread> senders;
    for (int v = 2; v < 4; ++v) {
        senders.emplace_back([tx = tx, v, &sent] {
            if (send(tx, SlowMove(v, -1))) ++sent;
        });
    }
    tx.release();
    ASSERT_TRUE(eventually([&] { return rx.state->side[SEND_SIDE].sleepers == 2; }));
    std::thread slow([&rx = rx] { ASSERT_TRUE(receive(rx)); });
    ASSERT_TRUE(eventually([&] { return rx.state->ring.at[RECEIVE_SIDE].value == 1; }));
    ASSERT_TRUE(receive(rx));
    slow.join();
    EXPECT_TRUE(eventually([&] { return sent == 2; })) << "a sender sleeps beside free room";
    rx.release();  // frees a sender still asleep, so that the test ends either way
    for (std::thread& t : senders) t.join();
}

// Positions that pass 2^63 double into turns that wrap: a full ring must still refuse a push and
// an empty one a pop, and messages keep their order across the wrap, for rings of every size.
TEST(Channel, RingTurnsMayWrap) {
    for (std::size_t slots = 1; slots <= 7; ++slots) {
        for (std::uint64_t below = 1; below <= 2 * slots + 1; ++below) {
            const std::uint64_t first = (std::uint64_t{1} << 63) - below;
            auto done = std::make_shared<std::atomic<bool>>(false);
            auto ok = std::make_shared<std::atomic<bool>>(false);
            // On a thread of its own, since a faulty comparison spins for ever.
            std::thread([slots, first, done, ok] {
                ChannelRing<int> ring(slots, first);
                bool good = true;
                int next_in = 0;
                int next_out = 0;
                for (int round = 0; round < 3; ++round) {
                    for (std::size_t i = 0; i < slots; ++i) {
                        int message = next_in++;
                        good = good && try_push(ring, message);
                    }
                    int extra = -1;
                    good = good && !try_push(ring, extra) && !ring_ready(ring, SEND_SIDE) && ring_ready(ring, RECEIVE_SIDE);
                    for (std::size_t i = 0; i < slots; ++i) {
                        const std::optional<int> got = try_pop(ring);
                        good = good && got == next_out++;
                    }
                    good = good && !try_pop(ring) && !ring_ready(ring, RECEIVE_SIDE) && ring_ready(ring, SEND_SIDE);
                }
                ok->store(good);
                done->store(true);
            }).detach();
            ASSERT_TRUE(eventually([&] { return done->load(); })) << slots << " slots, " << below << " below 2^63";
            EXPECT_TRUE(ok->load()) << slots << " slots, " << below << " below 2^63";
        }
    }
}

}  // namespace
}  // namespace quorvane
