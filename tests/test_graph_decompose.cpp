/*
 * Runs decompose_by_anchor_graph on the empty array, short or hint-free arrays, a homopolymer, a
 * random array and noisy tandem repeats, and checks the monomers, cut, alternatives, period and
 * logged lines. Stderr is captured around each call and split into lines, so every check compares
 * whole log lines, including their leading spaces. The arrays cover both outcomes: the fallback to
 * the FS-tree decomposition, announced by one fixed line, and the graph decomposition, whose last
 * line reports the monomer count, period and CV. Joining the monomers back to the input checks
 * that no byte is lost or added on either outcome.
 */
#include "decomposition/classic/graph_decompose.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "sequence_util.hpp"

namespace quorvane {
namespace {

// Concatenates the monomers, so comparing the result with the input shows the decomposition only
// placed boundaries.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// Splits at each newline, and no empty line follows a final newline: "a\nb\n" gives {"a", "b"},
// "a\n\nb" gives {"a", "", "b"}, and "" gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each search starts just past the previous newline, so consecutive newlines yield empty lines
    // between them.
    for (std::size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    // Text after the last newline forms one more line only when it is non-empty.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

using test_util::random_bases;

// Copies of a random unit with about 2 % substitutions, behind a short flank.
std::string tandem_array(std::uint64_t seed, std::size_t unit_len, std::size_t copies) {
    // The generator is seeded from the argument, so each seed gives the same array on every run.
    std::mt19937_64 rng(seed);
    const std::string unit = random_bases(rng, unit_len);
    // A fixed 14-byte flank comes before the copies, so the first monomer need not start with the
    // anchor; the check at 384 therefore starts at index 1.
    std::string s = "GATTACAGATTACA";
    for (std::size_t c = 0; c < copies; ++c) {
        // About one byte in fifty is redrawn from ACGT, and the draw can return the original base,
        // so the true substitution rate is a little under 2 %.
        for (const char ch : unit) s += rng() % 50 == 0 ? "ACGT"[rng() % 4] : ch;
    }
    return s;
}

// Pairs the decomposition with the lines written to stderr while it ran.
struct GraphRun {
    Decomposition result;
    std::vector<std::string> lines;
};

// Capture must begin before the call and end after it; the depth argument is fixed at 100 for
// every run here.
GraphRun run_graph(const std::string& sequence, bool verbose) {
    testing::internal::CaptureStderr();
    Decomposition d = decompose_by_anchor_graph(sequence, 100, verbose);
    return {std::move(d), lines_of(testing::internal::GetCapturedStderr())};
}

// The exact fallback line, leading spaces included; tests count or compare it as a whole line.
const std::string FAILED = "  Anchor graph failed, falling back to FS-tree decomposition";

TEST(DecomposeByAnchorGraph, EmptyArray) {
    // An empty array yields one empty monomer, no cut, period 0 and nothing logged except the
    // fallback line.
    const GraphRun r = run_graph("", true);
    EXPECT_EQ(r.result.monomers, std::vector<std::string>{""});
    EXPECT_EQ(r.result.cut_sequence, "");
    EXPECT_TRUE(r.result.alternatives.empty());
    EXPECT_EQ(r.result.period, 0u);
    EXPECT_EQ(r.lines, std::vector<std::string>{FAILED});
}

TEST(DecomposeByAnchorGraph, NoHintsGivesTheWholeArray) {
    // Without hints the whole array is one monomer whose period is its own length, e.g. 10 for
    // "ACGTACGTAC" and 30 for the run of N.
    for (const std::string s : {"ACGTACGTAC", "A", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"}) {
        const GraphRun r = run_graph(s, true);
        EXPECT_EQ(r.result.monomers, std::vector<std::string>{s}) << s;
        EXPECT_EQ(r.result.cut_sequence, "") << s;
        EXPECT_EQ(r.result.period, s.size()) << s;
        EXPECT_EQ(r.lines, std::vector<std::string>{FAILED}) << s;
    }
}

TEST(DecomposeByAnchorGraph, EmptyCycleFallsBackToTheTree) {
    // The only hint is the 1-byte A: no anchor of 3 to 11 bytes, no hit, no transition.
    const std::string s(10, 'A');
    const GraphRun r = run_graph(s, true);
    EXPECT_EQ(r.result.monomers, std::vector<std::string>(10, "A"));
    EXPECT_EQ(r.result.cut_sequence, "A");
    EXPECT_EQ(r.result.period, 1u);
    // Searched for rather than taken at a fixed index, since other log lines may come before it;
    // the fallback line must come right after it.
    const auto no_cycle = std::find(r.lines.begin(), r.lines.end(), "No cycle found, returning whole sequence");
    ASSERT_NE(no_cycle, r.lines.end());
    ASSERT_NE(no_cycle + 1, r.lines.end());
    EXPECT_EQ(*(no_cycle + 1), FAILED);
    EXPECT_EQ(r.lines.front(), "Top 0 anchors (length 3-11bp):");
}

TEST(DecomposeByAnchorGraph, TandemRepeatTakesTheGraphRoad) {
    // 30 noisy copies of a 171-byte unit: the graph decomposition must report exactly 171 as the
    // period and a cut within the 3 to 11 byte anchor range.
    const std::string s = tandem_array(1, 171, 30);
    const GraphRun r = run_graph(s, true);
    EXPECT_EQ(join(r.result.monomers), s);
    EXPECT_EQ(r.result.period, 171u);
    EXPECT_GE(r.result.cut_sequence.size(), 3u);
    EXPECT_LE(r.result.cut_sequence.size(), 11u);
    EXPECT_LE(r.result.alternatives.size(), 5u);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "  Using anchor graph decomposition: " + std::to_string(r.result.monomers.size()) +
                                  " monomers, period=171, CV=0.000");
    EXPECT_EQ(std::count(r.lines.begin(), r.lines.end(), FAILED), 0);
    // Every monomer after the leading flank starts with the anchor.
    for (std::size_t i = 1; i < r.result.monomers.size(); ++i) {
        // rfind with position 0 is a starts-with test: a result of 0 means the monomer begins with
        // the cut.
        EXPECT_EQ(r.result.monomers[i].rfind(r.result.cut_sequence, 0), 0u) << i;
    }
}

TEST(DecomposeByAnchorGraph, QuietWithoutVerbose) {
    // Without verbose no road writes anything: the empty array and the homopolymer take the
    // fallback, the tandem array the graph.
    for (const std::string& s : {std::string(), std::string(10, 'A'), tandem_array(2, 120, 20)}) {
        const GraphRun r = run_graph(s, false);
        EXPECT_TRUE(r.lines.empty());
        EXPECT_EQ(join(r.result.monomers), s);
    }
}

TEST(DecomposeByAnchorGraph, MostFrequentTransitionGivesPeriodZero) {
    // A short random array: no anchor hits ten times, so the evaluation falls back to the most
    // frequent transition; the cut still succeeds, with period 0 and an infinite CV.
    std::mt19937_64 rng(1);
    const std::string s = random_bases(rng, 300);
    const GraphRun r = run_graph(s, true);
    EXPECT_EQ(join(r.result.monomers), s);
    EXPECT_EQ(r.result.period, 0u);
    EXPECT_FALSE(r.result.cut_sequence.empty());
    EXPECT_TRUE(r.result.alternatives.empty());
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines.back(), "  Using anchor graph decomposition: " + std::to_string(r.result.monomers.size()) +
                                  " monomers, period=0, CV=inf");
}

TEST(DecomposeByAnchorGraph, DepthBeyondTheArrayChangesNothing) {
    std::string seven;
    while (seven.size() < 3000) seven += "ACGTTAG";
    // Graph road, fallback road (a homopolymer), a 7-bp repeat whose hints reach every depth, and
    // an array over 10,000 bp with its second discovery pass.
    for (const std::string& s : {tandem_array(4, 60, 12), std::string(40, 'A'), seven, tandem_array(5, 171, 60)}) {
        // Depth equal to the array length is the baseline; one more, and the largest size_t, must
        // give identical results.
        const Decomposition at_length = decompose_by_anchor_graph(s, s.size(), false);
        for (const std::size_t depth : {s.size() + 1, std::numeric_limits<std::size_t>::max()}) {
            const Decomposition d = decompose_by_anchor_graph(s, depth, false);
            EXPECT_EQ(d.monomers, at_length.monomers) << s.size() << " " << depth;
            EXPECT_EQ(d.cut_sequence, at_length.cut_sequence) << s.size() << " " << depth;
            EXPECT_EQ(d.alternatives, at_length.alternatives) << s.size() << " " << depth;
            EXPECT_EQ(d.period, at_length.period) << s.size() << " " << depth;
        }
    }
}

TEST(DecomposeByAnchorGraph, SameResultEveryRun) {
    const std::string s = tandem_array(3, 340, 25);
    // Two calls on one input must agree in every field, so the result depends only on the
    // arguments and not on state left by an earlier call.
    const Decomposition a = decompose_by_anchor_graph(s, 100, false);
    const Decomposition b = decompose_by_anchor_graph(s, 100, false);
    EXPECT_EQ(a.monomers, b.monomers);
    EXPECT_EQ(a.cut_sequence, b.cut_sequence);
    EXPECT_EQ(a.alternatives, b.alternatives);
    EXPECT_EQ(a.period, b.period);
}

}  // namespace
}  // namespace quorvane
