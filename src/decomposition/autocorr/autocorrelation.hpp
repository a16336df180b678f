#pragma once
// Repeat period of an array from its self-similarity under shifts (autocorrelation).
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvane {

// An accepted period and the self-match fraction measured at it.
struct PeriodEstimate {
    std::size_t period = 0;  // P in bytes, 5 <= P <= min(N/3, 5000)
    double autocorr = 0.0;   // share of positions i with byte i == byte i+P, in [0, 1]
};

// Probability that two bytes drawn from the A/C/G/T composition (either case) are equal;
// 0.25 when the text holds none of these letters.
double expected_match_probability(std::string_view sequence);

// Exact self-match fraction at `lag` over the whole text: equal pairs (i, i+lag) / (N - lag).
// 0 when lag is 0 or not below the length.
double self_match_fraction(std::string_view sequence, std::size_t lag);

// Period of the array, or nothing when no lag is periodic enough. Lags 5..min(N/3, 5000),
// measured exactly up to 50,000 bytes and on 10,000 evenly spaced samples above; the best lag
// is then brought down to its smallest nearly-as-periodic divisor. With `verbose`, prints the
// accepted period or "no periodicity detected".
std::optional<PeriodEstimate> estimate_period(std::string_view sequence, bool verbose);

}  // namespace quorvane
