#pragma once
// The resource-monitor thread body: peak resident memory and CPU usage of this process.
#include <atomic>
#include <cstdint>

namespace quorvane {

struct MonitorCounters {
    std::atomic<std::uint64_t> peak_mem_kb{0};   // largest resident memory seen (KiB)
    std::atomic<std::uint64_t> cpu_sum_x100{0};  // sum of CPU samples above zero, hundredths of a percent
    std::atomic<std::uint64_t> cpu_samples{0};   // number of samples added to cpu_sum_x100
};

// Body of the monitor thread: samples until `running` is cleared. Throws std::runtime_error
// (message already in its final form, e.g. "Failed to ...: <debug form>") on failure.
void monitor_body(const std::atomic<bool>& running, MonitorCounters& counters);

}  // namespace quorvane
