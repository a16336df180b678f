#pragma once
// How a thread of the pipeline waits for another: it first watches what it waits for, pausing
// the processor between looks and offering its core to other threads now and then, and goes to
// sleep only when the watch is over. A sleeper is woken late, so a short watch saves the
// hand-off when the other thread is about to deliver; but a watch pays only while that thread
// runs on another core, and only while the watch's own processor time is free. So, from the
// CPUs the process has (WaitPlan, decided at start-up):
// - a process whose mask allows a single CPU never watches, and its pipeline threads owe their
//   wakes until they block (OwedWake);
// - a process held back by a CPU quota below its mask keeps its threads on as many cores as the
//   quota allows (confine_to_quota), and then waits as on a mask of that size, for as long as
//   those cores are its own (core_watch.hpp); where it cannot, or once it has given them back,
//   its threads run at once over the whole mask, each record handed over wakes an idle core, and
//   no plan is good: it waits as on a mask of the quota's whole CPUs, which costs least there;
// - every place where threads wait keeps a budget that shrinks when its watches come to nothing
//   and grows when they succeed, so that waits that are long anyway soon sleep at once;
// - a watch whose offer of the core was taken (more threads are busy than there are cores)
//   offers it far more often from then on, so that the awaited thread, or any other that needs
//   the core, runs soon.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/resources/cpu_count.hpp"
#include "owed_wakes.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace quorvane {

// Longest watch: spans most of the reader's and the writer's gaps between two messages when
// every thread has a core (bench/run_benchmarks.sh, catalogue at all CPUs).
inline constexpr std::chrono::nanoseconds WATCH_LIMIT{std::chrono::microseconds(500)};
// Shortest watch a budget shrinks to: long enough to catch a thread that is running on another
// core right now, so that a budget learns again when watching pays.
inline constexpr std::chrono::nanoseconds WATCH_FLOOR{std::chrono::microseconds(4)};
// A watch offers its core to other threads every WATCH_YIELD_EVERY; when an offer comes back late
// (another thread wanted the core: more threads are busy than there are cores), that place's
// watches offer it every WATCH_YIELD_EVERY_MIN, and the interval doubles back with each offer
// that comes back at once. Offers cost a system call each, which delays the watcher where the
// awaited thread is quick (bench/run_benchmarks.sh, catalogue at all CPUs), while a thread that
// shares the watcher's core must get it soon (bench/run_confined.sh).
inline constexpr std::chrono::nanoseconds WATCH_YIELD_EVERY{std::chrono::microseconds(10)};
inline constexpr std::chrono::nanoseconds WATCH_YIELD_EVERY_MIN{std::chrono::microseconds(1)};
inline constexpr std::chrono::nanoseconds WATCH_YIELD_LATE{std::chrono::microseconds(10)};
// Pauses between two readings of the clock: the clock costs more than a pause.
inline constexpr unsigned WATCH_PAUSES_PER_LOOK_AT_CLOCK = 64;

// Every this many waits, a place whose budget is at the floor watches for the whole limit once, so
// that a budget that shrank while the awaited threads were slow learns when they are fast again.
inline constexpr std::uint32_t WATCH_PROBE_EVERY = 32;

// The watch budget of one place where threads wait; shared by the threads that wait there.
struct WatchBudget {
    std::atomic<std::int64_t> ns{WATCH_LIMIT.count()};  // how long the next watch may last
    std::atomic<std::uint32_t> floor_waits{0};          // waits begun at the floor
    std::atomic<std::int64_t> yield_every{WATCH_YIELD_EVERY.count()};  // ns between two offers of the core
};

// How the threads of a run wait, decided from the CPUs the process has. The default suits a
// process with cores to spare.
struct WaitPlan {
    bool watch = true;       // watch before sleeping
    bool owe_wakes = false;  // threads that may owe wakes owe them until they block
};

// A place where threads sleep and may be owed a wake: what wake_or_owe is given.
struct WakePlace {
    std::weak_ptr<const void> keep;  // what `lock` and `wakeup` live in
    std::mutex* lock = nullptr;
    std::condition_variable* wakeup = nullptr;
};

// The plan every place of one run waits by, shared by them all. It changes at most once while
// threads wait: when the run gives back the cores it kept its threads on (core_watch.hpp), the
// plan becomes that of the wider mask, and every sleeper of every place is woken, since the wakes
// owed until then may be paid late or, by a thread that blocks no more, never.
struct SharedWaitPlan {
    explicit SharedWaitPlan(WaitPlan plan) : watch(plan.watch), owe_wakes(plan.owe_wakes) {}
    std::atomic<bool> watch;
    std::atomic<bool> owe_wakes;
    std::mutex lock;                 // guards `places`
    std::vector<WakePlace> places;   // every place whose sleepers may be owed a wake
};

// The plan in force now.
inline WaitPlan current_plan(const SharedWaitPlan& shared) {
    return WaitPlan{shared.watch.load(std::memory_order_relaxed), shared.owe_wakes.load(std::memory_order_relaxed)};
}

// Adds a place whose sleepers a change of plan wakes.
void add_wake_place(SharedWaitPlan& shared, WakePlace place);

// Puts `plan` in force, then wakes every sleeper of every place still alive.
void change_plan(SharedWaitPlan& shared, WaitPlan plan) noexcept;

// The plan for a process of that shape: watch where the watcher's processor time is free (more
// than one CPU in the mask, and a quota, if any, of more than all but one of them); owe wakes
// where two threads can never run at once (a mask of one CPU). Under a quota that leaves cores
// of the mask idle, as on a mask of the quota's whole CPUs (cpu_count): watching and owing
// wakes cost as much of the quota as they save there, sleeping at once and waking at once cost
// more (bench/run_confined.sh, bench/run_crowd.sh).
WaitPlan plan_waits(const CpuShape& cpus);

// A pause in a busy wait: tells the processor that this loop waits for another core.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

// Offers the calling thread's core to another thread that is ready to run.
void offer_core() noexcept;

// The budget after a watch of a budget `stored` that saw its wait end after `took`: room for waits
// like this one, and for more when it ended late in the watch.
constexpr std::int64_t budget_after_success(std::int64_t stored, std::int64_t took) {
    return std::min(std::max(2 * stored, 4 * took), WATCH_LIMIT.count());
}

// The budget after a watch of a budget `stored` that came to nothing.
constexpr std::int64_t budget_after_timeout(std::int64_t stored) { return std::max(stored / 2, WATCH_FLOOR.count()); }

// The interval between two offers of the core after an offer that came back `late` (another
// thread ran on the core meanwhile) or at once.
constexpr std::int64_t offer_interval_after(std::int64_t every, bool late) {
    return late ? WATCH_YIELD_EVERY_MIN.count() : std::min(2 * every, WATCH_YIELD_EVERY.count());
}

// How long the next watch of `budget` may last: its budget, or the whole limit for one wait in
// WATCH_PROBE_EVERY while the budget is at the floor.
inline std::int64_t watch_allowance(WatchBudget& budget, std::int64_t stored) {
    if (stored > WATCH_FLOOR.count()) return stored;
    const bool probe = budget.floor_waits.fetch_add(1, std::memory_order_relaxed) % WATCH_PROBE_EVERY == 0;
    return probe ? WATCH_LIMIT.count() : stored;
}

// Watches until `ready` holds or the budget's watch is over; whether `ready` held. The budget
// grows after a watch that succeeded and shrinks after one that did not; the interval between
// offers of the core adapts as offer_interval_after says.
template <typename Ready>
bool watch(const WaitPlan& plan, WatchBudget& budget, Ready&& ready) {
    if (ready()) return true;
    if (!plan.watch) return false;
    const std::int64_t stored = budget.ns.load(std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::nanoseconds(watch_allowance(budget, stored));
    std::int64_t yield_every = budget.yield_every.load(std::memory_order_relaxed);
    auto next_offer = start + std::chrono::nanoseconds(yield_every);
    for (;;) {
        for (unsigned i = 0; i < WATCH_PAUSES_PER_LOOK_AT_CLOCK; ++i) {
            spin_pause();
            if (ready()) {
                const std::int64_t took = (std::chrono::steady_clock::now() - start).count();
                const std::int64_t grown = budget_after_success(stored, took);
                if (grown != stored) budget.ns.store(grown, std::memory_order_relaxed);
                return true;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) break;
        if (now >= next_offer) {
            offer_core();
            const auto back = std::chrono::steady_clock::now();
            const std::int64_t next = offer_interval_after(yield_every, back - now > WATCH_YIELD_LATE);
            if (next != yield_every) {
                yield_every = next;
                budget.yield_every.store(next, std::memory_order_relaxed);
            }
            next_offer = back + std::chrono::nanoseconds(yield_every);
        }
    }
    budget.ns.store(budget_after_timeout(stored), std::memory_order_relaxed);
    return false;
}

// Wakes a sleeper on `wakeup` now, or, when the plan owes wakes and this thread may owe them,
// once this thread blocks. Owing one wake per place is enough: a woken thread that succeeds
// passes the wake on while sleepers remain and there is something for them.
inline void wake_or_owe(const SharedWaitPlan& plan, const std::shared_ptr<const void>& keep, std::mutex& lock,
                        std::condition_variable& wakeup) {
    if (!may_owe_wakes || !plan.owe_wakes.load(std::memory_order_seq_cst)) {
        wake_one(lock, wakeup);
        return;
    }
    for (std::size_t i = 0; i < owed_wakes.count; ++i) {
        if (owed_wakes.wakes[i].wakeup == &wakeup) return;
    }
    if (owed_wakes.count == OwedWakes::MAX) pay_owed_wakes();
    owed_wakes.wakes[owed_wakes.count++] = {keep, &lock, &wakeup};
    // A change of plan wakes every sleeper after it is in force; one that came in after the look
    // above may have woken them before this wake was owed. Seeing it now, pay at once; not seeing
    // it, the change comes later and wakes the sleeper itself.
    if (!plan.owe_wakes.load(std::memory_order_seq_cst)) pay_owed_wakes();
}

// Locks `lock`, watching it first: a thread that sleeps on a mutex held for a moment is woken
// much later than it could have gone on.
inline void lock_watching(std::mutex& lock, const WaitPlan& plan, WatchBudget& budget) {
    if (!watch(plan, budget, [&] { return lock.try_lock(); })) {
        before_blocking();
        lock.lock();
    }
}

}  // namespace quorvane
