#pragma once
// The resource-monitor thread body: peak resident memory and CPU usage of this process.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace quorvane {

struct MonitorCounters {
    std::atomic<std::uint64_t> peak_mem_kb{0};   // largest resident memory seen (KiB)
    std::atomic<std::uint64_t> cpu_sum_x100{0};  // sum of CPU samples above zero, hundredths of a percent
    std::atomic<std::uint64_t> cpu_samples{0};   // number of samples added to cpu_sum_x100
};

// Body of the monitor thread: samples until `running` is cleared. Throws std::runtime_error
// (message already in its final form, e.g. "Failed to ...: <debug form>") on failure.
// Reads once, waits `first_wait`, then repeats: test `running`, sample, wait `interval`.
// Every wait lasts its full length, so a run lasts at least `first_wait`.
void monitor_resources(const std::atomic<bool>& running, MonitorCounters& counters,
                       std::chrono::milliseconds first_wait = std::chrono::milliseconds(200),
                       std::chrono::milliseconds interval = std::chrono::milliseconds(500));

// A CPU sample (percent of one CPU) in hundredths of a percent: multiplied by 100 in 32-bit
// reals and truncated; 0 for NaN and negatives, the largest value for overflow.
std::uint64_t cpu_sample_x100(float cpu_percent);

// Records one sample: raises peak_mem_kb to resident_bytes / 1024 when larger; adds a CPU
// sample above 0 to cpu_sum_x100 and counts it in cpu_samples.
void record_sample(MonitorCounters& counters, std::uint64_t resident_bytes, float cpu_percent);

}  // namespace quorvane
