#pragma once
// A process-statistics reader of our own: resident memory and CPU usage of one process, read
// from /proc. The CPU figure of a refresh covers the time since the previous refresh.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace quorvane {

struct ProcStatsReader {
    pid_t pid = 0;                                     // process whose figures are read
    long ticks_per_second = 100;                       // clock ticks per second of utime/stime
    long page_size = 4096;                             // bytes per page of statm
    unsigned processors = 1;                           // online processors: the CPU figure stays <= 100 x this
    bool has_previous = false;                         // a refresh has read the CPU time before
    std::uint64_t previous_cpu_ticks = 0;              // utime + stime at the previous refresh (ticks)
    std::chrono::steady_clock::time_point previous_time{};  // monotonic time of the previous refresh
    bool found = false;                                // the last refresh found the process
    std::uint64_t resident_bytes = 0;                  // resident memory at the last refresh (bytes)
    float cpu_percent = 0.0F;                          // CPU use since the refresh before (percent of one CPU)
};

// The whole of a small /proc file (or any other small file); absent when it cannot be opened or
// read.
std::optional<std::string> read_proc_file(const std::string& path);

// A reader for process `pid` that holds no figures yet.
ProcStatsReader make_proc_stats_reader(pid_t pid);

// Reads the current figures of the reader's process; `found` is false when they cannot be read.
// The first refresh that finds the process reports a CPU usage of 0.
void refresh(ProcStatsReader& reader);

// utime + stime (clock ticks) from the text of /proc/<pid>/stat; absent when malformed.
std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat_text);

// Resident pages (second field) from the text of /proc/<pid>/statm; absent when malformed.
std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view statm_text);

// Percent of one CPU: `ticks` of CPU time over `seconds` of wall time, capped at 100 x `processors`;
// 0 when no time has passed.
float cpu_percent(std::uint64_t ticks, long ticks_per_second, double seconds, unsigned processors);

}  // namespace quorvane
