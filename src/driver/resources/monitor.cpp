#include "driver/resources/monitor.hpp"

#include <unistd.h>

#include <chrono>
#include <limits>
#include <thread>

#include "driver/resources/proc_stats.hpp"

namespace quorvane {

std::uint64_t cpu_sample_x100(float cpu_percent) {
    const float scaled = cpu_percent * 100.0F;
    if (!(scaled > 0.0F)) return 0;
    // 2^64 as a float; every float below it converts without overflow.
    if (scaled >= 18446744073709551616.0F) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(scaled);
}

void record_sample(MonitorCounters& counters, std::uint64_t resident_bytes, float cpu_percent) {
    const std::uint64_t kb = resident_bytes / 1024;
    // Only the monitor stores the peak: a plain load and store suffice.
    if (kb > counters.peak_mem_kb.load()) counters.peak_mem_kb.store(kb);
    if (cpu_percent > 0.0F) {
        counters.cpu_sum_x100.fetch_add(cpu_sample_x100(cpu_percent));
        counters.cpu_samples.fetch_add(1);
    }
}

void monitor_resources(const std::atomic<bool>& running, MonitorCounters& counters,
                       std::chrono::milliseconds first_wait, std::chrono::milliseconds interval) {
    ProcStatsReader reader = make_proc_stats_reader(::getpid());
    // The first reading only starts the first CPU interval.
    refresh(reader);
    // sleep_for resumes after a signal for the time that remains.
    std::this_thread::sleep_for(first_wait);
    while (running.load()) {
        refresh(reader);
        if (reader.found) record_sample(counters, reader.resident_bytes, reader.cpu_percent);
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace quorvane
