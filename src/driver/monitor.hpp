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
// Reads once, waits 200 ms, then repeats: test `running`, sample, wait 500 ms.
// The waits end early once `running` is cleared through stop_monitor.
void monitor_body(const std::atomic<bool>& running, MonitorCounters& counters);

// Clears `running` and wakes a monitor that is waiting, so that it ends without delay.
void stop_monitor(std::atomic<bool>& running);

// A CPU sample (percent of one CPU) in hundredths of a percent: multiplied by 100 in 32-bit
// reals and truncated; 0 for NaN and negatives, the largest value for overflow.
std::uint64_t cpu_sample_x100(float cpu_percent);

// Records one sample: raises peak_mem_kb to resident_bytes / 1024 when larger; adds a CPU
// sample above 0 to cpu_sum_x100 and counts it in cpu_samples.
void record_sample(MonitorCounters& counters, std::uint64_t resident_bytes, float cpu_percent);

}  // namespace quorvane
