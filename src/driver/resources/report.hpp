#pragma once
// The resource-usage report written at the end of a complete run.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/resources/monitor.hpp"

namespace quorvane {

// Prints the resource-usage report lines ending with "Done!" to standard error.
void print_report(std::chrono::steady_clock::time_point start, const MonitorCounters& counters, std::size_t workers);

// The report's six messages, without their final newlines: "\n=== Resource Usage ===", the
// elapsed time, peak memory, CPU usage, threads and "Done!". Negative `elapsed` counts as 0.
std::vector<std::string> report_lines(std::chrono::nanoseconds elapsed, std::uint64_t peak_mem_kb,
                                      std::uint64_t cpu_sum_x100, std::uint64_t cpu_samples, std::size_t workers);

// "Elapsed time:  1h 2m 5.042s", "Elapsed time:  1m 5.500s" or "Elapsed time:  0.007s".
std::string format_elapsed(std::chrono::nanoseconds elapsed);

// "Peak memory:   1024 KB", "... 1.50 MB" (above 1024 KiB) or "... 1.00 GB" (above 1048576 KiB).
std::string format_peak_memory(std::uint64_t peak_mem_kb);

// "CPU usage:     100.0%": the mean sample in percent; 0.0 without samples.
std::string format_cpu_usage(std::uint64_t cpu_sum_x100, std::uint64_t cpu_samples);

}  // namespace quorvane
