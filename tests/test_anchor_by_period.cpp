#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sequence_util.hpp"
#include "decomposition/autocorr/anchor_by_period.hpp"

namespace quorvane {
namespace {

// Literal reading of the anchor search: an ordered map of window texts, walked in key order.
std::optional<PeriodAnchor> naive_anchor(const std::string& s, std::size_t p, std::size_t k_min, std::size_t k_max) {
    const std::size_t n = s.size();
    if (n < 2 * p) return std::nullopt;
    const std::size_t copies = n / p;
    const auto lo = static_cast<std::size_t>(0.5 * static_cast<double>(copies));
    const auto hi = static_cast<std::size_t>(1.5 * static_cast<double>(copies));
    const std::size_t half = p / 2;
    const auto tol = static_cast<std::size_t>(0.3 * static_cast<double>(p));
    const std::size_t k_end = std::min(k_max, p - 1);
    const std::size_t k_start = std::min(k_min, k_end);
    double best_w = 0.0;
    std::optional<PeriodAnchor> best;
    for (std::size_t k = k_start; k <= k_end && k <= n; ++k) {
        std::map<std::string, std::vector<std::size_t>> words;
        for (std::size_t i = 0; i + k <= n; ++i) {
            const std::string w = s.substr(i, k);
            if (w.find_first_not_of("ACGTacgt") == std::string::npos) words[w].push_back(i);
        }
        for (const auto& [w, pos] : words) {
            const std::size_t j = pos.size();
            if (j < lo || j > hi) continue;
            double uniq = 1.0, reg = 0.0;
            if (j >= 2) {
                std::size_t iso = 0, regular = 0;
                for (std::size_t x = 0; x < j; ++x) {
                    const bool l = x == 0 || pos[x] - pos[x - 1] > half;
                    const bool r = x == j - 1 || pos[x + 1] - pos[x] > half;
                    if (l && r) ++iso;
                    if (x == 0) continue;
                    const auto d = static_cast<long long>(pos[x] - pos[x - 1]);
                    const auto pp = static_cast<long long>(p);
                    const auto tt = static_cast<long long>(tol);
                    const auto m = static_cast<long long>(std::round(static_cast<double>(d) / static_cast<double>(p)));
                    if ((d >= pp - tt && d <= pp + tt) || (m >= 2 && std::llabs(m * pp - d) <= tt)) ++regular;
                }
                uniq = static_cast<double>(iso) / static_cast<double>(j);
                reg = static_cast<double>(regular) / static_cast<double>(j - 1);
            }
            const double score = uniq * reg;
            const double weighted = std::sqrt(static_cast<double>(k)) * score;
            if (score >= 0.2 && weighted > best_w) {
                best_w = weighted;
                std::string up = w;
                for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                best = PeriodAnchor{up, pos, k, score, uniq, reg};
            }
        }
    }
    return best;
}

void expect_same(const std::optional<PeriodAnchor>& got, const std::optional<PeriodAnchor>& want,
                 const std::string& what) {
    ASSERT_EQ(got.has_value(), want.has_value()) << what;
    if (!got) return;
    // An anchor always has a gap: the multiplet split's "no_anchor" case (no positions) is never
    // reached in a run.
    EXPECT_GE(got->positions.size(), 2U) << what;
    EXPECT_EQ(got->kmer, want->kmer) << what;
    EXPECT_EQ(got->k, want->k) << what;
    EXPECT_EQ(got->positions, want->positions) << what;
    EXPECT_EQ(got->score, want->score) << what;
    EXPECT_EQ(got->uniq, want->uniq) << what;
    EXPECT_EQ(got->reg, want->reg) << what;
}

using test_util::random_bases;
using test_util::repeat;

// A background of N (no valid window) with `word` written at the given offsets: the word is
// then the only candidate of its own length.
std::string planted(std::size_t len, const std::string& word, const std::vector<std::size_t>& at) {
    std::string s(len, 'N');
    for (std::size_t p : at) s.replace(p, word.size(), word);
    return s;
}

TEST(FindAnchorByPeriod, ScoresOfPlantedOccurrences) {
    struct Case {
        const char* name;
        std::size_t len, period;
        std::vector<std::size_t> at;
        bool found;
        double uniq, reg;
    };
    const Case cases[] = {
        {"every copy", 400, 40, {0, 40, 80, 120, 160, 200, 240, 280, 320, 360}, true, 1.0, 1.0},
        {"one copy missing: gap 2P is regular", 400, 40, {0, 40, 80, 160, 200, 240, 280, 320, 360}, true, 1.0, 1.0},
        // Gap of 1.5P = 60: above P + tol (52), and 2P - 60 = 20 > tol (12).
        {"gap 1.5P is irregular", 400, 40, {0, 40, 80, 140, 180, 220, 260, 300, 340}, true, 1.0, 7.0 / 8.0},
        // 80, 100 and 120 are P/2 = 20 apart: none of them is isolated, and the gap of 20 is irregular.
        {"close pair", 400, 40, {0, 40, 80, 100, 120, 160, 200, 240, 280}, true, 6.0 / 9.0, 6.0 / 8.0},
        // Gaps of 60 = 1.5P are irregular. uniq 1, reg 1/5: score exactly 0.2 is accepted.
        {"score exactly 0.2", 400, 40, {0, 40, 100, 160, 220, 280}, true, 1.0, 0.2},
        // uniq 1, reg 1/6: below 0.2.
        {"score below 0.2", 400, 40, {0, 40, 100, 160, 220, 280, 340}, false, 0, 0},
        // 4 occurrences but N/P = 10 needs at least 5.
        {"too few occurrences", 400, 40, {0, 40, 80, 120}, false, 0, 0},
        // 16 occurrences are above 1.5 * 10.
        {"too many occurrences", 400, 40,
         {0, 25, 50, 75, 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 375}, false, 0, 0},
        // n = 2: the lower bound is 1, a single occurrence is a candidate with score 0.
        {"single occurrence", 85, 40, {10}, false, 0, 0},
        {"shorter than 2P", 79, 40, {0, 40}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const std::string s = planted(c.len, "ACGGT", c.at);
        const auto got = find_anchor_by_period(s, c.period, 5, 5);
        ASSERT_EQ(got.has_value(), c.found) << c.name;
        expect_same(got, naive_anchor(s, c.period, 5, 5), c.name);
        if (!got) continue;
        EXPECT_EQ(got->kmer, "ACGGT") << c.name;
        EXPECT_EQ(got->positions, c.at) << c.name;
        EXPECT_DOUBLE_EQ(got->uniq, c.uniq) << c.name;
        EXPECT_DOUBLE_EQ(got->reg, c.reg) << c.name;
    }
}

TEST(FindAnchorByPeriod, PerfectTandemPicksFirstLongestWord) {
    std::mt19937_64 rng(5);
    const std::string unit = random_bases(rng, 40);
    const std::string s = repeat(unit, 30);
    const auto got = find_anchor_by_period(s, 40, 5, 15);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->k, 15u);
    EXPECT_EQ(got->score, 1.0);
    // Every 15-mer of the cyclic unit occurs once per copy; the first in byte order wins.
    const std::string cyclic = unit + unit;
    std::string first = cyclic.substr(0, 15);
    for (std::size_t i = 1; i < 40; ++i) first = std::min(first, cyclic.substr(i, 15));
    EXPECT_EQ(got->kmer, first);
    expect_same(got, naive_anchor(s, 40, 5, 15), "tandem");
}

TEST(FindAnchorByPeriod, WordLengthsAreCappedBelowThePeriod) {
    struct Case { std::size_t period, k_min, k_max, k; };
    const Case cases[] = {
        {5, 5, 15, 4}, {5, 3, 8, 4}, {6, 5, 15, 5}, {6, 3, 8, 5}, {9, 5, 15, 8}, {12, 3, 8, 8},
    };
    std::mt19937_64 rng(9);
    for (const Case& c : cases) {
        // A unit without a shorter period: try until a random one qualifies.
        std::string unit;
        for (;;) {
            unit = random_bases(rng, c.period);
            bool primitive = true;
            for (std::size_t d = 1; d < c.period; ++d) {
                if (c.period % d == 0 && repeat(unit.substr(0, d), c.period / d) == unit) primitive = false;
            }
            if (primitive) break;
        }
        const std::string s = repeat(unit, 40);
        const auto got = find_anchor_by_period(s, c.period, c.k_min, c.k_max);
        ASSERT_TRUE(got) << c.period;
        EXPECT_EQ(got->k, c.k) << c.period << " " << c.k_min;
        expect_same(got, naive_anchor(s, c.period, c.k_min, c.k_max), "capped");
    }
}

TEST(FindAnchorByPeriod, NothingToFind) {
    EXPECT_FALSE(find_anchor_by_period(std::string(500, 'N'), 20, 5, 15));
    EXPECT_FALSE(find_anchor_by_period(std::string(500, 'N'), 20, 3, 8));
    EXPECT_FALSE(find_anchor_by_period("", 5, 5, 15));
    EXPECT_FALSE(find_anchor_by_period("ACGTACGTAC", 0, 5, 15));
    EXPECT_FALSE(find_anchor_by_period("ACGTACGTAC", 1, 5, 15));
    EXPECT_FALSE(find_anchor_by_period("ACGTACGTAC", 6, 5, 15));  // shorter than 2P
    EXPECT_FALSE(find_anchor_by_period(std::string(300, 'A'), 10, 5, 15));  // one word, far too frequent
}

TEST(SearchAnchorForPeriod, VerboseLines) {
    std::string s = repeat("ACGTTGCAATCCAGGTACCA", 20);
    testing::internal::CaptureStderr();
    const auto got = search_anchor_for_period(s, 20, true);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->k, 15u);
    EXPECT_EQ(err, "  Anchor: k-mer=" + got->kmer + ", k=15, positions=" + std::to_string(got->positions.size()) +
                       ", score=1.000 (uniq=1.000, reg=1.000)\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(search_anchor_for_period(std::string(200, 'N'), 5, true));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "  Anchor: no suitable anchor found, using even split\n");

    testing::internal::CaptureStderr();
    search_anchor_for_period(s, 20, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SearchAnchorForPeriod, SecondSearchWithShortWords) {
    // Words of 5 or more bytes all occur too rarely (they differ in every copy), yet the 3-mer
    // GGG marks every copy: only the second search finds it.
    std::mt19937_64 rng(13);
    std::string s;
    for (int i = 0; i < 40; ++i) {
        std::string unit = "GGG" + random_bases(rng, 17);
        for (std::size_t j = 3; j < unit.size(); ++j) {
            if (unit[j] == 'G') unit[j] = "ACT"[rng() % 3];
        }
        s += unit;
    }
    EXPECT_FALSE(find_anchor_by_period(s, 20, 5, 15));
    const auto got = search_anchor_for_period(s, 20, false);
    ASSERT_TRUE(got);
    expect_same(got, naive_anchor(s, 20, 3, 8), "second search");
    EXPECT_EQ(got->kmer, "GGG");
}

// The fast packed search and the general text search (taken for lower case, long words) both
// agree with the literal reference on mutated repeats with runs of N.
TEST(FindAnchorByPeriod, AgreesWithLiteralReference) {
    std::mt19937_64 rng(77);
    for (int round = 0; round < 40; ++round) {
        const std::size_t period = 5 + rng() % 60;
        const std::size_t copies = 3 + rng() % 25;
        std::string unit = random_bases(rng, period);
        std::string s;
        for (std::size_t i = 0; i < copies; ++i) {
            std::string copy = unit;
            for (char& c : copy) {
                if (static_cast<int>(rng() % 100) < (round % 4) * 3) c = "ACGT"[rng() % 4];
            }
            if (rng() % 5 == 0 && copy.size() > 3) copy.erase(rng() % copy.size(), 1);
            s += copy;
        }
        if (round % 3 == 0) {
            const std::size_t at = rng() % s.size();
            s.replace(at, std::min<std::size_t>(rng() % 30, s.size() - at), std::string(20, 'N'));
        }
        if (round % 5 == 1) {
            for (std::size_t i = 0; i < s.size() / 2; ++i) s[i] = static_cast<char>(std::tolower(s[i]));
        }
        for (auto [k_min, k_max] : {std::pair<std::size_t, std::size_t>{5, 15}, {3, 8}, {1, 20}}) {
            const std::string what = "round " + std::to_string(round) + " k " + std::to_string(k_min);
            const auto want = naive_anchor(s, period, k_min, k_max);
            expect_same(find_anchor_by_period(s, period, k_min, k_max, AnchorWalk::by_length), want, what);
            expect_same(find_anchor_by_period(s, period, k_min, k_max, AnchorWalk::by_branch), want, what);
        }
    }
}

// The two walks meet candidates in different orders, so ties between equal weighted scores
// (perfect copies: every rotation of the unit scores 1) and the early stop of the walk by
// branch are where they could part. Many small cases, with exact copies in half of them.
TEST(FindAnchorByPeriod, WalksAgree) {
    // T (length 1, score 1) and AGAA (length 4, score 1/2) weigh exactly 1 both: the shorter
    // wins, though the walk by branch meets AGAA first.
    const std::string tie = "NNNNNNTNAGAAAGAAGTAAGGAAGAGAAGTNNNNT";
    const auto got = find_anchor_by_period(tie, 6, 1, 16, AnchorWalk::by_branch);
    expect_same(got, naive_anchor(tie, 6, 1, 16), "tie");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kmer, "T");

    std::mt19937_64 rng(2024);
    for (int round = 0; round < 400; ++round) {
        const std::size_t period = 2 + rng() % 40;
        const std::size_t copies = 2 + rng() % 12;
        const std::string unit = random_bases(rng, period);
        std::string s;
        for (std::size_t i = 0; i < copies; ++i) {
            std::string copy = unit;
            if (round % 2 == 1) {
                for (char& c : copy) {
                    if (rng() % 100 < 4) c = "ACGTNacgt"[rng() % 9];
                }
            }
            s += copy;
        }
        s += unit.substr(0, rng() % period);
        for (auto [k_min, k_max] : {std::pair<std::size_t, std::size_t>{5, 15}, {3, 8}, {1, 16}}) {
            const std::string what = "round " + std::to_string(round) + " k " + std::to_string(k_min);
            expect_same(find_anchor_by_period(s, period, k_min, k_max, AnchorWalk::by_branch),
                        find_anchor_by_period(s, period, k_min, k_max, AnchorWalk::by_length), what);
        }
    }
}

}  // namespace
}  // namespace quorvane
