#include "driver/pipeline/wait_policy.hpp"

#include <sched.h>

#include "driver/resources/cpu_count.hpp"

namespace quorvane {

std::atomic<std::size_t> WAIT_CPUS{0};

std::size_t read_wait_cpus() {
    const std::size_t cpus = available_cpus();
    WAIT_CPUS.store(cpus, std::memory_order_relaxed);
    return cpus;
}

OwedWakes::~OwedWakes() { pay_owed_wakes(); }

void offer_core() noexcept { static_cast<void>(sched_yield()); }

}  // namespace quorvane
