#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "diagnostics.hpp"
#include "driver/pipeline/channel.hpp"
#include "driver/pipeline/wait_policy.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

using std::chrono::microseconds;
using std::chrono::nanoseconds;

constexpr std::int64_t us(std::int64_t n) { return nanoseconds(microseconds(n)).count(); }

constexpr WaitPlan WATCHING{true, false};
constexpr WaitPlan SLEEPING{false, false};

TEST(WaitPolicy, BudgetGrowsOnSuccessAndShrinksOnTimeoutWithinItsBounds) {
    struct Case {
        const char* what;
        std::int64_t stored;
        std::int64_t took;  // -1: the watch timed out
        std::int64_t expected;
    };
    const Case cases[] = {
        {"success doubles", us(20), us(1), us(40)},
        {"a late success makes room for four times the wait", us(20), us(19), us(76)},
        {"a success never passes the limit", us(400), us(300), WATCH_LIMIT.count()},
        {"a success at the floor leaves it", WATCH_FLOOR.count(), us(1), us(8)},
        {"a timeout halves", us(100), -1, us(50)},
        {"a timeout never goes below the floor", WATCH_FLOOR.count() + 1, -1, WATCH_FLOOR.count()},
        {"a timeout at the floor stays there", WATCH_FLOOR.count(), -1, WATCH_FLOOR.count()},
    };
    for (const Case& c : cases) {
        const std::int64_t got = c.took < 0 ? budget_after_timeout(c.stored) : budget_after_success(c.stored, c.took);
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(WaitPolicy, OffersOfTheCoreComeOftenOnceOneWasTakenAndSpaceOutAgain) {
    EXPECT_EQ(offer_interval_after(WATCH_YIELD_EVERY.count(), true), WATCH_YIELD_EVERY_MIN.count());
    EXPECT_EQ(offer_interval_after(us(1), false), us(2));
    EXPECT_EQ(offer_interval_after(us(8), false), WATCH_YIELD_EVERY.count());
    EXPECT_EQ(offer_interval_after(WATCH_YIELD_EVERY.count(), false), WATCH_YIELD_EVERY.count());
}

// A budget at the floor watches for the whole limit once in WATCH_PROBE_EVERY waits, so that it
// can grow back; above the floor it watches for its budget.
TEST(WaitPolicy, AFloorBudgetProbesWithTheWholeLimitNowAndThen) {
    WatchBudget budget;
    EXPECT_EQ(watch_allowance(budget, us(100)), us(100));
    int probes = 0;
    for (std::uint32_t i = 0; i < 3 * WATCH_PROBE_EVERY; ++i) {
        const std::int64_t allowed = watch_allowance(budget, WATCH_FLOOR.count());
        if (allowed == WATCH_LIMIT.count()) {
            ++probes;
        } else {
            EXPECT_EQ(allowed, WATCH_FLOOR.count());
        }
    }
    EXPECT_EQ(probes, 3);
}

// A plan without watching looks once and leaves the budget alone.
TEST(WaitPolicy, APlanWithoutWatchingLooksOnce) {
    WatchBudget budget;
    int looks = 0;
    EXPECT_FALSE(watch(SLEEPING, budget, [&] { return ++looks, false; }));
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(budget.ns.load(), WATCH_LIMIT.count());
}

// With several CPUs a watch that comes to nothing shrinks the budget, and one that sees the
// wait end grows it again; lock_watching takes a lock that another thread lets go of.
TEST(WaitPolicy, WatchesAdaptTheirBudgetWhenSeveralCpusAreThere) {
    WatchBudget budget;
    EXPECT_FALSE(watch(WATCHING, budget, [] { return false; }));
    EXPECT_EQ(budget.ns.load(), WATCH_LIMIT.count() / 2);

    budget.ns = us(10);
    // A wait that ends during the watch, a hundred looks in, never at the first look (which
    // tells nothing of the watch); on a busy machine a watch may time out first: watch until one
    // sees it end.
    for (;;) {
        int looks = 0;
        if (watch(WATCHING, budget, [&] { return ++looks > 100; })) break;
    }
    EXPECT_GT(budget.ns.load(), WATCH_FLOOR.count());

    std::mutex lock;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        const std::lock_guard<std::mutex> guard(lock);
        held = true;
        std::this_thread::sleep_for(microseconds(100));
    });
    while (!held) {
    }
    lock_watching(lock, WATCHING, budget);
    lock.unlock();
    holder.join();
}

TEST(WaitPolicy, AConsoleWriteThatBlocksPaysTheWakesOwedFirst) {
    // Standard error is a pipe that nobody drains, already full: a thread that writes a line
    // there waits until it is drained. One that owes a wake must pay it first, or the sleeper
    // waits as long.
    int pipe_ends[2];
    ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK), 0);
    const char filler[4096] = {};
    while (write(pipe_ends[1], filler, sizeof filler) > 0) {
    }
    ASSERT_EQ(fcntl(pipe_ends[1], F_SETFL, 0), 0);
    const int saved_stderr = dup(2);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_EQ(dup2(pipe_ends[1], 2), 2);

    auto [tx, rx] = make_channel<int>(4, plan_waits(CpuShape{1, std::nullopt}));
    const std::shared_ptr<ChannelState<int>> state = rx.state;
    std::atomic<bool> received{false};
    std::thread receiver([rx = std::move(rx), &received]() mutable {
        EXPECT_EQ(receive(rx), std::optional<int>(1));
        received = true;
    });
    const bool asleep = e2e::eventually([&] { return state->side[RECEIVE_SIDE].sleepers.load() == 1; });
    std::thread sender([tx = std::move(tx)]() mutable {
        let_this_thread_owe_wakes();
        EXPECT_TRUE(send(tx, 1));
        diag_line("a line for a console that is not read");
    });
    const bool woken = e2e::eventually([&] { return received.load(); });
    // Drain the pipe so that the write ends, then put standard error back.
    char sink[65536];
    ASSERT_EQ(fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK), 0);
    while (read(pipe_ends[0], sink, sizeof sink) > 0) {
    }
    sender.join();
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    receiver.join();
    EXPECT_TRUE(asleep);
    EXPECT_TRUE(woken) << "the receiver slept while the sender waited for the console";
}

}  // namespace
}  // namespace quorvane
