#include "driver/pipeline/wait_policy.hpp"

#include <sched.h>

#include <utility>

namespace quorvane {

WaitPlan plan_waits(const CpuShape& cpus) {
    // A quota that leaves a core of the mask idle or more (confine_to_quota keeps the mask within
    // a core of the quota where it can).
    const bool quota_binds = cpus.quota && *cpus.quota <= static_cast<double>(cpus.mask) - 1.0;
    const bool one_at_a_time = (quota_binds ? cpu_count(cpus) : cpus.mask) <= 1;
    return WaitPlan{!one_at_a_time, one_at_a_time};
}

void add_wake_place(SharedWaitPlan& shared, WakePlace place) {
    const std::lock_guard<std::mutex> guard(shared.lock);
    shared.places.push_back(std::move(place));
}

void change_plan(SharedWaitPlan& shared, WaitPlan plan) noexcept {
    shared.watch.store(plan.watch, std::memory_order_seq_cst);
    shared.owe_wakes.store(plan.owe_wakes, std::memory_order_seq_cst);
    const std::lock_guard<std::mutex> guard(shared.lock);
    for (const WakePlace& place : shared.places) {
        const std::shared_ptr<const void> alive = place.keep.lock();
        if (!alive) continue;
        // Under the place's lock, as wake_one: a sleeper that has counted itself but not yet
        // begun to wait is not missed.
        { const std::lock_guard<std::mutex> sleeping(*place.lock); }
        place.wakeup->notify_all();
    }
}

void offer_core() noexcept { static_cast<void>(sched_yield()); }

}  // namespace quorvane
