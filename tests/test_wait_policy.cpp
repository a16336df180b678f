#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "driver/pipeline/wait_policy.hpp"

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

}  // namespace
}  // namespace quorvane
