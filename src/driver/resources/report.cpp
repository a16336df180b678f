/*
 * Formats the end-of-run resource report: three formatters turn elapsed time, peak memory in KiB
 * and the CPU sample sum into labelled lines, report_lines orders them with the header, thread
 * count and "Done!", and print_report reads the monitor counters and writes each line with
 * diag_line.
 */
#include "driver/resources/report.hpp"

#include <fmt/format.h>

#include "diagnostics.hpp"

namespace quorvane {

std::string format_elapsed(std::chrono::nanoseconds elapsed) {
    if (elapsed.count() < 0) elapsed = std::chrono::nanoseconds(0);
    const auto total = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    // The remainder keeps only the part below one second: 65,500,000,000 ns gives 65 s, so 1m 5s,
    // and 500 ms.
    const auto nanos = static_cast<std::uint64_t>(elapsed.count()) % 1000000000U;
    const std::uint64_t h = total / 3600;
    const std::uint64_t m = (total % 3600) / 60;
    const std::uint64_t s = total % 60;
    const std::uint64_t ms = nanos / 1000000U;
    if (h > 0) return fmt::format("Elapsed time:  {}h {}m {}.{:03}s", h, m, s, ms);
    if (m > 0) return fmt::format("Elapsed time:  {}m {}.{:03}s", m, s, ms);
    return fmt::format("Elapsed time:  {}.{:03}s", s, ms);
}

std::string format_peak_memory(std::uint64_t p) {
    // The value is KiB: 1536 gives 1.50 MB, and 1048576 still prints as 1024.00 MB because the
    // bounds are inclusive.
    if (p <= 1024) return fmt::format("Peak memory:   {} KB", p);
    if (p <= 1048576) return fmt::format("Peak memory:   {:.2f} MB", static_cast<double>(p) / 1024.0);
    return fmt::format("Peak memory:   {:.2f} GB", static_cast<double>(p) / 1024.0 / 1024.0);
}

std::string format_cpu_usage(std::uint64_t cpu_sum_x100, std::uint64_t cpu_samples) {
    const double mean =
        cpu_samples > 0 ? static_cast<double>(cpu_sum_x100) / static_cast<double>(cpu_samples) / 100.0 : 0.0;
    return fmt::format("CPU usage:     {:.1f}%", mean);
}

std::vector<std::string> report_lines(std::chrono::nanoseconds elapsed, std::uint64_t peak_mem_kb,
                                      std::uint64_t cpu_sum_x100, std::uint64_t cpu_samples, std::size_t workers) {
    return {"\n=== Resource Usage ===",
            format_elapsed(elapsed),
            format_peak_memory(peak_mem_kb),
            format_cpu_usage(cpu_sum_x100, cpu_samples),
            fmt::format("Threads:       {}", workers),
            "Done!"};
}

void print_report(std::chrono::steady_clock::time_point start, const MonitorCounters& counters, std::size_t workers) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto lines =
        report_lines(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed), counters.peak_mem_kb.load(),
                     counters.cpu_sum_x100.load(), counters.cpu_samples.load(), workers);
    for (const auto& line : lines) diag_line(line);
}

}  // namespace quorvane
