// Reproducible output: for an input whose identifiers give distinct genomic sort keys (equal
// keys keep the order in which the results arrive), the decomposed FASTA, the monomer
// table and the lengths file are byte-identical across repeated runs and across --threads 1 and
// --threads 8, for every method. The timings file differs only in its times, and the
// statistics block of --stats not at all.
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_util.hpp"

namespace quorvane {
namespace {

using e2e::RunOutcome;
using e2e::TempDir;

constexpr double TIME_LIMIT_S = 300.0;

// Seeded synthetic arrays. std::mt19937's output sequence is fixed by the standard; the
// distributions are not, so values are taken from it by plain arithmetic.
struct Generator {
    std::mt19937 engine{20240611};

    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); }
    char base() { return "ACGT"[below(4)]; }
    std::string bases(std::size_t n) {
        std::string s;
        for (std::size_t i = 0; i < n; ++i) s += base();
        return s;
    }

    // `copies` mutated copies of `unit` (substitutions, insertions and deletions at about
    // `rate_percent` each), with random flanks of up to 30 bases.
    std::string tandem(const std::string& unit, int copies, std::uint32_t rate_percent) {
        std::string s = bases(below(31));
        for (int c = 0; c < copies; ++c) {
            for (const char b : unit) {
                const std::uint32_t roll = below(300);
                if (roll < rate_percent) continue;                     // deletion
                if (roll < 2 * rate_percent) s += base();              // insertion before the base
                const bool substituted = roll >= 2 * rate_percent && roll < 3 * rate_percent;
                s += substituted ? base() : b;
            }
        }
        return s + bases(below(31));
    }
};

std::string reverse_complement(const std::string& s) {
    std::string r(s.rbegin(), s.rend());
    for (char& c : r) c = c == 'A' ? 'T' : c == 'C' ? 'G' : c == 'G' ? 'C' : c == 'T' ? 'A' : c;
    return r;
}

struct Fixture {
    std::string fasta;
    std::string cuts;  // a --cuts value: the first bases of some units, and one that never occurs
};

Fixture make_fixture() {
    Generator g;
    Fixture f;
    const std::vector<std::string> ids = {"chr7_1200", "chr1_50",  "chrX_9",   "chr1_7",   "array_77", "chr12_300",
                                          "chrY_5",    "chr2_88",  "contig_5",  "chr3_3",   "chrM_1",  "chr21_40",
                                          "chr10_2",   "chr4_600", "chr22_11", "chrUn_17"};
    const std::uint32_t unit_lengths[] = {171, 23, 42, 68, 7, 120, 31, 178, 55, 12, 90, 36, 64, 171, 19, 48};
    std::string cut_list;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const std::string unit = g.bases(unit_lengths[i]);
        std::string array = g.tandem(unit, 4 + static_cast<int>(g.below(20)), 1 + g.below(12));
        if (i % 3 == 1) array = reverse_complement(array);
        if (i % 4 == 2) {
            for (char& c : array) c = static_cast<char>(c | 0x20);  // lower case
        }
        if (i % 5 == 0) cut_list += unit.substr(0, 5) + ",";
        f.fasta += ">" + ids[i] + " synthetic array " + std::to_string(i) + "\n";
        for (std::size_t at = 0; at < array.size(); at += 60) f.fasta += array.substr(at, 60) + "\n";
    }
    // Pieces of 10 and 12 bases once each after the cut: a tie between two lengths.
    f.fasta += ">chr9_1\nTTTTTTACGTTTTTTTACGTTTTTTTTACGTTTT\n";
    // Identical copies and copies of two lengths in turn.
    f.fasta += ">chr9_2\n" + std::string(12, 'C');
    for (int i = 0; i < 10; ++i) f.fasta += std::string("ACGTAAAAAA") + (i % 2 == 0 ? "" : "GG");
    f.fasta += "\n";
    f.cuts = cut_list + "acgt,GATTACAGATTACA";
    return f;
}

struct Files {
    std::string output, detail, lengths, timings;  // timings: without the time column
    std::string statistics;                        // the --stats block of standard error
};

// The statistics block: from its title up to the resource report.
std::string statistics_block(const std::string& err) {
    const std::size_t begin = err.find("=== Statistics ===");
    const std::size_t end = err.find("=== Resource Usage ===");
    if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
    return err.substr(begin, end - begin);
}

// The timings rows without their last column.
std::string timings_without_times(const std::string& timings) {
    std::string rows;
    std::size_t begin = 0;
    while (begin < timings.size()) {
        std::size_t end = timings.find('\n', begin);
        if (end == std::string::npos) end = timings.size();
        const std::string line = timings.substr(begin, end - begin);
        rows += line.substr(0, line.rfind('\t')) + "\n";
        begin = end + 1;
    }
    return rows;
}

Files run_once(const Fixture& fixture, const std::vector<std::string>& method_args, const char* threads) {
    TempDir dir;
    e2e::write_file(dir.file("in.fa"), fixture.fasta);
    std::vector<std::string> args = {"-i", dir.file("in.fa"), "-o", dir.file("out.fasta"), "--threads", threads, "--stats"};
    args.insert(args.end(), method_args.begin(), method_args.end());
    const RunOutcome run = e2e::run_quorvane(args, TIME_LIMIT_S);
    EXPECT_FALSE(run.timed_out) << "the run hung";
    EXPECT_EQ(run.status, 0) << run.err;
    return Files{e2e::read_file(dir.file("out.decomposed.fasta")), e2e::read_file(dir.file("out.monomers.tsv")),
                 e2e::read_file(dir.file("out.lengths")),
                 timings_without_times(e2e::read_file(dir.file("out.timings.tsv"))), statistics_block(run.err)};
}

struct MethodCase {
    const char* name;
    std::vector<std::string> args;  // method options; "CUTS" stands for the fixture's cut list
};

void PrintTo(const MethodCase& c, std::ostream* out) { *out << c.name; }

class Determinism : public ::testing::TestWithParam<MethodCase> {};

TEST_P(Determinism, SameFilesOnEveryRunAndThreadCount) {
    const Fixture fixture = make_fixture();
    std::vector<std::string> args = GetParam().args;
    for (std::string& a : args) {
        if (a == "CUTS") a = fixture.cuts;
    }
    const Files first = run_once(fixture, args, "8");
    // A real decomposition: every array is written, and several are cut into many monomers.
    std::size_t arrays = 0;
    for (std::size_t p = first.output.find('>'); p != std::string::npos; p = first.output.find('>', p + 1)) ++arrays;
    EXPECT_EQ(arrays, 18U);
    EXPECT_GT(first.detail.size(), 20000U);
    EXPECT_NE(first.statistics.find("outliers (highest RCV)"), std::string::npos) << first.statistics;

    for (const char* threads : {"8", "1"}) {
        const Files again = run_once(fixture, args, threads);
        EXPECT_TRUE(again.output == first.output) << "decomposed FASTA differs with --threads " << threads;
        EXPECT_TRUE(again.detail == first.detail) << "monomer table differs with --threads " << threads;
        EXPECT_TRUE(again.lengths == first.lengths) << "lengths differ with --threads " << threads;
        EXPECT_EQ(again.timings, first.timings) << "--threads " << threads;
        EXPECT_EQ(again.statistics, first.statistics) << "--threads " << threads;
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryMethod, Determinism,
    ::testing::Values(MethodCase{"autocorr", {"--method", "autocorr"}},
                      MethodCase{"classic_with_cuts", {"--method", "classic", "--cuts", "CUTS"}},
                      MethodCase{"classic_anchor_graph", {"--method", "classic"}},
                      MethodCase{"both", {"--method", "both"}},
                      MethodCase{"both_with_cuts", {"--method", "both", "--cuts", "CUTS"}}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane
