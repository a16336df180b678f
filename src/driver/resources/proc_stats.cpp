/*
 * Reads the CPU time and resident memory of one process from /proc/<pid>/stat and statm. refresh
 * reads both files with read_proc_file, parses them, and turns the ticks gained since the previous
 * successful refresh into a percentage through cpu_percent; the reader keeps that earlier count
 * and time between calls.
 */
#include "driver/resources/proc_stats.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>

#include <fmt/format.h>

namespace quorvane {
namespace {

// The `index`-th blank-separated field of `text` (0-based), as an unsigned number.
std::optional<std::uint64_t> field_number(std::string_view text, std::size_t index) {
    std::size_t pos = 0;
    // Each pass skips blanks and line ends and finds the end of field k; text that ends before
    // field `index` gives nothing.
    for (std::size_t k = 0;; ++k) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n')) ++pos;
        if (pos >= text.size()) return std::nullopt;
        std::size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        if (k == index) {
            std::uint64_t v = 0;
            const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, v);
            // A sign, a fraction or a value past the 64-bit range fails or leaves part
            // unconverted, so the field is absent.
            if (ec != std::errc{} || ptr != text.data() + end) return std::nullopt;
            return v;
        }
        pos = end;
    }
}

}  // namespace

// The whole of a small /proc file; absent when it cannot be opened or read.
std::optional<std::string> read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[1024];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

ProcStatsReader make_proc_stats_reader(pid_t pid) {
    ProcStatsReader r;
    r.pid = pid;
    const long ticks = sysconf(_SC_CLK_TCK);
    // When sysconf fails, the defaults of 100 ticks and 4096-byte pages stay.
    if (ticks > 0) r.ticks_per_second = ticks;
    const long page = sysconf(_SC_PAGESIZE);
    if (page > 0) r.page_size = page;
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    r.processors = online > 0 ? static_cast<unsigned>(online) : 1U;
    return r;
}

std::optional<std::uint64_t> parse_stat_cpu_ticks(std::string_view stat_text) {
    // The command name in parentheses may hold blanks and parentheses: fields follow the last ')'.
    const auto close = stat_text.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view rest = stat_text.substr(close + 1);
    // After the name: state(3) ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15).
    const auto utime = field_number(rest, 11);
    const auto stime = field_number(rest, 12);
    if (!utime || !stime) return std::nullopt;
    return *utime + *stime;
}

std::optional<std::uint64_t> parse_statm_resident_pages(std::string_view statm_text) {
    return field_number(statm_text, 1);
}

float cpu_percent(std::uint64_t ticks, long ticks_per_second, double seconds, unsigned processors) {
    // No elapsed time, a NaN duration or a non-positive tick rate gives 0 instead of a division.
    // Example: 50 ticks at 100 per second over 1 s are 0.5 CPU seconds, so 50%.
    if (!(seconds > 0.0) || ticks_per_second <= 0) return 0.0F;
    const double cpu_seconds = static_cast<double>(ticks) / static_cast<double>(ticks_per_second);
    const double percent = cpu_seconds / seconds * 100.0;
    // With 4 processors the cap is 400; a processor count of 0 is treated as 1.
    return static_cast<float>(std::min(percent, 100.0 * static_cast<double>(std::max(processors, 1U))));
}

void refresh(ProcStatsReader& r) {
    const auto now = std::chrono::steady_clock::now();
    const auto stat = read_proc_file(fmt::format("/proc/{}/stat", r.pid));
    const auto statm = read_proc_file(fmt::format("/proc/{}/statm", r.pid));
    const auto ticks = stat ? parse_stat_cpu_ticks(*stat) : std::nullopt;
    const auto pages = statm ? parse_statm_resident_pages(*statm) : std::nullopt;
    // A failed read leaves has_previous and the previous count alone, so the next successful
    // refresh measures from the last successful one.
    if (!ticks || !pages) {
        r.found = false;
        return;
    }
    r.found = true;
    r.resident_bytes = *pages * static_cast<std::uint64_t>(r.page_size);
    // A tick count below the previous one would underflow the unsigned difference; it reports 0
    // and the new count becomes the base.
    if (r.has_previous && *ticks >= r.previous_cpu_ticks) {
        const double seconds = std::chrono::duration<double>(now - r.previous_time).count();
        r.cpu_percent = cpu_percent(*ticks - r.previous_cpu_ticks, r.ticks_per_second, seconds, r.processors);
    } else {
        r.cpu_percent = 0.0F;
    }
    r.has_previous = true;
    r.previous_cpu_ticks = *ticks;
    r.previous_time = now;
}

}  // namespace quorvane
