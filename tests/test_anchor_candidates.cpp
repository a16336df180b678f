/*
 * Tests for evaluate_anchor_candidates, which picks a cycle anchor and a period model from
 * transition counts and anchor hits. Small helpers build position-sorted hit lists from per-anchor
 * placements, periodic sequences from a seeded random unit, and transition counts that make chosen
 * anchors candidates. evaluate runs the function twice, verbose with stderr captured and then
 * quiet, and requires the quiet run to print nothing and return the same cycle and alternatives.
 * Each test then checks the exact report and the returned selection for one path: no transitions,
 * the most-frequent fallback, the cuts, period, CV and similarity filters, the cap of ten measured
 * candidates, the cap of five alternatives, and the period window for alternatives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"
#include "decomposition/shared/edit_distance.hpp"

namespace quorvane {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// One anchor and the start offsets at which hits of it are made.
struct Placement {
    std::string anchor;
    std::vector<std::size_t> positions;
};

// Expands each placement into one AnchorHit per offset, with len equal to the anchor's size, then
// sorts all hits by position so hits of different anchors interleave as they would in a scanned
// sequence.
std::vector<AnchorHit> hits_of(const std::vector<Placement>& placements) {
    std::vector<AnchorHit> hits;
    for (const Placement& p : placements) {
        for (std::size_t pos : p.positions) hits.push_back({p.anchor, pos, p.anchor.size()});
    }
    std::sort(hits.begin(), hits.end(), [](const AnchorHit& a, const AnchorHit& b) { return a.pos < b.pos; });
    return hits;
}

// Offsets `offset + step * i` for i in [0, n).
std::vector<std::size_t> every(std::size_t step, std::size_t n, std::size_t offset = 0) {
    std::vector<std::size_t> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(offset + step * i);
    return v;
}

// Every copy of the seeded random ACGT unit is byte-identical, so monomers cut one period apart
// have edit distance 0. The same seed always gives the same sequence.
std::string periodic(std::size_t period, std::size_t length, unsigned seed) {
    std::mt19937 rng(seed);
    std::string unit(period, 'A');
    for (char& ch : unit) ch = "ACGT"[rng() % 4];
    std::string s;
    while (s.size() < length) s += unit;
    s.resize(length);
    return s;
}

// Every listed anchor becomes a candidate (one transition of count 3 per pair).
TransitionCounts frequent(const std::vector<std::string>& anchors) {
    // Only self-transitions (a, a) are set, so these counts need not agree with the hits the tests
    // pass alongside them.
    TransitionCounts counts;
    for (const std::string& a : anchors) counts[{a, a}] = 3;
    return counts;
}

// The verbose run's selection together with everything it wrote to stderr.
struct Evaluation {
    AnchorSelection selection;
    std::string out;
};

// Both modes are checked on every call: the quiet run must be silent and agree on cycle and
// alternatives, while model fields are read only from the verbose result.
Evaluation evaluate(std::string_view seq, const TransitionCounts& counts, const std::vector<AnchorHit>& hits) {
    CaptureStderr();
    Evaluation run{evaluate_anchor_candidates(seq, counts, hits, true), ""};
    run.out = GetCapturedStderr();
    CaptureStderr();
    const AnchorSelection quiet = evaluate_anchor_candidates(seq, counts, hits, false);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(quiet.cycle, run.selection.cycle);
    EXPECT_EQ(quiet.alternatives, run.selection.alternatives);
    return run;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// With no transitions at all, even verbose mode prints nothing; the default model is no centroids,
// period 0, infinite CV and one cluster.
TEST(EvaluateAnchorCandidates, NoTransitionsGiveTheEmptyResultSilently) {
    const Evaluation run = evaluate("ACGTACGT", {}, hits_of({{"ACG", {0, 4}}}));
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.selection.cycle.empty());
    EXPECT_TRUE(run.selection.model.centroids.empty());
    EXPECT_EQ(run.selection.model.period, 0.0);
    EXPECT_TRUE(std::isinf(run.selection.model.cv));
    EXPECT_EQ(run.selection.model.clusters, 1u);
}

// Counts come from count_transitions, so every transition here occurs at most twice, below the 3
// that frequent() uses; the cycle becomes the source anchor of the most frequent transition.
TEST(EvaluateAnchorCandidates, RareTransitionsFallBackToTheMostFrequent) {
    struct Case {
        std::vector<std::string> order;  // anchors of consecutive hits
        std::string from;
    };
    const Case cases[] = {
        {{"CAT", "ACG", "CAT", "ACG", "GGG"}, "CAT"},          // (CAT, ACG) occurs twice
        {{"ACG", "CAT", "ACG", "CAT", "ACG", "GGG"}, "ACG"},   // tie at 2: the first key wins
        {{"GGG", "CAT"}, "GGG"},
    };
    for (const Case& c : cases) {
        std::vector<AnchorHit> hits;
        // Hits 10 bp apart, 3 bytes long, in the listed order.
        for (std::size_t i = 0; i < c.order.size(); ++i) hits.push_back({c.order[i], i * 10, 3});
        const TransitionCounts counts = count_transitions(hits).first;
        const Evaluation run = evaluate(std::string(100, 'A'), counts, hits);
        // The fallback report is this single line and the model stays at its empty defaults.
        EXPECT_EQ(run.out, "  Fallback to most frequent: " + c.from + "...\n");
        EXPECT_EQ(run.selection.cycle, std::vector<std::string>{c.from});
        EXPECT_TRUE(run.selection.model.centroids.empty());
        EXPECT_TRUE(run.selection.alternatives.empty());
        EXPECT_EQ(run.selection.model.period, 0.0);
        EXPECT_TRUE(std::isinf(run.selection.model.cv));
        EXPECT_EQ(run.selection.model.clusters, 1u);
    }
}

// Five anchors in a perfect 100-bp repeat of 20 copies: CCCC has 3 hits (dropped silently),
// GGGG 5 (dropped with a message), and AAAA, AAAC (two interval clusters) and TTTT tie on
// score and CV, so cuts and then clusters decide.
TEST(EvaluateAnchorCandidates, FullVerboseReportAndRanking) {
    // Twenty identical 100-bp copies, so every candidate measures meanED 0.
    const std::string seq = periodic(100, 2000, 1);
    // AAAC sits at offsets 10 and 50 of each of 19 copies, giving gaps that alternate 40 and 60,
    // hence two interval clusters.
    std::vector<std::size_t> z;
    for (std::size_t m = 0; m < 19; ++m) {
        z.push_back(100 * m + 10);
        z.push_back(100 * m + 50);
    }
    // The last AAAC hit closes the run: 19 once-per-cycle cuts plus this one give the 20 cuts in
    // the report.
    z.push_back(1910);
    // TTTT: 20 hits at 0..1900; AAAA: 19 at 70..1870; CCCC: 3 at 90, 190, 290; GGGG: 5 at
    // 390..790.
    const std::vector<AnchorHit> hits = hits_of({{"TTTT", every(100, 20)},
                                                 {"AAAC", z},
                                                 {"AAAA", every(100, 19, 70)},
                                                 {"CCCC", every(100, 3, 90)},
                                                 {"GGGG", every(100, 5, 390)}});
    const TransitionCounts counts = count_transitions(hits).first;
    // Three AAAA-to-CCCC transitions make CCCC a candidate, yet with only 3 hits it is dropped
    // with no message, unlike GGGG with 5.
    ASSERT_EQ(counts.at({"AAAA", "CCCC"}), 3u);
    const Evaluation run = evaluate(seq, counts, hits);
    // All three survivors tie on CV and score 0; TTTT beats AAAA on cuts (20 against 19) and beats
    // AAAC on clusters (1 against 2).
    EXPECT_EQ(run.out,
              "  Skipping 'GGGG': only 5 cuts (minimum 10)\n"
              "  Pass 1: 3 candidates after CV/cuts filter\n"
              "  All candidates (sorted by CV):\n"
              "  Anchor                 Period       CV   Cuts Clusters\n"
              "  AAAA                      100    0.000     19        1\n"
              "  AAAC                      100    0.000     20        2\n"
              "  TTTT                      100    0.000     20        1\n"
              "\n"
              "  Candidate: AAAA... period=100, CV=0.000, meanED=0.0, stdED=0.0, score=0.0, sim=1.00, cuts=19 [full ED]\n"
              "  Candidate: AAAC... period=100, CV=0.000, meanED=0.0, stdED=0.0, score=0.0, sim=1.00, cuts=20 (2 clusters) [full ED]\n"
              "  Candidate: TTTT... period=100, CV=0.000, meanED=0.0, stdED=0.0, score=0.0, sim=1.00, cuts=20 [full ED]\n"
              "  Final candidates (before sorting, score=mean_ed/cuts):\n"
              "  Anchor                 Period       CV   MeanED    StdED    Score   Cuts\n"
              "  AAAA                      100    0.000      0.0      0.0      0.0     19\n"
              "  AAAC                      100    0.000      0.0      0.0      0.0     20\n"
              "  TTTT                      100    0.000      0.0      0.0      0.0     20\n"
              "\n"
              "  Selected: TTTT... period=100, CV=0.000, meanED=0.0, stdED=0.0, score=0.0\n"
              "  Alternative anchors (same period): 2\n");
    const AnchorSelection& s = run.selection;
    EXPECT_EQ(s.cycle, std::vector<std::string>{"TTTT"});
    EXPECT_EQ(s.model.centroids, std::vector<double>{100});
    EXPECT_EQ(s.model.period, 100.0);
    EXPECT_EQ(s.model.cv, 0.0);
    EXPECT_EQ(s.model.clusters, 1u);
    // Alternatives follow the ranking after the winner: AAAC with 20 cuts comes before AAAA with
    // 19.
    EXPECT_EQ(s.alternatives, (std::vector<std::string>{"AAAC", "AAAA"}));
}

TEST(EvaluateAnchorCandidates, PeriodFilterBoundary) {
    struct Case {
        const char* name;
        std::vector<std::size_t> intervals;  // repeated cyclically
        std::string skip_line;               // empty: the candidate passes
    };
    const Case cases[] = {
        {"one cluster of 30 passes", {30}, ""},
        {"one cluster of 29", {29}, "  Skipping 'ACGT': period too short (29bp < 30bp)\n"},
        {"clusters 20 and 40: 30 per cluster passes", {20, 40}, ""},
        // 29.5 is below 30 and prints as 30 (ties to even).
        {"clusters 20 and 39", {20, 39}, "  Skipping 'ACGT': period too short (30bp < 30bp)\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> pos{0};
        // Twenty-four gaps cycle through the listed intervals, giving 25 hits starting at 0.
        for (std::size_t i = 0; i < 24; ++i) pos.push_back(pos.back() + c.intervals[i % c.intervals.size()]);
        // An all-'A' sequence makes every monomer identical, so only the period filter can reject.
        const Evaluation run = evaluate(std::string(pos.back() + 10, 'A'), frequent({"ACGT"}), hits_of({{"ACGT", pos}}));
        if (c.skip_line.empty()) {
            EXPECT_TRUE(contains(run.out, "  Pass 1: 1 candidates after CV/cuts filter\n")) << c.name << run.out;
        } else {
            // The skip message is the first line printed, and no Pass 1 summary follows it.
            EXPECT_EQ(run.out.substr(0, c.skip_line.size()), c.skip_line) << c.name;
            EXPECT_FALSE(contains(run.out, "Pass 1")) << c.name;
        }
    }
}

// Nine gaps of 30 and one of 630 give a CV of exactly 2.0 (low-CV list: measured, then dropped
// on ed_per_bp); 631 puts the candidate in the high-CV list, where it is kept unmeasured.
TEST(EvaluateAnchorCandidates, CvBoundaryAndDisplayForms) {
    const std::string anchor = "ACGTACGTACGTACGTACGTA";  // 21 bytes: shown as 20, cell as 15 + "..."
    for (const std::size_t last_gap : {630u, 631u}) {
        // Nine gaps of 30 then the last gap: for 630 the ten gaps have mean 90 and population
        // standard deviation 180, so CV is exactly 2.0; for 631 they have mean 90.1 and deviation
        // about 180.3, so CV is 2.001.
        std::vector<std::size_t> pos = every(30, 10);
        pos.push_back(pos.back() + last_gap);
        const Evaluation run = evaluate(std::string(pos.back() + 50, 'A'), frequent({anchor}), hits_of({{anchor, pos}}));
        const std::string shown = anchor.substr(0, 20);
        if (last_gap == 630) {
            // Table cells cut the 21-byte anchor to 15 bytes plus "...".
            EXPECT_TRUE(contains(run.out, "  ACGTACGTACGTACG...         30    2.000     11        1\n")) << run.out;
            EXPECT_TRUE(contains(run.out, "  Skipping '" + shown +
                                              "': ed_per_bp=2.22 > 1.0 (ED exceeds monomer length, not a repeat)\n"))
                << run.out;
            // Once the only candidate is dropped, selection falls back to the most frequent
            // transition and the period stays 0.
            EXPECT_TRUE(contains(run.out, "  Fallback to most frequent: " + shown + "...\n"));
            EXPECT_EQ(run.selection.model.period, 0.0);
        } else {
            EXPECT_TRUE(contains(run.out, "  Candidate: " + shown +
                                              "... period=30, CV=2.001, meanED=N/A, stdED=N/A, score=N/A, cuts=11 "
                                              "[no ED - high CV]\n"))
                << run.out;
            EXPECT_TRUE(contains(run.out, "  ACGTACGTACGTACG...         30    2.001      N/A      N/A      N/A     11\n"))
                << run.out;
            // A high-CV winner has no meanED part in its line.
            EXPECT_TRUE(contains(run.out, "  Selected: " + shown + "... period=30, CV=2.001\n")) << run.out;
            // The cycle keeps the full 21-byte anchor; only the printed forms are shortened.
            EXPECT_EQ(run.selection.cycle, std::vector<std::string>{anchor});
            EXPECT_EQ(run.selection.model.period, 30.0);
            // A high-CV winner has no finite score, so it gathers no alternatives.
            EXPECT_TRUE(run.selection.alternatives.empty());
        }
    }
}

TEST(EvaluateAnchorCandidates, DissimilarMonomersAreRejected) {
    struct Case {
        const char* name;
        std::string sequence;
        std::size_t step;
    };
    std::string blocks;
    // Twelve 100-byte blocks alternating all-A and all-C.
    for (int i = 0; i < 12; ++i) blocks += std::string(100, i % 2 == 0 ? 'A' : 'C');
    const Case cases[] = {
        {"every monomer over 2000 bytes: nothing measured", std::string(2001 * 11, 'A'), 2001},
        {"alternating blocks: distance equals the length", blocks, 100},
    };
    for (const Case& c : cases) {
        // Eleven hits: in the first case each monomer is 2001 bytes, so no distance is computed
        // and sim is shown as 0.00; in the second, neighbours differ in every byte.
        const Evaluation run = evaluate(c.sequence, frequent({"ACGT"}), hits_of({{"ACGT", every(c.step, 11)}}));
        EXPECT_TRUE(contains(run.out, "  Skipping 'ACGT': monomers too dissimilar (sim=0.00 < 0.30)\n")) << c.name;
        EXPECT_TRUE(contains(run.out, "  Fallback to most frequent: ACGT...\n")) << c.name;
        // With no candidate left, the final table is never printed.
        EXPECT_FALSE(contains(run.out, "Final candidates")) << c.name;
    }
}

// Eleven equally good low-CV candidates: only the first ten are measured; the eleventh appears
// in no later line and cannot be chosen. Alternatives stop at five.
TEST(EvaluateAnchorCandidates, TenMeasuredAndFiveAlternatives) {
    // Twelve identical 100-bp copies, so all eleven anchors measure the same.
    const std::string seq = periodic(100, 1200, 2);
    std::vector<std::string> anchors;
    std::vector<Placement> placements;
    for (std::size_t i = 0; i < 11; ++i) {
        // Anchors ACA through ACK, each shifted 5 bp more than the last within the copy.
        anchors.push_back(std::string("AC") + static_cast<char>('A' + i));
        placements.push_back({anchors.back(), every(100, 12, 5 * i)});
    }
    const Evaluation run = evaluate(seq, frequent(anchors), hits_of(placements));
    std::size_t measured = 0;
    // Each "[full ED]" tag marks one measured candidate.
    for (std::size_t at = run.out.find("[full ED]"); at != std::string::npos; at = run.out.find("[full ED]", at + 1)) {
        ++measured;
    }
    EXPECT_EQ(measured, 10u);
    const std::size_t pass2 = run.out.find("  Candidate:");
    ASSERT_NE(pass2, std::string::npos);
    // The eleventh anchor appears nowhere from the first Candidate line on.
    EXPECT_FALSE(contains(run.out.substr(pass2), anchors.back()));
    // With all candidates equal, the first anchor wins and the next five fill the alternatives in
    // order.
    EXPECT_EQ(run.selection.cycle, std::vector<std::string>{anchors.front()});
    EXPECT_EQ(run.selection.alternatives,
              (std::vector<std::string>{anchors[1], anchors[2], anchors[3], anchors[4], anchors[5]}));
    EXPECT_TRUE(contains(run.out, "  Alternative anchors (same period): 5\n"));
}

// Alternatives: period within [0.9, 1.1] of the best (both ends included), finite score only.
TEST(EvaluateAnchorCandidates, AlternativesWindow) {
    const std::string seq = periodic(100, 3400, 3);
    // Ten gaps of 100 and one of 2200: mean 310, population standard deviation 630, so CV is about
    // 2.03, above 2.
    std::vector<std::size_t> high = every(100, 10, 3);
    high.push_back(high.back() + 2200);  // one huge gap: CV above 2, period 100
    const std::vector<Placement> placements = {
        {"TTTT", every(100, 33)},      // best: identical monomers
        {"GGGA", every(90, 36, 1)},    // period 90: included
        {"GGGC", every(110, 30, 2)},   // period 110: included
        {"GGGG", every(111, 29, 4)},   // period 111: excluded
        {"GGGT", high},                // high CV: excluded
        {"GGTA", every(89, 37, 6)},    // period 89: excluded
    };
    const Evaluation run = evaluate(seq, frequent({"TTTT", "GGGA", "GGGC", "GGGG", "GGGT", "GGTA"}), hits_of(placements));
    EXPECT_EQ(run.selection.cycle, std::vector<std::string>{"TTTT"});
    std::vector<std::string> alts = run.selection.alternatives;
    // Sorted because only membership is checked here, not ranking order.
    std::sort(alts.begin(), alts.end());
    EXPECT_EQ(alts, (std::vector<std::string>{"GGGA", "GGGC"})) << run.out;
    // GGGT still reaches the report as a high-CV candidate, so it is excluded by the finite-score
    // rule and not filtered out earlier.
    EXPECT_TRUE(contains(run.out, "[no ED - high CV]"));
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

// Batches mixing sizes (so groups of one block count are short or full), alphabets of up to
// 12 letters (selection and gathering of match masks), empty and identical texts.
}  // namespace
}  // namespace quorvane
