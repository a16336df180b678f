#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "driver/channel.hpp"

namespace quorvane {
namespace {

// Messages queued now; exact only while no send or receive is under way.
std::size_t queued(const Receiver<int>& rx) { return rx.state->send_at.load() - rx.state->receive_at.load(); }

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
        return (sender ? state.sleeping_senders : state.sleeping_receivers) == 1;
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
// hangs the test).
TEST(Channel, EveryMessageReachesExactlyOneOfSeveralReceivers) {
    constexpr int PRODUCERS = 4;
    constexpr int PER_PRODUCER = 5000;
    for (const std::size_t capacity : {1, 3, 8}) {
        auto [tx, rx] = make_channel<int>(capacity);
        std::vector<std::thread> threads;
        for (int p = 0; p < PRODUCERS; ++p) {
            threads.emplace_back([tx = tx, p]() mutable {
                for (int i = 0; i < PER_PRODUCER; ++i) {
                    ASSERT_TRUE(send(tx, p * PER_PRODUCER + i));
                    if (i % 997 == 0) std::this_thread::sleep_for(2 * CHANNEL_WATCH);
                }
            });
        }
        tx.release();
        std::vector<std::vector<int>> seen(3);
        for (auto& bucket : seen) {
            threads.emplace_back([rx = rx, &bucket] {
                while (const std::optional<int> got = receive(rx)) {
                    bucket.push_back(*got);
                    if (bucket.size() % 1009 == 0) std::this_thread::sleep_for(2 * CHANNEL_WATCH);
                }
            });
        }
        rx.release();
        for (std::thread& t : threads) t.join();
        std::vector<int> all;
        for (const auto& bucket : seen) all.insert(all.end(), bucket.begin(), bucket.end());
        std::sort(all.begin(), all.end());
        ASSERT_EQ(all.size(), static_cast<std::size_t>(PRODUCERS * PER_PRODUCER)) << capacity;
        for (int i = 0; i < PRODUCERS * PER_PRODUCER; ++i) ASSERT_EQ(all[i], i) << capacity;
    }
}

}  // namespace
}  // namespace quorvane
