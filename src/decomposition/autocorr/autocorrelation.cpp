#include "decomposition/autocorr/autocorrelation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr std::size_t MIN_ARRAY_LEN = 6;
constexpr std::size_t MIN_LAG = 5;
constexpr std::size_t MAX_LAG = 5000;
constexpr std::size_t EXACT_LIMIT = 50000;
constexpr std::size_t N_SAMPLES = 10000;
constexpr double MIN_EXCESS = 0.05;
constexpr double DIVISOR_SHARE = 0.8;

// Number of i in [0, n) with a[i] == b[i]. Blocks short enough for an 8-bit counter keep the
// inner loop a branch-free byte compare-and-add that the compiler turns into vector code.
std::size_t count_equal(const unsigned char* a, const unsigned char* b, std::size_t n) {
    constexpr std::size_t BLOCK = 192;  // a multiple of every vector width, below 256
    std::size_t total = 0;
    std::size_t i = 0;
    for (; i + BLOCK <= n; i += BLOCK) {
        std::uint8_t c = 0;
        for (std::size_t j = 0; j < BLOCK; ++j) c = static_cast<std::uint8_t>(c + (a[i + j] == b[i + j]));
        total += c;
    }
    // Short arrays (most of a catalogue of small repeats) never fill a whole block: the rest
    // goes in vector-sized pieces too.
    constexpr std::size_t PIECE = 32;
    for (; i + PIECE <= n; i += PIECE) {
        std::uint8_t c = 0;
        for (std::size_t j = 0; j < PIECE; ++j) c = static_cast<std::uint8_t>(c + (a[i + j] == b[i + j]));
        total += c;
    }
    for (; i < n; ++i) total += a[i] == b[i] ? 1 : 0;
    return total;
}

// Sampled self-match fractions for every lag in [MIN_LAG, max_lag], indexed by lag. The sample
// positions are j*s (j < N_SAMPLES, s = N / N_SAMPLES); a lag keeps the positions p with p + lag < N.
// Walking the samples in the outer loop makes the inner loop run over contiguous bytes.
std::vector<double> sampled_fractions(std::string_view sequence, std::size_t max_lag) {
    const auto* s = reinterpret_cast<const unsigned char*>(sequence.data());
    const std::size_t n = sequence.size();
    const std::size_t step = n / N_SAMPLES;
    std::vector<std::uint16_t> matches(max_lag + 1, 0);  // at most N_SAMPLES each
    for (std::size_t j = 0; j < N_SAMPLES; ++j) {
        const std::size_t p = j * step;
        const std::size_t upto = std::min(max_lag, n - 1 - p);
        const unsigned char c = s[p];
        const unsigned char* row = s + p;
        for (std::size_t lag = MIN_LAG; lag <= upto; ++lag) {
            matches[lag] = static_cast<std::uint16_t>(matches[lag] + (row[lag] == c));
        }
    }
    std::vector<double> fractions(max_lag + 1, 0.0);
    for (std::size_t lag = MIN_LAG; lag <= max_lag; ++lag) {
        // Kept positions: j*step <= N - 1 - lag.
        const std::size_t kept = std::min(N_SAMPLES - 1, (n - 1 - lag) / step) + 1;
        fractions[lag] = static_cast<double>(matches[lag]) / static_cast<double>(kept);
    }
    return fractions;
}

// Divisors of p other than 1 and p, ascending.
std::vector<std::size_t> proper_divisors(std::size_t p) {
    std::vector<std::size_t> divisors;
    for (std::size_t i = 2; i * i <= p; ++i) {
        if (p % i != 0) continue;
        divisors.push_back(i);
        if (p / i != i) divisors.push_back(p / i);
    }
    std::sort(divisors.begin(), divisors.end());
    return divisors;
}

// A period of two or three monomers is brought down to one: the smallest divisor (>= 5) whose
// exact excess reaches 0.8 of the best excess and the acceptance threshold.
PeriodEstimate refine_period(std::string_view sequence, PeriodEstimate best, double best_excess, double baseline) {
    for (std::size_t d : proper_divisors(best.period)) {
        if (d < MIN_LAG) continue;
        const double fraction = self_match_fraction(sequence, d);
        const double excess = fraction - baseline;
        if (excess >= DIVISOR_SHARE * best_excess && excess >= MIN_EXCESS) return {d, fraction};
    }
    return best;
}

std::optional<PeriodEstimate> no_period(bool verbose) {
    if (verbose) diag_line("  Autocorrelation: no periodicity detected");
    return std::nullopt;
}

}  // namespace

double expected_match_probability(std::string_view sequence) {
    std::size_t counts[256] = {};
    for (char ch : sequence) ++counts[static_cast<unsigned char>(ch)];
    const std::size_t a = counts['A'] + counts['a'];
    const std::size_t c = counts['C'] + counts['c'];
    const std::size_t g = counts['G'] + counts['g'];
    const std::size_t t = counts['T'] + counts['t'];
    const std::size_t total = a + c + g + t;
    if (total == 0) return 0.25;
    const double tt = static_cast<double>(total);
    const double fa = static_cast<double>(a) / tt, fc = static_cast<double>(c) / tt;
    const double fg = static_cast<double>(g) / tt, ft = static_cast<double>(t) / tt;
    return fa * fa + fc * fc + fg * fg + ft * ft;
}

double self_match_fraction(std::string_view sequence, std::size_t lag) {
    if (lag == 0 || lag >= sequence.size()) return 0.0;
    const auto* s = reinterpret_cast<const unsigned char*>(sequence.data());
    const std::size_t compared = sequence.size() - lag;
    return static_cast<double>(count_equal(s, s + lag, compared)) / static_cast<double>(compared);
}

std::optional<PeriodEstimate> estimate_period(std::string_view sequence, bool verbose) {
    const std::size_t n = sequence.size();
    if (n < MIN_ARRAY_LEN) return no_period(verbose);
    const double baseline = expected_match_probability(sequence);
    const std::size_t max_lag = std::min({n / 3, n / 2, MAX_LAG});
    if (max_lag < MIN_LAG) return no_period(verbose);

    std::vector<double> sampled;
    if (n > EXACT_LIMIT) sampled = sampled_fractions(sequence, max_lag);

    PeriodEstimate best{0, 0.0};
    double best_excess = 0.0;
    for (std::size_t lag = MIN_LAG; lag <= max_lag; ++lag) {
        const double fraction = n > EXACT_LIMIT ? sampled[lag] : self_match_fraction(sequence, lag);
        const double excess = fraction - baseline;
        if (excess > best_excess) {
            best = {lag, fraction};
            best_excess = excess;
        }
    }
    if (best_excess < MIN_EXCESS) return no_period(verbose);

    best = refine_period(sequence, best, best_excess, baseline);
    if (verbose) diag_line(fmt::format("  Autocorrelation: period={}, autocorr={:.4f}", best.period, best.autocorr));
    return best;
}

}  // namespace quorvane
