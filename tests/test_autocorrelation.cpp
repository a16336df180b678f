/*
 * Checks the fast autocorrelation period estimate against a byte-by-byte reference kept in this
 * file. naive_exact counts matching pairs at one lag, and naive_sampled does the same over 10000
 * evenly spaced positions. naive_estimate scans lags with one of them, keeps the lag with the
 * largest excess over expected_match_probability, then retries that lag's divisors with the exact
 * count. Results are compared with exact double equality, so the fast code must reproduce the same
 * fractions, not just close ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include <fmt/format.h>

#include "decomposition/autocorr/autocorrelation.hpp"

#include "sequence_util.hpp"

namespace quorvane {
namespace {

// Literal reading of the period estimate, byte by byte, as the reference for the fast one.
double naive_exact(const std::string& s, std::size_t lag) {
    std::size_t same = 0;
    for (std::size_t i = 0; i + lag < s.size(); ++i) same += s[i] == s[i + lag] ? 1 : 0;
    // The lag must be below the size. "ACGTACGT" at lag 4 gives 4 matches over 4 pairs, so 1.0.
    return static_cast<double>(same) / static_cast<double>(s.size() - lag);
}

double naive_sampled(const std::string& s, std::size_t lag) {
    // Above 50000 bytes the step is at least 5; at 50001 the positions are 0, 5, ..., 49995.
    // Positions whose partner passes the end are skipped and left out of kept.
    const std::size_t step = s.size() / 10000;
    std::size_t kept = 0, same = 0;
    for (std::size_t j = 0; j < 10000; ++j) {
        const std::size_t p = j * step;
        if (p + lag >= s.size()) continue;
        ++kept;
        same += s[p] == s[p + lag] ? 1 : 0;
    }
    return static_cast<double>(same) / static_cast<double>(kept);
}

std::optional<PeriodEstimate> naive_estimate(const std::string& s) {
    const std::size_t n = s.size();
    // Fewer than 6 bytes give no estimate.
    if (n < 6) return std::nullopt;
    const double base = expected_match_probability(s);
    // max_lag is at most n/3 and at most 5000. 14 bytes give 4, below the smallest lag of 5, so
    // there is no estimate; 15 bytes give exactly 5.
    const std::size_t max_lag = std::min<std::size_t>({n / 3, n / 2, 5000});
    if (max_lag < 5) return std::nullopt;
    std::size_t best_lag = 0;
    double best_frac = 0.0, best_excess = 0.0;
    for (std::size_t lag = 5; lag <= max_lag; ++lag) {
        const double f = n <= 50000 ? naive_exact(s, lag) : naive_sampled(s, lag);
        // The strict comparison keeps the earliest lag among equal excesses.
        if (f - base > best_excess) {
            best_excess = f - base;
            best_lag = lag;
            best_frac = f;
        }
    }
    // An excess under 0.05 counts as no periodicity.
    if (best_excess < 0.05) return std::nullopt;
    std::vector<std::size_t> divs;
    for (std::size_t i = 2; i * i <= best_lag; ++i) {
        if (best_lag % i == 0) {
            divs.push_back(i);
            if (best_lag / i != i) divs.push_back(best_lag / i);
        }
    }
    std::sort(divs.begin(), divs.end());
    // Divisors are tried smallest first, always with the exact count, even when the best lag came
    // from sampling. The first divisor of 5 or more that keeps 0.8 of the best excess replaces it.
    // For 46 the divisors are 2 and 23; 2 is skipped, so 23 is tried.
    for (std::size_t d : divs) {
        if (d < 5) continue;
        const double f = naive_exact(s, d);
        if (f - base >= 0.8 * best_excess && f - base >= 0.05) return PeriodEstimate{d, f};
    }
    // When no divisor qualifies, the scanned lag and its fraction stand, whether sampled or not.
    return PeriodEstimate{best_lag, best_frac};
}

std::string fmt_line(std::size_t period, double autocorr) {
    // The line estimate_period writes to stderr in verbose mode, with autocorr at 4 decimals.
    return fmt::format("  Autocorrelation: period={}, autocorr={:.4f}\n", period, autocorr);
}

using test_util::random_text;

// Tandem copies of a random unit with point substitutions at rate `sub`.
std::string mutated_repeat(std::mt19937_64& rng, std::size_t unit_len, std::size_t total, double sub) {
    const std::string unit = random_text(rng, unit_len);
    std::string s;
    s.reserve(total);
    while (s.size() < total) s += unit;
    s.resize(total);
    std::bernoulli_distribution mutate(sub);
    for (char& c : s) {
        // A substitution may draw the same base, so the real change rate is below sub.
        if (mutate(rng)) c = "ACGT"[rng() % 4];
    }
    return s;
}

TEST(ExpectedMatchProbability, Table) {
    struct Case { const char* seq; double expected; };
    // The values fit the sum of squared A/C/G/T frequencies, case-folded and ignoring other bytes,
    // with 0.25 when no such base is present. "AAAC" gives 0.75² + 0.25² = 0.625. "AxC-" counts
    // only A and C, giving 0.5.
    const Case cases[] = {
        {"", 0.25},      {"NNNN", 0.25}, {"ACGT", 0.25}, {"AAAA", 1.0},
        {"aacc", 0.5},   {"AxC-", 0.5},  {"AAAC", 0.625}, {"acgtACGT", 0.25},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(expected_match_probability(c.seq), c.expected) << c.seq;
}

TEST(SelfMatchFraction, MatchesNaiveAcrossBlockSizes) {
    std::mt19937_64 rng(7);
    // Lengths on either side of 192 and 385, plus 4099, exercise block edges, and 0 and 1 the
    // degenerate cases. Any lag not below the length must give 0.0.
    for (std::size_t len : {0u, 1u, 6u, 191u, 192u, 193u, 385u, 1000u, 4099u}) {
        const std::string s = random_text(rng, len, "ACGTN");
        for (std::size_t lag : {1u, 5u, 64u, 200u}) {
            if (lag >= len) {
                EXPECT_EQ(self_match_fraction(s, lag), 0.0);
                continue;
            }
            EXPECT_EQ(self_match_fraction(s, lag), naive_exact(s, lag)) << len << " " << lag;
        }
    }
}

TEST(EstimatePeriod, EdgeCases) {
    struct Case {
        std::string name;
        std::string seq;
        std::optional<std::size_t> period;
        double autocorr;
    };
    std::string unit10 = "ACGTTGCAAT";  // no shorter period, so 10 stays 10
    std::string tandem10;
    for (int i = 0; i < 100; ++i) tandem10 += unit10;
    // 14 bytes leave max_lag at 4. Thirty A make the baseline 1.0, so no lag has any excess.
    // N-only input has baseline 0.25 yet every pair matches, so lag 5, the first one scanned, wins
    // with 1.0.
    const Case cases[] = {
        {"5 bytes", "ACGTA", std::nullopt, 0},
        {"14 bytes", "ACGTACGTACGTAC", std::nullopt, 0},
        {"one repeated base", std::string(30, 'A'), std::nullopt, 0},
        {"15 N", std::string(15, 'N'), 5, 1.0},
        {"400 N", std::string(400, 'N'), 5, 1.0},
        {"empty", "", std::nullopt, 0},
        {"perfect tandem of 10", tandem10, 10, 1.0},
    };
    for (const Case& c : cases) {
        // Verbose output must be exactly one line, and non-verbose output must be empty.
        testing::internal::CaptureStderr();
        const std::optional<PeriodEstimate> got = estimate_period(c.seq, true);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(got.has_value(), c.period.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->period, *c.period) << c.name;
            EXPECT_EQ(got->autocorr, c.autocorr) << c.name;
            EXPECT_EQ(err, fmt_line(got->period, got->autocorr)) << c.name;
        } else {
            EXPECT_EQ(err, "  Autocorrelation: no periodicity detected\n") << c.name;
        }
        testing::internal::CaptureStderr();
        estimate_period(c.seq, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
    }
}

TEST(EstimatePeriod, VerboseLineFormat) {
    std::string s;
    for (int i = 0; i < 50; ++i) s += "ACGTTGCAATCCA";
    // 650 bytes give 637 pairs at lag 13. The changed byte at 100 spoils its pairs with 87 and
    // 113, leaving 635 matches.
    s[100] = 'G';
    testing::internal::CaptureStderr();
    const auto got = estimate_period(s, true);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->period, 13u);
    EXPECT_EQ(err, "  Autocorrelation: period=13, autocorr=0.9969\n");  // 635/637
}

TEST(EstimatePeriod, DimerIsBroughtDownToMonomer) {
    // Unit of 2d bytes made of two copies of a d-byte word that differ at a few places: lag 2d
    // matches perfectly, lag d nearly so.
    std::mt19937_64 rng(11);
    const std::size_t d = 23;
    const std::string half = random_text(rng, d);
    std::string other = half;
    // Only positions 3 and 17 differ, so lag 46 matches fully and lag 23 misses about 2 of every
    // 23 pairs. That still keeps 0.8 of lag 46's excess, so 23 is reported with its own exact
    // fraction, which is below 1.
    other[3] = other[3] == 'A' ? 'C' : 'A';
    other[17] = other[17] == 'G' ? 'T' : 'G';
    std::string s;
    for (int i = 0; i < 40; ++i) s += half + other;
    const auto got = estimate_period(s, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->period, d);
    EXPECT_EQ(got->autocorr, naive_exact(s, d));
    EXPECT_LT(got->autocorr, 1.0);
}

TEST(EstimatePeriod, SampledAboveFiftyThousandBytes) {
    // A perfect repeat of a prime period with errors placed only at offsets 2 and 4 modulo 5:
    // the samples j * 5 (used above 50,000 bytes) and their partners at lags 173 and 346 never
    // see them, so the sampled fraction is exactly 1 while the exact one is not.
    std::mt19937_64 rng(3);
    const std::string unit = random_text(rng, 173);
    // 50000 still uses the exact count; 50001 samples with a step of 5.
    for (std::size_t len : {50000u, 50001u}) {
        std::string s;
        while (s.size() < len) s += unit;
        s.resize(len);
        for (int e = 0; e < 300; ++e) {
            // Keeping k below len/5 - 1 keeps q inside the array. Since 173 is prime, no divisor
            // is retried, so the sampled 1.0 is what comes back at 50001.
            const std::size_t q = (rng() % (len / 5 - 1)) * 5 + (e % 2 == 0 ? 2 : 4);
            s[q] = s[q] == 'A' ? 'C' : 'A';
        }
        const auto got = estimate_period(s, false);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->period, 173u);
        // Two hits on one byte can flip it back, so this confirms that some errors remain.
        ASSERT_LT(naive_exact(s, 173), 1.0);
        EXPECT_EQ(got->autocorr, len == 50000 ? naive_exact(s, 173) : 1.0) << len;
    }
}

TEST(EstimatePeriod, AgreesWithLiteralReference) {
    std::mt19937_64 rng(2024);
    struct Shape { std::size_t unit; std::size_t len; double sub; };
    // The shapes cover both exact and sampled lengths. They include a unit near the 5000 lag cap
    // (2500 in 120000), a unit longer than the array (68 in 15), and heavy substitution (0.6),
    // where either side may find no period.
    const Shape shapes[] = {
        {7, 300, 0.05},     {12, 2000, 0.2},   {34, 5000, 0.1},   {171, 20000, 0.03},
        {171, 60000, 0.1},  {1000, 49999, 0.05}, {2500, 120000, 0.02}, {6, 70000, 0.3},
        {68, 15, 0.0},      {20, 1000, 0.6},
    };
    for (const Shape& sh : shapes) {
        std::string s = mutated_repeat(rng, sh.unit, sh.len, sh.sub);
        EXPECT_EQ(estimate_period(s, false).has_value(), naive_estimate(s).has_value()) << sh.unit;
        const auto got = estimate_period(s, false);
        const auto want = naive_estimate(s);
        if (got && want) {
            EXPECT_EQ(got->period, want->period) << sh.unit << " " << sh.len;
            EXPECT_EQ(got->autocorr, want->autocorr) << sh.unit << " " << sh.len;
        }
    }
    // Random text without a repeat has no period.
    EXPECT_FALSE(estimate_period(random_text(rng, 20000), false));
}

}  // namespace
}  // namespace quorvane
