/*
 * Tests the anchor-graph stage step by step: select_anchors picks k-mers from hint candidates,
 * find_anchor_hits places hits without overlap with longer anchors searched first,
 * count_transitions counts consecutive hit pairs with their distances, build_anchor_graph runs
 * these and prints a report, apply_selection stores a chosen selection in the graph, and
 * cut_at_cycle splits the sequence at cycle-anchor hits. Verbose stderr is compared exactly, and
 * quiet runs must print nothing. A naive reference search cross-checks hit placement on random
 * data, and a random end-to-end run requires the cut pieces to always join back into the input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"

namespace quorvane {
namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A HintCandidate with only kmer set; select_anchors is tested on k-mers alone.
HintCandidate candidate(std::string kmer) {
    HintCandidate c;
    c.kmer = std::move(kmer);
    return c;
}

std::vector<HintCandidate> candidates(const std::vector<std::string>& kmers) {
    std::vector<HintCandidate> out;
    for (const std::string& k : kmers) out.push_back(candidate(k));
    return out;
}

// Concatenates pieces, used to check that cuts reassemble the sequence exactly.
std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += p;
    return s;
}

// nullopt means no k-mer was usable; an empty vector means some were taken and then all dropped
// for being 1-2 bytes.
TEST(SelectAnchors, Table) {
    struct Case {
        const char* name;
        std::vector<std::string> kmers;
        std::optional<std::vector<std::string>> anchors;
    };
    std::vector<std::string> fifteen_with_short;
    // Fourteen k-mers of lengths 3 to 11 over repeated single letters, the 2-byte "AC" inserted at
    // index 4, and a 16th appended.
    for (int i = 0; i < 14; ++i) fifteen_with_short.push_back(std::string(3 + i % 9, "ACGT"[i % 4]));
    fifteen_with_short.insert(fifteen_with_short.begin() + 4, "AC");
    fifteen_with_short.push_back("ACGTACG");  // 16th: not taken
    // The 2-byte k-mer fills one of the fifteen slots without replacement, so the 16th is never
    // reached and only fourteen remain.
    std::vector<std::string> expected_fourteen = fifteen_with_short;
    expected_fourteen.erase(expected_fourteen.begin() + 4);
    expected_fourteen.pop_back();

    const Case cases[] = {
        {"no candidates", {}, std::nullopt},
        {"only long k-mers", {"ACGTACGTACGT", "ACGTACGTACGTA"}, std::nullopt},
        {"only 1-2 byte k-mers: taken, then all dropped", {"A", "AC"}, std::vector<std::string>{}},
        {"long k-mers are skipped, not counted", {"ACGTACGTACGTA", "ACG", "ACGTACGTACG"},
         std::vector<std::string>{"ACG", "ACGTACGTACG"}},
        {"a 2-byte k-mer among the first 15 is not replaced", fifteen_with_short, expected_fourteen},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(select_anchors(candidates(c.kmers)), c.anchors) << c.name;
    }
}

TEST(FindAnchorHits, Table) {
    struct Case {
        const char* name;
        std::string sequence;
        std::vector<std::string> anchors;
        std::vector<std::pair<std::string, std::size_t>> hits;  // (anchor, pos)
        std::string lines;
    };
    // Cases show longer anchors placed first, a hit rejected when it overlaps a placed one (AAA at
    // 0 and 3 only), equal lengths keeping input order, and anchors with no hits or empty anchors
    // printing no line.
    const Case cases[] = {
        {"longer anchor first, shorter inside it rejected", "ACGTTACGTT", {"CGT", "ACGTT"},
         {{"ACGTT", 0}, {"ACGTT", 5}}, "  'ACGTT' (len=5): 2 hits\n\nTotal hits: 2\n"},
        {"overlapping occurrences of one anchor", "AAAAAA", {"AAA"}, {{"AAA", 0}, {"AAA", 3}},
         "  'AAA' (len=3): 2 hits\n\nTotal hits: 2\n"},
        {"equal lengths keep score order", "ACGT", {"ACG", "CGT"}, {{"ACG", 0}}, "  'ACG' (len=3): 1 hits\n\nTotal hits: 1\n"},
        {"equal lengths keep score order (swapped)", "ACGT", {"CGT", "ACG"}, {{"CGT", 1}},
         "  'CGT' (len=3): 1 hits\n\nTotal hits: 1\n"},
        {"hits sorted by position across anchors", "GGGACGTTTAC", {"TTAC", "ACG", "GGG"},
         {{"GGG", 0}, {"ACG", 3}, {"TTAC", 7}},
         "  'TTAC' (len=4): 1 hits\n  'ACG' (len=3): 1 hits\n  'GGG' (len=3): 1 hits\n\nTotal hits: 3\n"},
        {"empty array", "", {"ACG"}, {}, "\nTotal hits: 0\n"},
        {"no anchors", "ACGTACGT", {}, {}, "\nTotal hits: 0\n"},
        {"all N", std::string(500, 'N'), {"ACG", "AAAA"}, {}, "\nTotal hits: 0\n"},
        {"anchor longer than the array", "ACG", {"ACGTA"}, {}, "\nTotal hits: 0\n"},
        {"empty anchor is ignored", "ACG", {"", "ACG"}, {{"ACG", 0}}, "  'ACG' (len=3): 1 hits\n\nTotal hits: 1\n"},
    };
    for (const Case& c : cases) {
        CaptureStderr();
        const std::vector<AnchorHit> hits = find_anchor_hits(c.sequence, c.anchors, true);
        EXPECT_EQ(GetCapturedStderr(), c.lines) << c.name;
        std::vector<std::pair<std::string, std::size_t>> got;
        for (const AnchorHit& h : hits) {
            // Every hit's len equals its anchor's length.
            EXPECT_EQ(h.len, h.anchor.size()) << c.name;
            got.emplace_back(h.anchor, h.pos);
        }
        EXPECT_EQ(got, c.hits) << c.name;
        CaptureStderr();
        // The quiet call must produce no output for the same inputs.
        find_anchor_hits(c.sequence, c.anchors, false);
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    }
}

// Straightforward reference: a set of covered positions and a naive search.
std::vector<std::pair<std::size_t, std::string>> reference_hits(const std::string& seq,
                                                                std::vector<std::string> anchors) {
    // Stable sort so equal-length anchors keep their input order, matching the case table above.
    std::stable_sort(anchors.begin(), anchors.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    std::set<std::size_t> covered;
    std::vector<std::pair<std::size_t, std::string>> hits;
    for (const std::string& a : anchors) {
        // Each occurrence is accepted only if none of its bytes is already covered; accepted bytes
        // are then marked, so later and shorter anchors cannot overlap it.
        for (std::size_t p = 0; p + a.size() <= seq.size(); ++p) {
            if (seq.compare(p, a.size(), a) != 0) continue;
            bool free = true;
            for (std::size_t q = p; q < p + a.size(); ++q) free = free && covered.count(q) == 0;
            if (!free) continue;
            for (std::size_t q = p; q < p + a.size(); ++q) covered.insert(q);
            hits.emplace_back(p, a);
        }
    }
    // Sorted by (position, anchor) to compare directly with the function's position-ordered hits.
    std::sort(hits.begin(), hits.end());
    return hits;
}

TEST(FindAnchorHits, MatchesReferenceOnRandomArrays) {
    std::mt19937_64 rng(12345);
    // Three hundred rounds: sequences under 700 bytes, 2 to 4 letters from ACGN, 0 to 5 anchors of
    // 3 to 11 bytes, possibly repeated.
    for (int round = 0; round < 300; ++round) {
        const std::size_t alphabet = 2 + rng() % 3;  // small alphabets give many overlaps
        std::string seq(rng() % 700, 'A');
        for (char& ch : seq) ch = "ACGN"[rng() % alphabet];
        std::vector<std::string> anchors(rng() % 6);
        for (std::string& a : anchors) {
            a.resize(3 + rng() % 9);
            for (char& ch : a) ch = "ACGN"[rng() % alphabet];
        }
        const std::vector<AnchorHit> hits = find_anchor_hits(seq, anchors, false);
        std::vector<std::pair<std::size_t, std::string>> got;
        for (const AnchorHit& h : hits) got.emplace_back(h.pos, h.anchor);
        ASSERT_EQ(got, reference_hits(seq, anchors)) << seq;
    }
}

TEST(CountTransitions, Table) {
    const std::vector<AnchorHit> hits = {{"AAA", 0, 3}, {"CCC", 50, 3}, {"AAA", 100, 3}, {"AAA", 200, 3}};
    // Each consecutive hit pair adds one count keyed by (from, to) and the position difference as
    // one distance.
    const auto [counts, dists] = count_transitions(hits);
    // AAA -> AAA covers positions 100 to 200, so its distance is 100.
    const TransitionCounts want_counts = {{{"AAA", "AAA"}, 1}, {{"AAA", "CCC"}, 1}, {{"CCC", "AAA"}, 1}};
    const TransitionDists want_dists = {{{"AAA", "AAA"}, {100}}, {{"AAA", "CCC"}, {50}}, {{"CCC", "AAA"}, {50}}};
    EXPECT_EQ(counts, want_counts);
    EXPECT_EQ(dists, want_dists);

    // Fewer than two hits give no pairs, so both maps are empty.
    for (const std::vector<AnchorHit>& few : {std::vector<AnchorHit>{}, std::vector<AnchorHit>{{"AAA", 4, 3}}}) {
        const auto [c, d] = count_transitions(few);
        EXPECT_TRUE(c.empty());
        EXPECT_TRUE(d.empty());
    }

    // Distances in array order, one per count.
    const std::vector<AnchorHit> cycle = {{"AAA", 0, 3}, {"CCC", 10, 3}, {"AAA", 30, 3}, {"CCC", 37, 3}};
    const auto [c2, d2] = count_transitions(cycle);
    EXPECT_EQ(c2.at({"AAA", "CCC"}), 2u);
    // Distances for a key are appended in hit order: 10 - 0 = 10, then 37 - 30 = 7.
    EXPECT_EQ(d2.at({"AAA", "CCC"}), (std::vector<std::size_t>{10, 7}));
}

TEST(BuildAnchorGraph, VerboseLinesAndFields) {
    CaptureStderr();
    // CGT lies inside both ACGTT hits and is rejected, so one self-transition of count 1 and
    // distance 5 remains.
    const AnchorGraph g = build_anchor_graph("ACGTTACGTT", {"ACGTT", "CGT"}, true);
    EXPECT_EQ(GetCapturedStderr(),
              "Top 2 anchors (length 3-11bp):\n"
              "  'ACGTT'\n"
              "  'CGT'\n"
              "\n"
              "Finding anchor hits (longer anchors first):\n"
              "  'ACGTT' (len=5): 2 hits\n"
              "\n"
              "Total hits: 2\n"
              "\n"
              "Transition graph:\n"
              "  ACGTT... -> ACGTT...: count=1, mean_dist=5\n"
              "\n"
              "Finding monomer cycle:\n");
    EXPECT_EQ(g.sequence, "ACGTTACGTT");
    EXPECT_EQ(g.hits.size(), 2u);
    // build_anchor_graph stops at the cycle header; the selection keeps its defaults until
    // evaluate_anchor_candidates and apply_selection fill it.
    EXPECT_TRUE(g.selection.cycle.empty());
    EXPECT_EQ(g.selection.model.period, 0.0);
    EXPECT_TRUE(std::isinf(g.selection.model.cv));
    EXPECT_EQ(g.selection.model.clusters, 1u);

    CaptureStderr();
    // Every header is printed even for an empty sequence and no anchors.
    const AnchorGraph none = build_anchor_graph("", {}, true);
    EXPECT_EQ(GetCapturedStderr(),
              "Top 0 anchors (length 3-11bp):\n\nFinding anchor hits (longer anchors first):\n\nTotal hits: 0\n"
              "\nTransition graph:\n\nFinding monomer cycle:\n");
    EXPECT_TRUE(none.transition_counts.empty());

    CaptureStderr();
    build_anchor_graph("ACGTTACGTT", {"ACGTT"}, false);
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(BuildAnchorGraph, TransitionListingTopTenByCountThenKey) {
    // Twelve anchors in a fixed cycle, then extra repeats of the last two so that their
    // transition has the highest count; mean distances round half to even.
    const std::vector<std::string> anchors = {"AAAC", "AAAG", "AACA", "AACC", "AACG", "AAGA",
                                              "AAGC", "AAGG", "ACAA", "ACAC", "ACAG", "ACCA"};
    // Each anchor is followed by five T's, 9 bytes per unit; no anchor contains T, so each unit
    // gives exactly one hit.
    std::string seq;
    for (int copy = 0; copy < 2; ++copy) {
        for (const std::string& a : anchors) seq += a + "TTTTT";
    }
    // Three more ACCA units after the second copy give ACCA -> ACCA a count of 3.
    for (int extra = 0; extra < 3; ++extra) seq += "ACCATTTTT";
    CaptureStderr();
    const AnchorGraph g = build_anchor_graph(seq, anchors, true);
    const std::string out = GetCapturedStderr();
    const std::size_t start = out.find("Transition graph:\n");
    ASSERT_NE(start, std::string::npos);
    const std::string listing = out.substr(start);
    // Ordered by count, then by key; ACAC -> ACAG (count 2) and ACCA -> AAAC (count 1) fall past
    // the ten shown.
    EXPECT_EQ(listing,
              "Transition graph:\n"
              "  ACCA... -> ACCA...: count=3, mean_dist=9\n"
              "  AAAC... -> AAAG...: count=2, mean_dist=9\n"
              "  AAAG... -> AACA...: count=2, mean_dist=9\n"
              "  AACA... -> AACC...: count=2, mean_dist=9\n"
              "  AACC... -> AACG...: count=2, mean_dist=9\n"
              "  AACG... -> AAGA...: count=2, mean_dist=9\n"
              "  AAGA... -> AAGC...: count=2, mean_dist=9\n"
              "  AAGC... -> AAGG...: count=2, mean_dist=9\n"
              "  AAGG... -> ACAA...: count=2, mean_dist=9\n"
              "  ACAA... -> ACAC...: count=2, mean_dist=9\n"
              "\n"
              "Finding monomer cycle:\n");
    // Eleven in-copy keys, the copy-boundary ACCA -> AAAC and ACCA -> ACCA make 13.
    EXPECT_EQ(g.transition_counts.size(), 13u);
}

TEST(BuildAnchorGraph, MeanDistanceRoundsHalfToEven) {
    // AAA -> CCC at distances 4 and 5: mean 4.5 prints 4; 5 and 6: 5.5 prints 6.
    for (const auto& [seq, line] : std::vector<std::pair<std::string, std::string>>{
             {"AAAGCCCAAAGGCCC", "  AAA... -> CCC...: count=2, mean_dist=4\n"},
             {"AAAGGCCCAAAGGGCCC", "  AAA... -> CCC...: count=2, mean_dist=6\n"}}) {
        CaptureStderr();
        build_anchor_graph(seq, {"AAA", "CCC"}, true);
        EXPECT_NE(GetCapturedStderr().find(line), std::string::npos) << seq;
    }
}

// Builds a graph directly with one anchor's hits and that anchor as the cycle, so tests choose
// exact cut positions; positions should be given in ascending order.
AnchorGraph graph_with_hits(std::string seq, const std::string& anchor, const std::vector<std::size_t>& positions) {
    AnchorGraph g;
    g.sequence = std::move(seq);
    g.anchors = {anchor};
    for (std::size_t p : positions) g.hits.push_back({anchor, p, anchor.size()});
    g.selection.cycle = {anchor};
    return g;
}

TEST(ApplySelection, EstimateAndCycleLines) {
    struct Case {
        AnchorSelection selection;
        std::string lines;
    };
    const auto selected = [](std::string anchor, std::vector<double> centroids, double period, double cv,
                             std::size_t clusters, std::vector<std::string> alternatives) {
        AnchorSelection s;
        s.cycle = {std::move(anchor)};
        s.model = PeriodModel{std::move(centroids), period, cv, clusters};
        s.alternatives = std::move(alternatives);
        return s;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The period is rounded to whole bp (171.5 prints 172), CV gets three decimals, a cluster
    // count shows only above 1, and the cycle anchor is cut to 10 bytes plus "...".
    const std::vector<Case> cases = {
        {selected("ACGTACGTACG", {171.5}, 171.5, 0.01234, 1, {"ACGT"}),
         "\nEstimated monomer length: 172 bp (CV=0.012)\n\nDecomposing by cycle: ACGTACGTAC...\n"},
        {selected("ACG", {60, 110}, 170.0, 0.5, 2, {}),
         "\nEstimated monomer length: 170 bp (CV=0.500, 2 clusters)\n\nDecomposing by cycle: ACG... (2 clusters)\n"},
        {selected("TTTA", {}, 0.0, inf, 1, {}),
         "\nEstimated monomer length: 0 bp (CV=inf)\n\nDecomposing by cycle: TTTA...\n"},
        {AnchorSelection{}, ""},
    };
    for (const Case& c : cases) {
        AnchorGraph g;
        CaptureStderr();
        apply_selection(g, c.selection, true);
        EXPECT_EQ(GetCapturedStderr(), c.lines);
        EXPECT_EQ(g.selection.cycle, c.selection.cycle);
        EXPECT_EQ(g.selection.model.centroids, c.selection.model.centroids);
        EXPECT_EQ(g.selection.alternatives, c.selection.alternatives);
        EXPECT_EQ(g.selection.model.clusters, c.selection.model.clusters);
        EXPECT_EQ(g.selection.model.period, c.selection.model.period);
    }
}

TEST(CutAtCycle, TwelveCutsListsTenThenEllipsis) {
    std::string seq;
    // Eleven 100-byte units starting with ACG, then a 50-byte unit: 1150 bytes with hits every 100
    // from 0 to 1100.
    for (int i = 0; i < 11; ++i) seq += "ACG" + std::string(97, 'T');
    seq += "ACG" + std::string(47, 'T');
    ASSERT_EQ(seq.size(), 1150u);
    std::vector<std::size_t> pos;
    for (std::size_t p = 0; p <= 1100; p += 100) pos.push_back(p);
    AnchorGraph g = graph_with_hits(seq, "ACG", pos);
    CaptureStderr();
    const auto monomers = cut_at_cycle(g, true);
    const std::string out = GetCapturedStderr();
    // Eleven 100-byte pieces and a 50-byte tail; only ten cut positions are listed before "...".
    EXPECT_EQ(monomers.size(), 12u);
    EXPECT_EQ(monomers.back().size(), 50u);
    EXPECT_EQ(monomers.front().size(), 100u);
    EXPECT_EQ(join(monomers), seq);
    // Identical monomers: 10 pairs of distance 0 (the 50-byte tail is below 0.7 x 100).
    EXPECT_EQ(out,
              "  Cut positions: 0, 100, 200, 300, 400, 500, 600, 700, 800, 900...\n"
              "Reconstruction: PERFECT\n"
              "ED between consecutive monomers: sum=0, mean=0.0, min=0, max=0, n_pairs=10\n");
}

TEST(CutAtCycle, PiecesAndLines) {
    struct Case {
        const char* name;
        std::string sequence;
        std::vector<std::size_t> positions;  // hits of the cycle anchor "ACG"
        std::vector<double> centroids;
        std::vector<std::size_t> lengths;
        std::string lines;
    };
    // With centroids 60 and 110 summing to 170, cuts are taken once per cycle (0, 170, 340) and
    // the last hit 400 closes, giving pieces 170, 170, 60, 50; one centroid cuts at every hit.
    const Case cases[] = {
        {"leading piece before the first cut", std::string(400, 'T'), {30, 130, 230}, {},
         {30, 100, 100, 170},
         "  Cut positions: 30, 130, 230\nReconstruction: PERFECT\n"},
        {"no hit of the cycle anchor: whole array", std::string(40, 'T'), {}, {}, {40},
         "Reconstruction: PERFECT\n"},
        {"cut at the very end leaves no empty tail", std::string(20, 'T'), {0, 10, 20}, {}, {10, 10},
         "  Cut positions: 0, 10, 20\nReconstruction: PERFECT\n"},
        {"two centroids: once per cycle, last hit closes", std::string(450, 'T'), {0, 60, 170, 230, 340, 400},
         {60, 110}, {170, 170, 60, 50},
         "  Multi-region pattern: 2 clusters\n  All positions: 6, cut positions: 4\n"
         "  Cut positions: 0, 170, 340, 400\nReconstruction: PERFECT\n"},
        {"one centroid: every position", std::string(450, 'T'), {0, 60, 170, 230}, {85}, {60, 110, 60, 220},
         "  Cut positions: 0, 60, 170, 230\nReconstruction: PERFECT\n"},
        {"empty array", "", {}, {}, {0}, "Reconstruction: PERFECT\n"},
    };
    for (const Case& c : cases) {
        AnchorGraph g = graph_with_hits(c.sequence, "ACG", c.positions);
        g.selection.model.centroids = c.centroids;
        CaptureStderr();
        const auto monomers = cut_at_cycle(g, true);
        const std::string out = GetCapturedStderr();
        std::vector<std::size_t> lengths;
        for (const std::string& m : monomers) lengths.push_back(m.size());
        EXPECT_EQ(lengths, c.lengths) << c.name;
        EXPECT_EQ(join(monomers), c.sequence) << c.name;
        // The ED summary line follows the check; none of these monomers starts with the anchor.
        EXPECT_EQ(out.substr(0, c.lines.size()), c.lines) << c.name;
        CaptureStderr();
        // Quiet mode yields the same pieces and no output.
        EXPECT_EQ(cut_at_cycle(g, false), monomers) << c.name;
        EXPECT_EQ(GetCapturedStderr(), "") << c.name;
    }
}

TEST(CutAtCycle, SummaryPairsSkipUnanchoredFlankAndShortTail) {
    // [flank, M1, M2, M3, short tail]: only (M1, M2) and (M2, M3) are measured.
    const std::string flank = "TTTTTTTTTT";
    // m2 differs from m1 in one byte and m3 from m2 in two, giving the expected sum 3.
    const std::string m1 = "ACGAAAAAAAAAAAAAAAAA";  // 20
    const std::string m2 = "ACGAAAAAAAAAAAAAAAAC";  // 1 from m1
    const std::string m3 = "ACGAAAAAAAAAAAAAACCC";  // 2 from m2
    // The anchored pieces average (20 + 20 + 20 + 5) / 4 = 16.25; 0.7 x 16.25 = 11.375 floors to
    // 11, and 5 is below it.
    const std::string tail = "ACGAA";                // 5 < floor(0.7 * 65 / 4) = 11
    const std::string seq = flank + m1 + m2 + m3 + tail;
    AnchorGraph g = graph_with_hits(seq, "ACG", {10, 30, 50, 70});
    CaptureStderr();
    const auto monomers = cut_at_cycle(g, true);
    const std::string out = GetCapturedStderr();
    EXPECT_EQ(monomers, (std::vector<std::string>{flank, m1, m2, m3, tail}));
    // The leading flank holds no anchor and the tail is too short, so only two pairs count: sum 3,
    // mean 1.5.
    EXPECT_EQ(out,
              "  Cut positions: 10, 30, 50, 70\n"
              "Reconstruction: PERFECT\n"
              "ED between consecutive monomers: sum=3, mean=1.5, min=1, max=2, n_pairs=2\n");

    // A tail of at least 0.7 x the mean anchored length is paired; the mean now includes it.
    const std::string long_tail = "ACGAAAAAAAAAAA";  // 14 >= floor(0.7 * 18.5) = 12
    // Now the mean is (60 + 14) / 4 = 18.5, the threshold 12, so (m3, tail) becomes the third
    // pair.
    AnchorGraph g2 = graph_with_hits(flank + m1 + m2 + m3 + long_tail, "ACG", {10, 30, 50, 70});
    CaptureStderr();
    cut_at_cycle(g2, true);
    EXPECT_NE(GetCapturedStderr().find("n_pairs=3"), std::string::npos);
}

// The whole path on random arrays, anchors included in junk: never throws, always joins back.
TEST(AnchorGraphPath, RandomArraysJoinBack) {
    std::mt19937_64 rng(99);
    for (int round = 0; round < 60; ++round) {
        // Periods from 5 to 204 and lengths under 6000; about 3% of bytes are replaced by a random
        // base and 1% by N.
        const std::size_t period = 5 + rng() % 200;
        std::string unit(period, 'A');
        for (char& ch : unit) ch = "ACGT"[rng() % 4];
        std::string seq;
        const std::size_t len = rng() % 6000;
        while (seq.size() < len) seq += unit;
        seq.resize(len);
        for (char& ch : seq) {
            const auto r = rng() % 100;
            if (r < 3) ch = "ACGT"[rng() % 4];
            else if (r == 3) ch = 'N';
        }
        std::vector<std::string> anchors;
        for (int i = 0; i < 8 && period >= 4; ++i) {
            const std::size_t k = 3 + rng() % 9;
            const std::size_t at = rng() % period;
            // Anchors are substrings of the unit that stop at its end, so some can be shorter than
            // 3 bytes.
            anchors.push_back(unit.substr(at, std::min(k, period - at)));
        }
        AnchorGraph g = build_anchor_graph(seq, anchors, false);
        const AnchorSelection sel = evaluate_anchor_candidates(g.sequence, g.transition_counts, g.hits, false);
        // Evaluation returns a cycle exactly when there is at least one transition.
        EXPECT_EQ(sel.cycle.empty(), g.transition_counts.empty());
        apply_selection(g, sel, false);
        if (g.selection.cycle.empty()) continue;
        const auto monomers = cut_at_cycle(g, false);
        // Whatever cycle is chosen, the cut pieces must concatenate back to the input.
        EXPECT_EQ(join(monomers), seq);
    }
}

}  // namespace
}  // namespace quorvane
