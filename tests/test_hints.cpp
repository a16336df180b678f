/*
 * Exercises the hint pipeline: the size thresholds from hint_min_count, the piece statistics from
 * score_hints, how discover_hints merges and extends hint lists, how pick_fallback_hint breaks
 * ties, and the decompositions built by fs_tree_fallback. Most tests are tables that stream each
 * case's name into the failure message. Random sequences come from fixed seeds, so every run sees
 * the same input.
 */
#include "decomposition/classic/hints/hints.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sequence_util.hpp"

namespace quorvane {
namespace {

using test_util::repeat;

// Concatenates the monomers so the last test can check that the pieces rebuild the input exactly,
// with nothing lost or repeated.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) out += p;
    return out;
}

// Each pair of rows sits on either side of a threshold, so the limits are inclusive. For example,
// 10000 still gives 3 and 10001 already gives 10.
TEST(HintMinCount, Boundaries) {
    const std::pair<std::size_t, std::size_t> cases[] = {
        {0, 3},        {10000, 3},     {10001, 10},     {100000, 10},
        {100001, 250}, {1000000, 250}, {1000001, 1000}, {50000000, 1000},
    };
    for (const auto& [length, expected] : cases) EXPECT_EQ(hint_min_count(length), expected) << length;
}

TEST(ScoreHints, Table) {
    // The monomer is 171 characters long: the five of ACGTA plus 166 Ts.
    const std::string monomer = "ACGTA" + repeat("T", 166);
    const struct {
        std::string name;
        std::string sequence;
        std::string kmer;
        LengthCounts lengths;
        std::size_t mode;
        std::size_t n;
        double mode_frac;
        double short_frac;
        double score;
        double empty_frac;
    } cases[] = {
        // The empty leading piece counts as k and is short against half of 171.
        {"anchored_monomers", repeat(monomer, 10), "ACGTA", {{171, 10}}, 171, 10, 1.0, 0.1, 0.95, 1.0 / 11},
        // Five empty pieces and an empty trailing one, which is left out.
        {"tandem_kmer", repeat("A", 10), "AA", {{2, 5}}, 2, 5, 1.0, 0.0, 1.0, 1.0},
        // Two different lengths once each: the longer one is taken as the mode.
        {"once_in_middle", "TTTTTACGTAGGGGGGGG", "ACGTA", {{10, 1}, {13, 1}}, 13, 2, 0.5, 0.0, 0.5, 0.0},
        // Many empty pieces below 80 %: they count as short but not in n, so the score goes negative.
        {"negative_score", repeat("AC", 6) + repeat("T", 40) + "AC" + repeat("T", 40), "AC", {{42, 2}}, 42, 2,
         1.0, 3.0, -0.5, 0.75},
        {"absent_kmer", "TTTT", "A", {{5, 1}}, 5, 1, 1.0, 0.0, 1.0, 0.0},
        {"trailing_empty_dropped", "TTTTAC", "AC", {{6, 1}}, 6, 1, 1.0, 0.0, 1.0, 0.0},
    };
    for (const auto& c : cases) {
        // score_hints returns one optional candidate per hint, and only the first is read here.
        // Each hint gives its k-mer, its length and a count of 1.
        const std::optional<HintCandidate> got = score_hints(c.sequence, {Hint{c.kmer, c.kmer.size(), 1}}).front();
        ASSERT_TRUE(got.has_value()) << c.name;
        EXPECT_EQ(got->kmer, c.kmer) << c.name;
        EXPECT_EQ(got->lengths, c.lengths) << c.name;
        EXPECT_EQ(got->mode, c.mode) << c.name;
        // The table has no gcd column, and every row expects gcd to equal mode. This includes
        // once_in_middle, where the lengths are 10 and 13.
        EXPECT_EQ(got->gcd, c.mode) << c.name;
        EXPECT_EQ(got->n, c.n) << c.name;
        EXPECT_DOUBLE_EQ(got->mode_frac, c.mode_frac) << c.name;
        EXPECT_DOUBLE_EQ(got->short_frac, c.short_frac) << c.name;
        EXPECT_DOUBLE_EQ(got->score, c.score) << c.name;
        EXPECT_DOUBLE_EQ(got->empty_frac, c.empty_frac) << c.name;
    }
    // An empty sequence gives no candidate at all.
    EXPECT_FALSE(score_hints("", {Hint{"AC", 2, 1}}).front().has_value());
}

TEST(DiscoverHints, NoUsableBase) {
    // With depth 100, a 10-character sequence still yields no hints of either kind, and so does an
    // empty one.
    const HintLists lists = discover_hints("ACGTACGTAC", 100);
    EXPECT_TRUE(lists.base_hints.empty());
    EXPECT_TRUE(lists.graph_hints.empty());
    const HintLists empty = discover_hints("", 100);
    EXPECT_TRUE(empty.base_hints.empty());
    EXPECT_TRUE(empty.graph_hints.empty());
}

TEST(DiscoverHints, MergesBasesInKeyOrder) {
    std::mt19937_64 rng(7);
    std::string unit;
    // The unit is 37 random bases from a seeded generator, repeated 40 times to give a
    // 1480-character array.
    for (int i = 0; i < 37; ++i) unit += "ACGT"[rng() % 4];
    const std::string s = repeat(unit, 40);
    const HintLists lists = discover_hints(s, 12);
    // The same as the four trees' hints gathered and put in (len, kmer) order.
    std::vector<Hint> expected;
    // The bases are visited in A, C, T, G order. The sort below makes this order irrelevant to the
    // result. The 3 matches hint_min_count(1480), since 1480 is at most 10000.
    for (const char base : {'A', 'C', 'T', 'G'}) {
        for (Hint& h : fs_tree_hints(s, base, 3, 12)) expected.push_back(h);
    }
    std::sort(expected.begin(), expected.end(),
              [](const Hint& a, const Hint& b) { return a.len != b.len ? a.len < b.len : a.kmer < b.kmer; });
    ASSERT_EQ(lists.base_hints.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lists.base_hints[i].kmer, expected[i].kmer);
        EXPECT_EQ(lists.base_hints[i].count, expected[i].count);
    }
    // At this length the graph list has the same size as the base list.
    ASSERT_EQ(lists.graph_hints.size(), lists.base_hints.size());
}

TEST(DiscoverHints, SecondPassOnlyAboveTenThousand) {
    std::mt19937_64 rng(11);
    std::string unit;
    // The 171-base unit repeated 60 times gives 10260 characters, enough to cut the
    // 10001-character slice.
    for (int i = 0; i < 171; ++i) unit += "ACGT"[rng() % 4];
    const std::string s = repeat(unit, 60);
    // Hints view the array they were found in, so the arrays outlive them.
    const std::string s10000 = s.substr(0, 10000);
    const std::string s10001 = s.substr(0, 10001);
    // depth 4 gives at most three hints per base; the second pass goes to depth 100.
    const HintLists at_limit = discover_hints(s10000, 4);
    // At exactly 10000 characters the graph list has the same size as the base list.
    EXPECT_EQ(at_limit.graph_hints.size(), at_limit.base_hints.size());
    const HintLists above = discover_hints(s10001, 4);
    // Four bases with at most three hints each gives at most 12 base hints.
    EXPECT_LE(above.base_hints.size(), 12u);
    EXPECT_GT(above.graph_hints.size(), above.base_hints.size());
    // The second pass uses min count 3 and depth 100 whatever the caller's depth.
    EXPECT_EQ(discover_hints(s10001, 30).graph_hints.size(), above.graph_hints.size());
}

// Builds a candidate with only the fields pick_fallback_hint needs. When no histogram is given, it
// uses a single entry that maps mode to n.
HintCandidate candidate(std::string kmer, double mode_frac, double score, std::size_t n, std::size_t mode,
                        std::size_t gcd, LengthCounts lengths = {}) {
    HintCandidate c;
    c.kmer = std::move(kmer);
    c.mode_frac = mode_frac;
    c.score = score;
    c.n = n;
    c.mode = mode;
    c.gcd = gcd;
    c.lengths = lengths.empty() ? LengthCounts{{mode, n}} : std::move(lengths);
    return c;
}

// The rows show the choices. Y, with mode_frac 0.96, beats X on score, but Z, at 0.94, loses to X
// despite its higher score. Equal scores go to fewer pieces, then to the shorter mode, then to the
// earlier candidate. The gcd rows return the gcd as the period, or fall back to the mode.
TEST(PickFallbackHint, Table) {
    const struct {
        std::string name;
        std::vector<HintCandidate> candidates;
        std::string kmer;
        std::size_t period;
    } cases[] = {
        {"none", {}, "", 0},
        {"window_prefers_score",
         {candidate("X", 1.0, 0.90, 10, 171, 171), candidate("Y", 0.96, 0.96, 10, 171, 171)}, "Y", 171},
        {"outside_window",
         {candidate("X", 1.0, 0.90, 10, 171, 171), candidate("Z", 0.94, 0.99, 10, 171, 171)}, "X", 171},
        {"equal_score_fewer_pieces",
         {candidate("P", 1.0, 0.9, 20, 171, 171), candidate("Q", 1.0, 0.9, 12, 180, 180)}, "Q", 180},
        {"equal_score_and_n_shorter_mode",
         {candidate("P", 1.0, 0.9, 12, 180, 180), candidate("Q", 1.0, 0.9, 12, 171, 171)}, "Q", 171},
        {"full_tie_keeps_hint_order",
         {candidate("P", 1.0, 0.9, 12, 171, 171), candidate("Q", 1.0, 0.9, 12, 171, 171)}, "P", 171},
        {"gcd_rule",
         {candidate("X", 1.0, 1.0, 10, 171, 171),
          candidate("G", 1.0 / 3, 1.0 / 3, 3, 680, 170, {{340, 1}, {510, 1}, {680, 1}})},
         "X", 171},
        {"gcd_rule_in_window",
         {candidate("G", 1.0 / 3, 1.0 / 3, 3, 680, 170, {{340, 1}, {510, 1}, {680, 1}}),
          candidate("X", 0.3, 1.0, 10, 171, 171)},
         "G", 170},
        {"gcd_rule_too_few_distinct",
         {candidate("H", 0.6, 0.6, 100, 342, 171, {{171, 40}, {342, 60}})}, "H", 342},
        {"gcd_rule_smallest_gcd_then_first",
         {candidate("A1", 0.5, 0.5, 2, 300, 100, {{100, 1}, {300, 1}}),
          candidate("B1", 0.5, 0.5, 2, 300, 60, {{60, 1}, {300, 1}}),
          candidate("C1", 0.5, 0.5, 2, 120, 60, {{60, 1}, {120, 1}})},
         "B1", 60},
        // gcd 1 never counts, whatever the lengths.
        {"gcd_one", {candidate("O", 0.5, 0.4, 2, 11, 1, {{10, 1}, {11, 1}})}, "O", 11},
    };
    for (const auto& c : cases) {
        const std::optional<FallbackPick> pick = pick_fallback_hint(c.candidates);
        // The pick's index points back into candidates. A missing pick is compared as an empty
        // k-mer with period 0.
        EXPECT_EQ(pick ? c.candidates[pick->index].kmer : "", c.kmer) << c.name;
        EXPECT_EQ(pick ? pick->period : 0, c.period) << c.name;
    }
}

TEST(FsTreeFallback, Roads) {
    const std::string monomer = "ACGTA" + repeat("T", 166);
    // The marked monomer keeps the 171-character length but puts GG right after ACGTA.
    const std::string marked_monomer = "ACGTAGG" + repeat("T", 164);
    std::string marked;
    for (int i = 0; i < 10; ++i) marked += (i == 0 || i == 1 || i == 3 || i == 6) ? marked_monomer : monomer;
    // The pieces between the k-mers are 340, 510 and 680 characters long, whose gcd is 170. This
    // matches the expected period.
    const std::string gcd_array = "ACGTA" + repeat("T", 335) + "ACGTA" + repeat("T", 505) + "ACGTA" + repeat("T", 675);
    const struct {
        std::string name;
        std::string sequence;
        std::vector<Hint> hints;
        std::string cut;
        std::size_t period;
        std::size_t n_monomers;
    } cases[] = {
        {"empty_no_hints", "", {}, "", 0, 1},
        {"no_hints", "ACGTACGTAC", {}, "", 10, 1},
        {"uniform_pieces", repeat(monomer, 10), {{"ACGTA", 5, 10}}, "ACGTA", 171, 10},
        {"gcd_of_multiples", gcd_array, {{"ACGTA", 5, 3}}, "ACGTA", 170, 3},
        // Tandem copies of the k-mer: over 80 % empty pieces, one histogram length, period k.
        {"tandem_kmer", repeat("ACG", 30) + "TT", {{"ACG", 3, 30}}, "ACG", 3, 30},
        // GG marks monomers 0, 1, 3 and 6 only: irregular pieces, outside the window.
        {"best_of_two", marked, {{"GG", 2, 4}, {"ACGTA", 5, 10}}, "ACGTA", 171, 10},
    };
    for (const auto& c : cases) {
        // With no hints, the whole sequence stays one monomer whose period is its length: 10, or 0
        // when the sequence is empty.
        const Decomposition d = fs_tree_fallback(c.sequence, c.hints, false);
        EXPECT_EQ(d.cut_sequence, c.cut) << c.name;
        EXPECT_EQ(d.period, c.period) << c.name;
        EXPECT_EQ(d.monomers.size(), c.n_monomers) << c.name;
        EXPECT_TRUE(d.alternatives.empty()) << c.name;
        // The monomers must rebuild the sequence exactly, which includes any leading and trailing
        // text, such as the TT after the tandem ACG copies.
        EXPECT_EQ(join(d.monomers), c.sequence) << c.name;
    }
}

}  // namespace
}  // namespace quorvane
