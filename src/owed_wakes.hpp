#pragma once
// Wakes that a thread owes to sleepers, and the one rule that keeps them from being owed for
// ever: a thread that owes wakes pays them before anything that may block it (before_blocking).
// A thread owes a wake only where the process may use a single CPU: the sleeper could not run
// before this thread blocks anyway, and waking it at once only passes the core back and forth,
// once per message (driver/pipeline/wait_policy.hpp decides when).
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace quorvane {

// A wake owed to a sleeper on `wakeup`; `keep` holds what `lock` and `wakeup` live in until the
// wake is paid.
struct OwedWake {
    std::shared_ptr<const void> keep;
    std::mutex* lock = nullptr;
    std::condition_variable* wakeup = nullptr;
};

// Whether this thread may owe wakes; see let_this_thread_owe_wakes.
inline thread_local bool may_owe_wakes = false;

// Lets the calling thread owe wakes. Only for threads that call before_blocking before anything
// that may block them other than a channel's own waits (a read or write of a pipe, a console
// write, a lock held by a thread that may itself block, a join): a thread that owes a wake and then
// waits in another way would leave the sleeper idle, or wait for ever.
inline void let_this_thread_owe_wakes() { may_owe_wakes = true; }

// The wakes one thread owes (a thread waits on at most a few places); paid when the thread ends.
struct OwedWakes {
    static constexpr std::size_t MAX = 4;
    OwedWake wakes[MAX];
    std::size_t count = 0;
    ~OwedWakes();
};
inline thread_local OwedWakes owed_wakes;

// Wakes one sleeper on `wakeup`, taking `lock` first so that a sleeper that has counted itself
// but not yet begun to wait is not missed.
inline void wake_one(std::mutex& lock, std::condition_variable& wakeup) {
    { const std::lock_guard<std::mutex> guard(lock); }
    wakeup.notify_one();
}

// Wakes every sleeper this thread owes a wake.
inline void pay_owed_wakes() {
    while (owed_wakes.count > 0) {
        OwedWake w = std::move(owed_wakes.wakes[--owed_wakes.count]);
        wake_one(*w.lock, *w.wakeup);
    }
}

// To be called before anything that may block the calling thread: pays the wakes it owes, so
// that no sleeper waits beside the work made for it while this thread waits for something else.
inline void before_blocking() { pay_owed_wakes(); }

}  // namespace quorvane
