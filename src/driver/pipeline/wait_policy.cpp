#include "driver/pipeline/wait_policy.hpp"

#include <sched.h>

namespace quorvane {

WaitPlan plan_waits(const CpuShape& cpus) {
    const bool one_at_a_time = cpus.mask <= 1;
    // A quota that leaves a core of the mask idle or more: a watch would take its time from the
    // work (confine_to_quota keeps the mask within a core of the quota where it can).
    const bool quota_binds = cpus.quota && *cpus.quota <= static_cast<double>(cpus.mask - 1);
    return WaitPlan{!one_at_a_time && !quota_binds, one_at_a_time};
}

OwedWakes::~OwedWakes() { pay_owed_wakes(); }

void offer_core() noexcept { static_cast<void>(sched_yield()); }

}  // namespace quorvane
