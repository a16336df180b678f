#include "decomposition/classic/hints/fs_tree.hpp"

#include "decomposition/classic/cuts.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sequence_util.hpp"

namespace quorvane {

// Internal linkage, found by argument-dependent lookup from the comparisons of hint lists.
static bool operator==(const Hint& a, const Hint& b) {
    return a.kmer == b.kmer && a.len == b.len && a.count == b.count;
}

namespace {

using test_util::repeat;

std::string describe(const std::vector<Hint>& hints) {
    std::string out;
    for (const Hint& h : hints) out += "{" + std::string(h.kmer) + "," + std::to_string(h.len) + "," + std::to_string(h.count) + "} ";
    return out;
}

TEST(RepeatUnitLength, Table) {
    const struct {
        std::string text;
        std::optional<std::string> unit;
    } cases[] = {
        {"", std::nullopt},          {"A", std::nullopt},      {"ACG", std::nullopt},
        {"AAAA", "A"},               {"ACACAC", "AC"},         {"ACGACGACGACG", "ACG"},
        {"ACGTACGT", "ACGT"},        {"ACACA", std::nullopt},  {"AA", "A"},
        {"ACGACGACGACA", std::nullopt},
        // Units on both sides of the square root of the length, the smallest one first.
        {"ACGACGACG", "ACG"},        {"ACAC", "AC"},           {"AACGAACGAACG", "AACG"},
        {"AACGTTAACGTT", "AACGTT"},  {"ABABABABABAB", "AB"},   {"AAAAAAAAAAAC", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(repeat_unit_length(c.text), c.unit ? c.unit->size() : 0) << c.text;
}

TEST(FsTreeHints, Examples) {
    const struct {
        std::string name;
        std::string sequence;
        char base;
        std::size_t min_count;
        std::size_t max_depth;
        std::vector<Hint> expected;
    } cases[] = {
        // Depths 4 and 6 reduce to AC, which was reported at depth 2 already.
        {"ac20", repeat("AC", 20), 'A', 3, 6, {{"AC", 2, 20}, {"ACA", 3, 19}, {"ACACA", 5, 18}}},
        // Every depth reduces to A, counted without overlap.
        {"a10", repeat("A", 10), 'A', 3, 5, {{"A", 1, 10}}},
        {"lower_base", repeat("AC", 20), 'a', 3, 6, {{"AC", 2, 20}, {"ACA", 3, 19}, {"ACACA", 5, 18}}},
        {"lower_array", repeat("ac", 20), 'A', 3, 6, {}},
        {"no_base", repeat("CG", 20), 'A', 3, 6, {}},
        {"count_equals_min", "AGTTAGTTAGTT", 'A', 3, 6, {}},
        {"count_one_above_min", "AGTTAGTTAGTTAGTT", 'A', 3, 4, {{"AG", 2, 4}, {"AGT", 3, 4}, {"AGTT", 4, 4}}},
        {"depth_0", repeat("AC", 20), 'A', 3, 0, {}},
        {"depth_1", repeat("AC", 20), 'A', 3, 1, {}},
        {"empty", "", 'A', 0, 10, {}},
        // N ends an occurrence: ACGN... the child of ACG is only counted where no N follows.
        {"n_stops", "ACGNACGNACGNACGTACG", 'A', 3, 4, {{"AC", 2, 5}, {"ACG", 3, 5}}},
    };
    for (const auto& c : cases) {
        const std::vector<Hint> got = fs_tree_hints(c.sequence, c.base, c.min_count, c.max_depth);
        EXPECT_EQ(got, c.expected) << c.name << ": " << describe(got);
    }
}

// Straightforward reference: count every text of every depth that starts with the base and
// continues with A/C/G/T; the largest count wins, the lexicographically last text on ties (the
// creation order of the tree's nodes of one depth).
std::vector<Hint> reference_hints(const std::string& s, char base, std::size_t min_count, std::size_t max_depth) {
    std::vector<Hint> hints;
    std::vector<std::string> reported;
    const auto is_acgt = [](char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; };
    std::size_t n_base = 0;
    for (char c : s) n_base += c == base ? 1 : 0;
    if (n_base <= min_count) return hints;
    for (std::size_t d = 2; d <= max_depth && d <= s.size(); ++d) {
        std::map<std::string, std::size_t> counts;
        for (std::size_t i = 0; i + d <= s.size(); ++i) {
            if (s[i] != base) continue;
            bool ok = true;
            for (std::size_t j = i + 1; j < i + d; ++j) ok = ok && is_acgt(s[j]);
            if (ok) ++counts[s.substr(i, d)];
        }
        std::string best;
        std::size_t best_count = 0;
        for (const auto& [text, count] : counts) {
            if (count > min_count && count >= best_count) {
                best = text;
                best_count = count;
            }
        }
        if (best_count == 0) break;
        const std::size_t unit_len = repeat_unit_length(best);
        const bool unit = unit_len != 0;
        const std::string kmer = unit ? best.substr(0, unit_len) : best;
        if (std::find(reported.begin(), reported.end(), kmer) != reported.end()) continue;
        std::size_t count = best_count;
        if (unit) {
            count = 0;
            for (std::size_t p = s.find(kmer); p != std::string::npos; p = s.find(kmer, p + kmer.size())) ++count;
        }
        // Hints view the array: every reported k-mer is a text of it.
        hints.push_back({std::string_view(s).substr(s.find(kmer), kmer.size()), kmer.size(), count});
        reported.push_back(kmer);
    }
    return hints;
}

TEST(FsTreeHints, MatchesReferenceOnRandomArrays) {
    std::mt19937_64 rng(20240611);
    const std::string letters = "ACGT";
    for (int trial = 0; trial < 330; ++trial) {
        // The last trials are longer and deeper, so that texts span several 32-letter blocks.
        const bool deep = trial >= 300;
        std::string s;
        const std::size_t len = rng() % (deep ? 3000 : 400);
        if (trial % 3 == 0) {
            // Noisy tandem repeat of a short unit, so that deep nodes survive.
            std::string unit;
            for (std::size_t i = 0, n = 1 + rng() % 12; i < n; ++i) unit += letters[rng() % 4];
            while (s.size() < len) {
                for (char c : unit) s += rng() % 20 == 0 ? letters[rng() % 4] : c;
            }
        } else {
            for (std::size_t i = 0; i < len; ++i) s += letters[rng() % (trial % 3 == 1 ? 2 : 4)];
        }
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (rng() % 50 == 0) s[i] = rng() % 2 == 0 ? 'N' : 'a';
        }
        const char base = "ACGTN"[rng() % 5];
        const std::size_t min_count = rng() % 6;
        std::size_t max_depth = rng() % (deep ? 160 : 40);
        // Unbounded depth: the reference walks until no text is frequent enough.
        if (!deep && trial % 7 == 0) max_depth = std::numeric_limits<std::size_t>::max();
        EXPECT_EQ(fs_tree_hints(s, base, min_count, max_depth), reference_hints(s, base, min_count, max_depth))
            << "trial " << trial << " base " << base << " min " << min_count << " depth " << max_depth << "\n"
            << s;
    }
}

TEST(FsTreeHints, ManyEqualsSeparateCalls) {
    std::mt19937_64 rng(5);
    std::string unit;
    for (int i = 0; i < 57; ++i) unit += "ACGT"[rng() % 4];
    std::string s;
    for (int c = 0; c < 60; ++c) {
        for (char ch : unit) s += rng() % 30 == 0 ? "ACGTN"[rng() % 5] : ch;
    }
    const std::vector<std::vector<FsTreeLimits>> cases = {
        {{10, 30}, {3, 100}}, {{3, 100}, {10, 30}}, {{40, 20}, {3, 64}, {0, 9}}, {{3, 5}}, {{100000, 30}, {3, 100}},
        {{3, 0}, {3, 2}},     {},
    };
    const std::string bases = "ACTGNa";
    for (const auto& limits : cases) {
        const auto many = fs_tree_hints_many(s, bases, limits);
        ASSERT_EQ(many.size(), bases.size());
        for (std::size_t b = 0; b < bases.size(); ++b) {
            ASSERT_EQ(many[b].size(), limits.size());
            for (std::size_t j = 0; j < limits.size(); ++j) {
                EXPECT_EQ(many[b][j], fs_tree_hints(s, bases[b], limits[j].min_count, limits[j].max_depth))
                    << bases[b] << " " << limits[j].min_count << "/" << limits[j].max_depth;
            }
        }
    }
}

TEST(FsTreeHints, HugeDepthIsBoundedByTheArray) {
    const std::size_t unbounded = std::numeric_limits<std::size_t>::max();
    const std::string s = repeat("ACGTTGCA", 50);
    const std::vector<Hint> all = fs_tree_hints(s, 'A', 3, unbounded);
    EXPECT_EQ(all, fs_tree_hints(s, 'A', 3, s.size()));
    EXPECT_EQ(all, reference_hints(s, 'A', 3, unbounded));
    // The deepest hint: 375 bytes from offset 0, found at 0, 8, 16 and 24 (24 + 375 <= 400).
    // Depth 376 is 47 whole units (a unit reported before); deeper texts fit at most 3 times.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().len, 375u);
    EXPECT_EQ(all.back().count, 4u);
    // Several limits at once, one of them unbounded, each as if alone.
    const auto many = fs_tree_hints_many(s, "AC", {{3, unbounded}, {10, 40}, {0, unbounded}});
    for (const char base : {'A', 'C'}) {
        const std::size_t b = base == 'A' ? 0 : 1;
        EXPECT_EQ(many[b][0], reference_hints(s, base, 3, unbounded)) << base;
        EXPECT_EQ(many[b][1], reference_hints(s, base, 10, 40)) << base;
        EXPECT_EQ(many[b][2], reference_hints(s, base, 0, unbounded)) << base;
    }
}

}  // namespace
}  // namespace quorvane
