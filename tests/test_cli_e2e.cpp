// End-to-end tests of the command line: help, version, usage errors, start-up checks and the
// resource report, run through the built binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "e2e_util.hpp"

namespace quorvane {
namespace {

using e2e::RunOutcome;
using e2e::TempDir;

// Every usage error ends with this: a blank line, the usage line and the hint to try `--help`.
const std::string TRAILER =
    "\n\nUsage: quorvane [OPTIONS] --input <INPUT> --output <OUTPUT>\n\nFor more information, try '--help'.\n";

// Whether `text` fits `pattern`, where '#' stands for one or more digits and 'D' for exactly one.
bool fits(std::string_view text, std::string_view pattern) {
    // `i` walks the text while the pattern is read once. Take "12.345s" against "#.DDDs": '#'
    // takes 1 and then 2, '.' matches, each D takes one of 3, 4 and 5, and 's' matches, so `i`
    // ends at 7, the text's length. "1.2345s" fails because 's' meets '5'.
    std::size_t i = 0;
    for (const char p : pattern) {
        const auto digit = [&] { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
        if (p == '#' || p == 'D') {
            if (!digit()) return false;
            ++i;
            while (p == '#' && digit()) ++i;
        } else {
            if (i >= text.size() || text[i] != p) return false;
            ++i;
        }
    }
    // Requiring the whole text to be used up rejects trailing characters after a full match.
    return i == text.size();
}

// Colour is decided from the environment; these tests expect plain text unless they ask.
class CliEndToEnd : public ::testing::Test {
protected:
    // `setenv` changes this process's environment, which each run of the binary inherits.
    // `TearDown` clears the variables again, so a test that sets one cannot colour the runs of
    // later tests.
    void SetUp() override {
        for (const char* name : {"CLICOLOR_FORCE", "NO_COLOR", "CLICOLOR"}) ::unsetenv(name);
    }
    void TearDown() override { SetUp(); }

    static RunOutcome run(const std::vector<std::string>& args, const std::string& workdir = "") {
        return e2e::run_quorvane(args, 120.0, workdir);
    }
};

TEST_F(CliEndToEnd, HelpAndVersionGoToStandardOutput) {
    const RunOutcome summary = run({"-h"});
    EXPECT_EQ(summary.status, 0);
    EXPECT_EQ(summary.err, "");
    EXPECT_EQ(summary.out.rfind("De novo decomposition of satellite DNA arrays into monomers\n\nUsage: quorvane [OPTIONS] "
                                "--input <INPUT> --output <OUTPUT>\n\nOptions:\n  -i, --input <INPUT> ",
                                0),
              0U)
        << summary.out;
    EXPECT_NE(summary.out.find("Depth for hint discovery [default: 100] [default: 100]\n"), std::string::npos);
    EXPECT_NE(summary.out.find("Print help (see more with '--help')\n"), std::string::npos);

    // `--help` wins over the unknown `--bogus`: status 0 and nothing on standard error.
    const RunOutcome full = run({"--help", "--bogus"});
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.err, "");
    EXPECT_NE(full.out.find("  -h, --help\n          Print help (see a summary with '-h')\n"), std::string::npos);
    EXPECT_NE(full.out.find("          [default: autocorr]\n"), std::string::npos);

    // The version is printed even with a missing input file and no output. This shows that it
    // comes before any start-up check.
    for (const char* flag : {"-V", "--version"}) {
        const RunOutcome v = run({flag, "-i", "nowhere.fa"});
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.out, "quorvane 1.5.0\n");
        EXPECT_EQ(v.err, "") << "no start-up line after --version";
    }
}

TEST_F(CliEndToEnd, UsageErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Each case must end with status 2, nothing on standard output and exactly this text on
    // standard error. The depth 18446744073709551616 is 2^64, one more than the largest 64-bit
    // unsigned value.
    const std::vector<Case> cases = {
        {{},
         "error: the following required arguments were not provided:\n  --input <INPUT>\n  --output <OUTPUT>" + TRAILER},
        {{"-i", "a.fa", "-o", "out", "--metod", "classic"},
         "error: unexpected argument '--metod' found\n\ntip: a similar argument exists: '--method'" + TRAILER},
        {{"-i", "a.fa", "-o", "out", "--depth", "1e3"},
         "error: invalid value '1e3' for '--depth <DEPTH>': invalid digit found in string" + TRAILER},
        {{"-i", "a.fa", "-o", "out", "--depth=18446744073709551616"},
         "error: invalid value '18446744073709551616' for '--depth <DEPTH>': number too large to fit in target type" +
             TRAILER},
        {{"-i", "a.fa", "-o", "out", "-v", "--verbose"},
         "error: the argument '--verbose' cannot be used multiple times" + TRAILER},
        {{"-i", "a.fa", "-o", "out", "--stats=1"},
         "error: unexpected value '1' for '--stats' found; no more were expected" + TRAILER},
        {{"-i", "a.fa", "-o", "out", "-t"}, "error: a value is required for '--threads <THREADS>' but none was supplied" +
                                                TRAILER},
        {{"-i", "a.fa", "-o", "out\xff"}, "error: invalid UTF-8 was detected in one or more arguments" + TRAILER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const RunOutcome r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// On a pipe there is no colour by default. `CLICOLOR_FORCE` turns on bold red for "error:", and
// `NO_COLOR`, set as well, turns it off again.
TEST_F(CliEndToEnd, ColourOnlyWhenForcedOnAPipe) {
    EXPECT_EQ(run({"--bogus"}).err.find('\x1b'), std::string::npos);
    ::setenv("CLICOLOR_FORCE", "1", 1);
    const RunOutcome forced = run({"--bogus"});
    EXPECT_EQ(forced.status, 2);
    EXPECT_NE(forced.err.find("\x1b[1m\x1b[31merror:\x1b[0m"), std::string::npos) << forced.err;
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(run({"--bogus"}).err.find('\x1b'), std::string::npos);
}

// The worker line comes first. The missing input ends the run with status 1 before the invalid
// `--method` is looked at, and no output file is made.
TEST_F(CliEndToEnd, MissingInputAfterTheWorkerLine) {
    TempDir t;
    const std::string missing = t.file("missing.fa");
    const RunOutcome r = run({"-i", missing, "-o", t.file("out.fasta"), "-t", "4", "--method", "bad"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Using 4 worker threads\nError: Input file '" + missing + "' not found\n");
    EXPECT_FALSE(e2e::exists(t.file("out.decomposed.fasta")));
}

// The cut list " acgt,,TTAGG " is trimmed and upper-cased, and its empty entry is dropped. The
// method name is matched exactly, so "Classic" and "autocorr " with its trailing space are both
// refused after the cut line. Relative paths are shown as given, and "run.fa" yields the prefix
// "run".
TEST_F(CliEndToEnd, RefusedMethodAfterTheCutLine) {
    TempDir t;
    e2e::write_file(t.file("in.fa"), ">chr1:0-10\nACGTACGTAC\n");
    for (const char* method : {"Classic", "autocorr "}) {
        SCOPED_TRACE(method);
        const RunOutcome r = run({"--input", "in.fa", "--output", "run.fa", "-t1", "-c", " acgt,,TTAGG ", "--method", method},
                                 t.path.string());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "Using 1 worker threads\nInput: in.fa\nOutput prefix: run\nUsing predefined cuts: [\"ACGT\", \"TTAGG\"]\n"
                  "Error: --method must be 'autocorr', 'classic', or 'both'\n");
        EXPECT_FALSE(e2e::exists(t.file("run.decomposed.fasta")));
    }
}

// Zero threads is a usage error, status 2, reported before the worker line.
TEST_F(CliEndToEnd, ZeroThreadsIsRefused) {
    TempDir t;
    e2e::write_file(t.file("in.fa"), ">chr1:0-10\nACGTACGTAC\n");
    const RunOutcome r = run({"-i", t.file("in.fa"), "-o", t.file("out"), "--threads", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: --threads must be at least 1\n");
    EXPECT_FALSE(e2e::exists(t.file("out.decomposed.fasta")));
}

TEST_F(CliEndToEnd, CompleteRunStartsWithTheStartUpLinesAndEndsWithTheReport) {
    TempDir t;
    e2e::write_file(t.file("in.fa"), ">chr1:0-48\nACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA\n");
    // The relative names resolve in the temporary directory. The output "out.fasta" yields the
    // prefix "out".
    const RunOutcome r = run({"-i", "in.fa", "-o", "out.fasta", "-t", "1", "--max-ed-len", "0"}, t.path.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Using 1 worker threads\nInput: in.fa\nOutput prefix: out\nMethod: autocorr\n"
                          "Max ED length: 0 bp\n",
                          0),
              0U)
        << r.err;
    const std::string head = "\n\n=== Resource Usage ===\n";
    // `rfind` takes the last report header, and each report line that follows is split at its
    // newline.
    const auto at = r.err.rfind(head);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::vector<std::string> lines;
    std::string_view rest = std::string_view(r.err).substr(at + head.size());
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        ASSERT_NE(nl, std::string_view::npos) << "every report line ends with a newline";
        lines.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    ASSERT_EQ(lines.size(), 5U) << r.err;
    EXPECT_TRUE(fits(lines[0], "Elapsed time:  #h #m #.DDDs") || fits(lines[0], "Elapsed time:  #m #.DDDs") ||
                fits(lines[0], "Elapsed time:  #.DDDs"))
        << lines[0];
    // The monitor's first wait lasts its full 200 ms, and the run waits for the monitor.
    if (fits(lines[0], "Elapsed time:  #.DDDs")) {
        // `strtod` reads the seconds after the fixed label; for example, "0.215s" reads as 0.215
        // and passes.
        EXPECT_GE(std::strtod(lines[0].c_str() + std::strlen("Elapsed time:  "), nullptr), 0.2) << lines[0];
    }
    EXPECT_TRUE(fits(lines[1], "Peak memory:   # KB") || fits(lines[1], "Peak memory:   #.DD MB") ||
                fits(lines[1], "Peak memory:   #.DD GB"))
        << lines[1];
    EXPECT_TRUE(fits(lines[2], "CPU usage:     #.D%")) << lines[2];
    EXPECT_EQ(lines[3], "Threads:       1");
    EXPECT_EQ(lines[4], "Done!");
    EXPECT_TRUE(e2e::exists(t.file("out.decomposed.fasta")));
}

// An output name that reaches the input (the file itself, a hard link or a symbolic link to
// it) ends the run at start-up: status 1, the input intact, no output file created.
TEST_F(CliEndToEnd, OutputNamingTheInputIsRefusedAndNothingIsTouched) {
    const std::string input = ">chr1_0_16\nACGTACGTACGTACGT\n";
    struct Case {
        const char* name;
        std::string input;  // the path given to -i
        std::string output;
        std::string clash;   // the output file that is the input
    };
    TempDir t;
    e2e::write_file(t.file("run.decomposed.fasta"), input);
    e2e::write_file(t.file("data.fa"), input);
    // The links are named like outputs of the prefixes "hard" and "soft", so the outputs of those
    // prefixes would write through to data.fa.
    ASSERT_EQ(::link(t.file("data.fa").c_str(), t.file("hard.monomers.tsv").c_str()), 0);
    ASSERT_EQ(::symlink(t.file("data.fa").c_str(), t.file("soft.lengths").c_str()), 0);
    const std::vector<Case> cases = {
        {"output file", t.file("run.decomposed.fasta"), t.file("run"), t.file("run.decomposed.fasta")},
        {"hard link", t.file("data.fa"), t.file("hard.fasta"), t.file("hard.monomers.tsv")},
        {"symbolic link", t.file("data.fa"), t.file("soft"), t.file("soft.lengths")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunOutcome r = run({"-i", c.input, "-o", c.output, "-t", "2"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        // The error names the clashing output file and the input path exactly as given.
        EXPECT_EQ(e2e::last_line(r.err), "Error: Output file '" + c.clash + "' is the input file '" + c.input + "'");
        // The clash is found only after the start-up lines, which include the default ED length of
        // 10000.
        EXPECT_NE(r.err.find("Max ED length: 10000 bp\n"), std::string::npos) << r.err;
    }
    for (const char* name : {"run.decomposed.fasta", "data.fa", "hard.monomers.tsv", "soft.lengths"}) {
        EXPECT_EQ(e2e::read_file(t.file(name)), input) << name << " was changed";
    }
    for (const char* name : {"run.monomers.tsv", "run.lengths", "run.timings.tsv", "hard.decomposed.fasta",
                             "soft.decomposed.fasta", "soft.monomers.tsv"}) {
        EXPECT_FALSE(e2e::exists(t.file(name))) << name << " was created";
    }
    // A prefix that merely shares the input's base name goes on.
    e2e::write_file(t.file("sample.fasta"), input);
    // "sample" and "sample.fasta" both produce sample.decomposed.fasta and its siblings, none of
    // which is the input.
    for (const char* output : {"sample", "sample.fasta"}) {
        const RunOutcome r = run({"-i", "sample.fasta", "-o", output, "-t", "1"}, t.path.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(e2e::read_file(t.file("sample.fasta")), input);
        EXPECT_TRUE(e2e::exists(t.file("sample.decomposed.fasta")));
    }
}

// The cut-list line shows the full upper case and escapes marks and unprintable characters.
TEST_F(CliEndToEnd, CutListLineInUnicode) {
    TempDir t;
    e2e::write_file(t.file("in.fa"), ">chr1:0-10\nACGTACGTAC\n");
    // ɐ, ᾳ, ß, ﬓ, then A with a Bengali candrabindu, then an unassigned code point and a tab.
    const std::string cuts = "\xC9\x90,\xE1\xBE\xB3,stra\xC3\x9F" "e,\xEF\xAC\x93,a\xE0\xA6\x81,\xCD\xB8\tx";
    // The invalid method stops the run right after the cut line is printed, so only that line
    // matters here.
    const RunOutcome r = run({"-i", "in.fa", "-o", "out", "-t", "1", "-c", cuts, "--method", "bad"}, t.path.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("\nUsing predefined cuts: [\"\xE2\xB1\xAF\", \"\xCE\x91\xCE\x99\", \"STRASSE\", "
                         "\"\xD5\x84\xD5\x86\", \"A\\u{981}\", \"\\u{378}\\tX\"]\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace quorvane
