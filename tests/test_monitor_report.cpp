/*
 * Tests the resource report from its raw inputs to its text. Process CPU ticks and resident pages
 * are parsed from /proc stat and statm text, and ticks are turned into a percent. Samples are
 * folded into the atomic MonitorCounters by record_sample, and report_lines formats elapsed time,
 * peak memory, averaged CPU and thread count in a fixed order. Two tests run monitor_resources
 * itself and measure its timing: the first wait always completes, and clearing the running flag
 * takes effect only after the wait in progress.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "driver/resources/monitor.hpp"
#include "driver/resources/proc_stats.hpp"
#include "driver/resources/report.hpp"

namespace quorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Hours and minutes appear only once the time reaches them, and lower units stay when a higher one
// shows (1h 0m); seconds always have three decimals. For example, 3725.042 s splits into 1 h, 2 m
// and 5.042 s; negative durations print as zero.
TEST(ReportFormat, ElapsedTime) {
    const std::vector<std::pair<nanoseconds, std::string>> cases = {
        {seconds(3725) + milliseconds(42), "Elapsed time:  1h 2m 5.042s"},
        {seconds(65) + milliseconds(500), "Elapsed time:  1m 5.500s"},
        {seconds(3600), "Elapsed time:  1h 0m 0.000s"},
        {milliseconds(7), "Elapsed time:  0.007s"},
        {nanoseconds(999999), "Elapsed time:  0.000s"},       // truncated, not rounded
        {seconds(59) + nanoseconds(999999999), "Elapsed time:  59.999s"},
        {seconds(60), "Elapsed time:  1m 0.000s"},
        {seconds(360000) + seconds(61), "Elapsed time:  100h 1m 1.000s"},
        {nanoseconds(-5), "Elapsed time:  0.000s"},
    };
    for (const auto& [elapsed, text] : cases) EXPECT_EQ(format_elapsed(elapsed), text);
}

// The argument is in KB: up to 1024 it prints as a whole number of KB, up to 1048576 KB it prints
// as KB/1024 MB with two decimals, and above that as GB, so 1536 KB prints as 1.50 MB and the
// largest uint64 prints as 2^44 GB.
TEST(ReportFormat, PeakMemory) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "Peak memory:   0 KB"},          {1024, "Peak memory:   1024 KB"},
        {1025, "Peak memory:   1.00 MB"},     {1536, "Peak memory:   1.50 MB"},
        {1048576, "Peak memory:   1024.00 MB"}, {1048577, "Peak memory:   1.00 GB"},
        {3 * 1048576 + 524288, "Peak memory:   3.50 GB"},
        {std::numeric_limits<std::uint64_t>::max(), "Peak memory:   17592186044416.00 GB"},
    };
    for (const auto& [kb, text] : cases) EXPECT_EQ(format_peak_memory(kb), text);
}

// The sum is in hundredths of a percent and is averaged over the samples: 20000/2 = 10000
// hundredths gives 100.0%, and 1234/1 gives 12.34%, printed as 12.3%. Zero samples print 0.0%
// instead of dividing by zero.
TEST(ReportFormat, CpuUsage) {
    struct Case {
        std::uint64_t sum, samples;
        std::string text;
    };
    const std::vector<Case> cases = {
        {20000, 2, "CPU usage:     100.0%"},  // 150.0 % and 50.0 %
        {0, 0, "CPU usage:     0.0%"},
        {1234, 1, "CPU usage:     12.3%"},
        {80000, 1, "CPU usage:     800.0%"},
        {25, 1, "CPU usage:     0.2%"},   // 0.25 rounds to even
        {35, 1, "CPU usage:     0.3%"},   // 0.35 is just below in binary
        {15, 2, "CPU usage:     0.1%"},   // 0.075
    };
    for (const auto& c : cases) EXPECT_EQ(format_cpu_usage(c.sum, c.samples), c.text) << c.sum << "/" << c.samples;
}

TEST(ReportFormat, AllLinesInOrder) {
    const std::vector<std::string> lines = {
        "\n=== Resource Usage ===", "Elapsed time:  1m 5.500s", "Peak memory:   1.50 MB", "CPU usage:     100.0%",
        "Threads:       8",         "Done!",
    };
    EXPECT_EQ(report_lines(seconds(65) + milliseconds(500), 1536, 20000, 2, 8), lines);
    // With no samples and no memory reading, the report still fills every line with zeros at the
    // same indices.
    const auto early = report_lines(milliseconds(3), 0, 0, 0, 1);
    EXPECT_EQ(early[2], "Peak memory:   0 KB");
    EXPECT_EQ(early[3], "CPU usage:     0.0%");
    EXPECT_EQ(early[4], "Threads:       1");
}

TEST(MonitorSample, CpuToHundredths) {
    // The CPU value is scaled by 100 and truncated (12.345 gives 1234); negatives and NaN give 0,
    // and infinity or any value past the uint64 range saturates to the maximum.
    const std::vector<std::pair<float, std::uint64_t>> cases = {
        {12.345F, 1234},
        {150.0F, 15000},
        {0.001F, 0},
        {0.0F, 0},
        {-3.0F, 0},
        {std::nanf(""), 0},
        {std::numeric_limits<float>::infinity(), std::numeric_limits<std::uint64_t>::max()},
        {1e30F, std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& [cpu, x100] : cases) EXPECT_EQ(cpu_sample_x100(cpu), x100) << cpu;
}

TEST(MonitorSample, PeakNeverDecreasesAndZeroCpuIsNotCounted) {
    MonitorCounters c;
    // Bytes become KB by truncation, so 2048*1024+1023 bytes give 2048 KB. A lower later reading
    // keeps the peak, and zero or NaN CPU samples add neither to the sum nor to the count; the
    // final sum is 1234 + 15000.
    record_sample(c, 2048 * 1024 + 1023, 12.345F);
    EXPECT_EQ(c.peak_mem_kb.load(), 2048U);
    EXPECT_EQ(c.cpu_sum_x100.load(), 1234U);
    EXPECT_EQ(c.cpu_samples.load(), 1U);
    record_sample(c, 1024 * 1024, 0.0F);
    EXPECT_EQ(c.peak_mem_kb.load(), 2048U);
    EXPECT_EQ(c.cpu_samples.load(), 1U);
    record_sample(c, 1535, std::nanf(""));
    EXPECT_EQ(c.cpu_samples.load(), 1U);
    record_sample(c, 4096 * 1024, 150.0F);
    EXPECT_EQ(c.peak_mem_kb.load(), 4096U);
    EXPECT_EQ(c.cpu_sum_x100.load(), 16234U);
    EXPECT_EQ(c.cpu_samples.load(), 2U);
}

TEST(ProcStats, ParsesStatAndStatm) {
    // A command name with blanks and parentheses must not shift the fields.
    const std::string stat =
        "4242 (my (odd) cmd) R 1 4242 4242 0 -1 4194304 100 0 0 0 1234 56 0 0 20 0 9 0 777 1000 200 "
        "18446744073709551615\n";
    // The fields are counted after the last ')', so a name with blanks and parentheses is skipped
    // whole; the 14th and 15th fields, 1234 and 56, sum to 1290. A missing ')' or too few fields
    // gives an empty result.
    EXPECT_EQ(parse_stat_cpu_ticks(stat), 1290U);
    EXPECT_FALSE(parse_stat_cpu_ticks("4242 (cmd R 1 2"));
    EXPECT_FALSE(parse_stat_cpu_ticks("4242 (cmd) R 1 2 3"));
    // The second statm field, 1200, is taken; a single field or a non-numeric second field gives
    // an empty result.
    EXPECT_EQ(parse_statm_resident_pages("5000 1200 300 10 0 900 0\n"), 1200U);
    EXPECT_FALSE(parse_statm_resident_pages("5000"));
    EXPECT_FALSE(parse_statm_resident_pages("5000 x1"));
}

TEST(ProcStats, CpuPercentOfOneCpu) {
    // The expectations fit tick delta / (ticks per second * seconds) * 100, capped at 100 per
    // processor: 50/(100*0.5) gives 100%, 1000 ticks would give 2000% but are capped at 800 for 8
    // processors, and zero elapsed seconds give 0.
    EXPECT_FLOAT_EQ(cpu_percent(50, 100, 0.5, 8), 100.0F);
    EXPECT_FLOAT_EQ(cpu_percent(400, 100, 0.5, 8), 800.0F);
    EXPECT_FLOAT_EQ(cpu_percent(1000, 100, 0.5, 8), 800.0F);  // never above 100 x processors
    EXPECT_FLOAT_EQ(cpu_percent(0, 100, 0.5, 8), 0.0F);
    EXPECT_FLOAT_EQ(cpu_percent(10, 100, 0.0, 8), 0.0F);
}

TEST(ProcStats, ReadsThisProcess) {
    ProcStatsReader r = make_proc_stats_reader(::getpid());
    // A new reader has found false until its first refresh.
    EXPECT_FALSE(r.found);
    refresh(r);
    ASSERT_TRUE(r.found);
    EXPECT_GT(r.resident_bytes, 0U);
    EXPECT_EQ(r.cpu_percent, 0.0F);  // the first reading has no interval yet
    // Burn CPU until the kernel's counters moved by two ticks: the next reading must be above 0.
    const std::uint64_t start = r.previous_cpu_ticks;
    // A separate probe reader polls while CPU is burned, so r's second refresh measures one
    // interval that spans the whole burn.
    ProcStatsReader probe = make_proc_stats_reader(::getpid());
    // volatile keeps the busy loop from being optimised away, so CPU time is really spent.
    volatile std::uint64_t sink = 0;
    do {
        for (int i = 0; i < 1000000; ++i) sink = sink + static_cast<std::uint64_t>(i);
        refresh(probe);
    } while (probe.found && probe.previous_cpu_ticks < start + 2);
    refresh(r);
    ASSERT_TRUE(r.found);
    EXPECT_GT(r.cpu_percent, 0.0F);
    EXPECT_LE(r.cpu_percent, 100.0F * static_cast<float>(r.processors));
}

TEST(ProcStats, MissingProcessIsNotFound) {
    // No process can have this id, so the refresh finds no /proc entry.
    ProcStatsReader r = make_proc_stats_reader(0x3FFFFFFF);  // above the kernel's pid limit
    refresh(r);
    EXPECT_FALSE(r.found);
}

TEST(MonitorBody, StoppedBeforeTheFirstSampleStillWaitsItsFullFirstWait) {
    const std::atomic<bool> running{false};
    MonitorCounters c;
    const auto start = std::chrono::steady_clock::now();
    // The running flag is already false, yet the call still lasts the full 80 ms first wait and
    // records nothing.
    monitor_resources(running, c, milliseconds(80), milliseconds(10));
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(80));
    EXPECT_EQ(c.peak_mem_kb.load(), 0U);
    EXPECT_EQ(c.cpu_sum_x100.load(), 0U);
    EXPECT_EQ(c.cpu_samples.load(), 0U);
}

TEST(MonitorBody, SamplesWhileRunningAndEndsOnlyAfterTheCurrentWait) {
    std::atomic<bool> running{true};
    MonitorCounters c;
    std::atomic<bool> ended{false};
    std::thread monitor([&] {
        // The first sample comes after 5 ms, and the 300 ms wait that follows is longer than the
        // 100 ms the test sleeps after clearing the flag.
        monitor_resources(running, c, milliseconds(5), milliseconds(300));
        ended.store(true);
    });
    // Wait for the first sample (bounded, so a broken monitor cannot hang the suite).
    const auto deadline = std::chrono::steady_clock::now() + seconds(60);
    // A nonzero peak shows that the first sample has been recorded.
    while (c.peak_mem_kb.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(1));
    }
    running.store(false);
    // Clearing the flag does not cut the wait after that sample short.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_FALSE(ended.load());
    monitor.join();
    EXPECT_GT(c.peak_mem_kb.load(), 0U);
    // When every reading had zero CPU, nothing may have been added to the sum.
    if (c.cpu_samples.load() == 0) {
        EXPECT_EQ(c.cpu_sum_x100.load(), 0U);
    }
}

}  // namespace
}  // namespace quorvane
