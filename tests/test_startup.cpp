#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "decomposition/shared/edit_distance.hpp"
#include "driver/resources/core_watch.hpp"
#include "driver/resources/cpu_count.hpp"
#include "unicode.hpp"
#include "driver/cli/startup.hpp"
#include "e2e_util.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// A temporary directory with one FASTA file, in.fa, removed at the end of the test.
struct TempDir : e2e::TempDir {
    TempDir() { e2e::write_file(file("in.fa"), ">a\nACGT\n"); }
};

TEST(StartupPrefix, OneSuffixIsRemoved) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"run.fasta", "run"},     {"run.fa", "run"},           {"run.fa.fasta", "run.fa"},
        {"run.fasta.fasta", "run.fasta"}, {"run.FASTA", "run.FASTA"}, {"run.fna", "run.fna"},
        {"run.fasta.gz", "run.fasta.gz"}, {"fa", "fa"},               {".fasta", ""},
        {".fa", ""},              {"", ""},                    {"dir.fa/out", "dir.fa/out"},
        {"x.fasta.fa", "x.fasta"}, {"run", "run"},
    };
    for (const auto& [output, prefix] : cases) {
        SCOPED_TRACE(output);
        EXPECT_EQ(output_prefix(output), prefix);
    }
}

TEST(StartupCuts, SplitTrimUpperCaseAndDropEmpty) {
    struct Case {
        std::string raw;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {" acgt, TTAGG ,,", {"ACGT", "TTAGG"}},
        {",", {}},
        {"", {}},
        {" , \t ,", {}},
        {"aCgT,acgt,ACGT", {"ACGT", "ACGT", "ACGT"}},  // duplicates stay
        {"a c", {"A C"}},                              // inner white space stays
        {"\t\n\v\f\r x ", {"X"}},                    // ASCII controls are white space; Unicode in test_unicode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.raw));
        EXPECT_EQ(clean_cuts(c.raw), c.items);
    }
}

TEST(StartupCuts, DebugListForm) {
    struct Case {
        std::vector<std::string> items;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{}, "[]"},
        {{"ACGT"}, "[\"ACGT\"]"},
        {{"ACGT", "TTAGG"}, "[\"ACGT\", \"TTAGG\"]"},
        {{"A\"B\\C"}, "[\"A\\\"B\\\\C\"]"},
        {{"A\tB\rC\nD"}, "[\"A\\tB\\rC\\nD\"]"},
        {{std::string("A\0B", 3)}, "[\"A\\0B\"]"},
        {{"A\x1b" "B\x7f"}, "[\"A\\u{1b}B\\u{7f}\"]"},
        {{"A'B"}, "[\"A'B\"]"},
        {{"E\xcc\x81"}, "[\"E\\u{301}\"]"},              // combining acute accent
        {{"A\xc2\xa0" "B"}, "[\"A\\u{a0}B\"]"},          // no-break space
        {{"A\xc2\x85" "B"}, "[\"A\\u{85}B\"]"},          // C1 control
        {{"\xe2\x80\x8b" "A"}, "[\"\\u{200b}A\"]"},      // zero-width space
        {{"\xef\xbb\xbf"}, "[\"\\u{feff}\"]"},           // byte order mark
        {{"\xc3\x89\xce\xa3\xf0\x9f\xa7\xac"}, "[\"\xc3\x89\xce\xa3\xf0\x9f\xa7\xac\"]"},  // printable: kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(debug_list(c.items), c.text);
    }
}

TEST(StartupCuts, WhiteSpaceProperty) {
    const auto utf8 = [](char32_t cp) {
        std::string s;
        append_utf8(s, cp);
        return s;
    };
    for (char32_t cp : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029,
                        0x202F, 0x205F, 0x3000}) {
        EXPECT_EQ(trim_white_space(utf8(cp) + "x" + utf8(cp)), "x") << std::hex << static_cast<unsigned>(cp);
    }
    for (char32_t cp : {0x00, 0x08, 0x0E, 0x1F, 0x41, 0x180E, 0x200B, 0x2060, 0xFEFF}) {
        const std::string kept = utf8(cp) + "x" + utf8(cp);
        EXPECT_EQ(trim_white_space(kept), kept) << std::hex << static_cast<unsigned>(cp);
    }
    EXPECT_EQ(trim_white_space("\xe3\x80\x80 x\xe2\x80\xa9"), "x");
}

// Each of the three texts names its method, and the method prints as that text again; any
// other text, however close, names none.
TEST(StartupMethod, OnlyTheThreeTextsPass) {
    const struct {
        const char* text;
        Method method;
    } accepted[] = {{"autocorr", Method::autocorr}, {"classic", Method::classic}, {"both", Method::both}};
    for (const auto& c : accepted) {
        EXPECT_EQ(parse_method(c.text), c.method) << c.text;
        EXPECT_EQ(method_text(c.method), c.text);
    }
    for (const char* m : {"Classic", "autocorr ", " both", "", "foo", "BOTH", "auto"}) EXPECT_FALSE(parse_method(m)) << m;
}

Args args_for(const std::string& input) {
    Args a;
    a.input = input;
    a.output = "out.fasta";
    return a;
}

TEST(StartupPlanTest, CompleteRunLines) {
    TempDir t;
    Args a = args_for(t.file("in.fa"));
    a.cuts = " acgt,,TTAGG ";
    a.method = "classic";
    a.max_ed_len = 0;
    a.depth = 7;
    a.verbose = true;
    a.top_outliers = 3;
    const StartupPlan p = plan_start_up(a, 4);
    const std::vector<std::string> lines = {
        "Using 4 worker threads",
        "Input: " + a.input,
        "Output prefix: out",
        "Using predefined cuts: [\"ACGT\", \"TTAGG\"]",
        "Method: classic",
        "Max ED length: 0 bp",
    };
    EXPECT_EQ(p.lines, lines);
    ASSERT_TRUE(p.settings);
    EXPECT_EQ(p.max_ed_len, 0U);
    const RunSettings& s = *p.settings;
    EXPECT_EQ(s.workers, 4U);
    EXPECT_EQ(s.input, a.input);
    EXPECT_EQ(s.output_prefix, "out");
    EXPECT_EQ(s.array.cuts, (std::vector<std::string>{"ACGT", "TTAGG"}));
    EXPECT_EQ(s.array.method, Method::classic);
    EXPECT_EQ(s.array.depth, 7U);
    EXPECT_TRUE(s.array.verbose);
    EXPECT_FALSE(s.stats);
    EXPECT_EQ(s.top_outliers, 3U);
}

TEST(StartupPlanTest, CutListAbsentOrEmpty) {
    TempDir t;
    Args a = args_for(t.file("in.fa"));
    const StartupPlan without = plan_start_up(a, 2);
    ASSERT_TRUE(without.settings);
    EXPECT_FALSE(without.settings->array.cuts);
    EXPECT_EQ(without.lines.size(), 5U);
    EXPECT_EQ(without.lines[3], "Method: autocorr");
    EXPECT_EQ(without.lines[4], "Max ED length: 10000 bp");
    for (const char* raw : {",", ""}) {
        a.cuts = raw;
        const StartupPlan empty = plan_start_up(a, 2);
        ASSERT_TRUE(empty.settings);
        ASSERT_TRUE(empty.settings->array.cuts);  // an empty list, not an absent one
        EXPECT_TRUE(empty.settings->array.cuts->empty());
        EXPECT_EQ(empty.lines[3], "Using predefined cuts: []");
    }
}

TEST(StartupPlanTest, WorkerCount) {
    TempDir t;
    Args a = args_for(t.file("in.fa"));
    EXPECT_EQ(plan_start_up(a, 6).lines.front(), "Using 6 worker threads");
    EXPECT_EQ(plan_start_up(a, 0).lines.front(), "Using 1 worker threads");
    a.threads = 1;
    EXPECT_EQ(plan_start_up(a, 6).lines.front(), "Using 1 worker threads");
    a.threads = 512;  // no upper bound
    EXPECT_EQ(plan_start_up(a, 6).settings->workers, 512U);
    a.threads = 0;
    const StartupPlan zero = plan_start_up(a, 6);
    EXPECT_FALSE(zero.settings);
    EXPECT_EQ(zero.exit_status, 2);
    EXPECT_EQ(zero.lines, std::vector<std::string>{"Error: --threads must be at least 1"});
}

TEST(StartupPlanTest, InputMustHaveReadableMetadata) {
    TempDir t;
    fs::create_symlink(t.file("nowhere"), t.file("dangling"));
    fs::create_symlink(t.file("in.fa"), t.file("link.fa"));
    fs::create_directory(t.file("sub"));
    struct Case {
        std::string input;
        bool passes;
    };
    const std::vector<Case> cases = {
        {t.file("in.fa"), true},
        {t.file("link.fa"), true},
        {t.file("sub"), true},  // a directory passes; the reader fails on it later
        {t.file("missing.fa"), false},
        {t.file("dangling"), false},
        {t.file("in.fa/inner"), false},
        {"", false},
        {std::string("in\0.fa", 6), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        Args a = args_for(c.input);
        a.threads = 4;
        a.method = "bad";  // with both wrong only the input message appears
        const StartupPlan p = plan_start_up(a, 1);
        EXPECT_FALSE(p.settings);
        EXPECT_EQ(p.exit_status, 1);
        if (c.passes) {
            EXPECT_EQ(p.lines.back(), "Error: --method must be 'autocorr', 'classic', or 'both'");
        } else {
            const std::vector<std::string> lines = {"Using 4 worker threads",
                                                    "Error: Input file '" + c.input + "' not found"};
            EXPECT_EQ(p.lines, lines);
        }
    }
}

TEST(StartupPlanTest, BadMethodAfterTheCutLine) {
    TempDir t;
    Args a = args_for(t.file("in.fa"));
    a.output = "run.fa";
    a.cuts = "acg";
    a.threads = 2;
    a.method = "Classic";
    const StartupPlan p = plan_start_up(a, 1);
    const std::vector<std::string> lines = {
        "Using 2 worker threads", "Input: " + a.input, "Output prefix: run", "Using predefined cuts: [\"ACG\"]",
        "Error: --method must be 'autocorr', 'classic', or 'both'",
    };
    EXPECT_EQ(p.lines, lines);
    EXPECT_EQ(p.exit_status, 1);
    EXPECT_FALSE(p.settings);
}

TEST(StartupRun, StoresMaxEdLen) {
    TempDir t;
    const std::size_t saved = MAX_ED_LEN;
    Args a = args_for(t.file("in.fa"));
    a.threads = 1;
    a.max_ed_len = 0;
    const StartupOutcome ok = start_up(a);
    EXPECT_TRUE(ok.settings);
    EXPECT_EQ(MAX_ED_LEN, 0U);
    a.max_ed_len = 77;
    a.method = "x";
    const StartupOutcome refused = start_up(a);
    EXPECT_FALSE(refused.settings);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(MAX_ED_LEN, 0U) << "not stored when the run does not go on";
    MAX_ED_LEN = saved;
}

TEST(StartupPlanTest, OutputNamingTheInputIsRefused) {
    TempDir t;
    const std::string text = ">a\nACGT\n";
    std::ofstream(t.file("run.decomposed.fasta")) << text;
    std::ofstream(t.file("data.fa")) << text;
    fs::create_hard_link(t.file("data.fa"), t.file("hard.lengths"));
    fs::create_symlink(t.file("data.fa"), t.file("soft.timings.tsv"));
    std::ofstream(t.file("copy.monomers.tsv")) << text;  // same content, another file
    std::ofstream(t.file("sample.fasta")) << text;
    fs::create_directory(t.file("sub"));
    struct Case {
        std::string input;
        std::string output;
        std::string clash;  // empty when the run goes on
    };
    const std::vector<Case> cases = {
        {t.file("run.decomposed.fasta"), t.file("run"), t.file("run.decomposed.fasta")},
        {t.file("run.decomposed.fasta"), t.file("run.fasta"), t.file("run.decomposed.fasta")},
        {t.file("data.fa"), t.file("hard"), t.file("hard.lengths")},
        {t.file("data.fa"), t.file("soft.fa"), t.file("soft.timings.tsv")},
        {t.file("soft.timings.tsv"), t.file("sub/../soft"), t.file("sub/../soft.timings.tsv")},
        {t.file("data.fa"), t.file("copy"), ""},
        {t.file("sample.fasta"), t.file("sample"), ""},
        {t.file("sample.fasta"), t.file("sample.fasta"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        Args a = args_for(c.input);
        a.output = c.output;
        a.threads = 1;
        const StartupPlan p = plan_start_up(a, 1);
        if (c.clash.empty()) {
            EXPECT_TRUE(p.settings);
            continue;
        }
        EXPECT_FALSE(p.settings);
        EXPECT_EQ(p.exit_status, 1);
        EXPECT_EQ(p.lines.back(), "Error: Output file '" + c.clash + "' is the input file '" + c.input + "'");
        EXPECT_EQ(p.lines[p.lines.size() - 2], "Max ED length: 10000 bp") << "after the other start-up lines";
    }
}

// A fake /proc and /sys tree for the CPU count.
struct FakeRoot : TempDir {
    void write(const std::string& rel, const std::string& text) {
        const fs::path file = path / rel;
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
};

TEST(StartupCpus, ControlGroupQuotaCapsTheCount) {
    // cgroup v2, nested: the parent allows 1.5 CPUs, the process's own group sets no limit.
    FakeRoot v2;
    v2.write("proc/self/cgroup", "0::/batch/job\n");
    v2.write("sys/fs/cgroup/cgroup.controllers", "cpu memory\n");
    v2.write("sys/fs/cgroup/batch/cgroup.controllers", "cpu\n");
    v2.write("sys/fs/cgroup/batch/cpu.max", "150000 100000\n");
    v2.write("sys/fs/cgroup/batch/job/cgroup.controllers", "\n");
    v2.write("sys/fs/cgroup/batch/job/cpu.max", "max 100000\n");
    EXPECT_EQ(cgroup_cpu_quota(v2.path.string()), std::optional<double>(1.5));

    // cgroup v1 with a quota of 2.5 CPUs on the process's own group.
    FakeRoot v1;
    v1.write("proc/self/cgroup", "4:cpu,cpuacct:/job\n0::/\n");
    v1.write("proc/self/mountinfo",
             "30 25 0:26 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n");
    v1.write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "250000\n");
    v1.write("sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cgroup_cpu_quota(v1.path.string()), std::optional<double>(2.5));

    // No limit anywhere, or no files at all.
    FakeRoot open;
    open.write("proc/self/cgroup", "0::/\n");
    open.write("sys/fs/cgroup/cgroup.controllers", "cpu\n");
    open.write("sys/fs/cgroup/cpu.max", "max 100000\n");
    EXPECT_EQ(cgroup_cpu_quota(open.path.string()), std::nullopt);
    FakeRoot empty;
    EXPECT_EQ(cgroup_cpu_quota(empty.path.string()), std::nullopt);

    // The count is the mask, capped by the quota in whole CPUs, at least 1.
    const std::vector<std::pair<CpuShape, std::size_t>> counts = {
        {{6, std::nullopt}, 6}, {{6, 0.0}, 1}, {{6, 0.5}, 1}, {{6, 1.5}, 1}, {{6, 3.0}, 3}, {{2, 3.0}, 2}, {{0, std::nullopt}, 1}};
    for (const auto& [shape, count] : counts) EXPECT_EQ(cpu_count(shape), count) << shape.mask;

    const std::size_t n = available_cpus();
    EXPECT_GE(n, 1U);
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured > 0) {
        EXPECT_LE(n, static_cast<std::size_t>(configured));
    }
}

// The cores a quota keeps the threads on: the quota rounded up, from the current core on.
TEST(StartupCpus, AQuotaKeepsTheThreadsOnAsManyCoresAsItAllows) {
    const std::vector<int> mask = {0, 2, 3, 5, 7};
    struct Case {
        std::optional<double> quota;
        int current;
        std::vector<int> cores;
    };
    const Case cases[] = {
        {std::nullopt, 3, mask}, {1.0, 3, {3}}, {0.5, 5, {5}}, {1.5, 5, {5, 7}}, {2.0, 7, {0, 7}},
        {2.0, 4, {0, 2}},  // a current core outside the mask: from the first on
        {4.5, 0, mask},    {5.0, 0, mask}, {64.0, 0, mask},
    };
    for (const Case& c : cases) EXPECT_EQ(quota_cores(mask, c.quota, c.current), c.cores) << c.quota.value_or(-1);
    EXPECT_EQ(quota_cores({}, 1.0, 0), std::vector<int>{});
}

// How the pipeline threads wait follows from the CPUs read at start-up, once a quota has kept the
// threads on its cores: a watch only where its processor time is free, owed wakes only where two
// threads can never run at once.
TEST(StartupCpus, WaitsFollowTheMaskAndTheQuota) {
    struct Case {
        const char* what;
        const char* cpu_max;  // the quota of the process's group, cgroup v2; null: no files
        std::size_t cores;    // cores the thread keeps to; 0: its whole mask
        bool watch;
        bool owe_wakes;
        bool spread_watch;  // once the cores are given back
    };
    const Case cases[] = {
        {"free cores", "max 100000", 0, true, false, true},
        {"no control groups at all", nullptr, 0, true, false, true},
        {"a quota of half a CPU: one core", "50000 100000", 1, false, true, false},
        {"a quota of one CPU: one core", "100000 100000", 1, false, true, false},
        {"a quota of 1.5 CPUs: two cores, which run at once", "150000 100000", 2, true, false, false},
        {"a quota of two CPUs: two cores", "200000 100000", 2, true, false, true},
    };
    const std::size_t own_mask = read_cpu_shape().mask;
    if (own_mask < 3) GTEST_SKIP() << "needs a mask of at least 3 CPUs, this process has " << own_mask;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRoot root;
        if (c.cpu_max != nullptr) {
            root.write("proc/self/cgroup", "0::/job\n");
            root.write("sys/fs/cgroup/cgroup.controllers", "cpu\n");
            root.write("sys/fs/cgroup/job/cgroup.controllers", "\n");
            root.write("sys/fs/cgroup/job/cpu.max", std::string(c.cpu_max) + "\n");
        }
        // On a thread of its own, which the confinement binds, not the test's.
        std::thread([&] {
            const Confinement confined = confine_to_quota(read_cpu_shape(root.path.string()));
            const WaitPlan plan = plan_waits(confined.shape);
            EXPECT_EQ(affinity_list().size(), c.cores == 0 ? own_mask : c.cores);
            EXPECT_EQ(confined.shape.mask, c.cores == 0 ? own_mask : c.cores);
            EXPECT_EQ(plan.watch, c.watch);
            EXPECT_EQ(plan.owe_wakes, c.owe_wakes);
            ASSERT_EQ(confined.kept.has_value(), c.cores != 0);
            if (!confined.kept) return;
            EXPECT_EQ(confined.kept->cores, affinity_list());
            // Given back, the threads may run on the whole mask again and wait as under a quota
            // spread over it: as on a mask of the quota's whole CPUs.
            SharedWaitPlan shared(plan);
            give_back_cores(*confined.kept, shared);
            EXPECT_EQ(affinity_list().size(), own_mask);
            EXPECT_EQ(current_plan(shared).watch, c.spread_watch);
            EXPECT_EQ(current_plan(shared).owe_wakes, !c.spread_watch);
        }).join();
    }
    // Where the mask is not kept to the quota, a quota that leaves cores idle waits as a mask of
    // its whole CPUs.
    EXPECT_TRUE(plan_waits(CpuShape{8, 2.0}).watch);
    EXPECT_FALSE(plan_waits(CpuShape{8, 1.5}).watch);
    EXPECT_TRUE(plan_waits(CpuShape{8, 1.5}).owe_wakes);
    EXPECT_FALSE(plan_waits(CpuShape{8, 2.0}).owe_wakes);
    EXPECT_TRUE(plan_waits(CpuShape{8, 7.5}).watch);
}

}  // namespace
}  // namespace quorvane
