#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "driver/format.hpp"

namespace quorvane {
namespace {

TEST(FormatReal, ShortestPlainDecimal) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {1.0, "1"},
        {0.0, "0"},
        {-0.0, "-0"},
        {2.5, "2.5"},
        {-1.25, "-1.25"},
        {1e-7, "0.0000001"},
        {1.5e-10, "0.00000000015"},
        {1e21, "1000000000000000000000"},
        {9.223372036854776e18, "9223372036854775808"},
        {123456789.125, "123456789.125"},
        {0.30000000000000004, "0.30000000000000004"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_real(c.value), c.text) << c.text;
}

TEST(FormatReal, ReadsBackToTheSameValue) {
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> exponent(-30, 30);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    for (int i = 0; i < 2000; ++i) {
        const double value = mantissa(rng) * std::pow(10.0, exponent(rng));
        const std::string text = format_real(value);
        EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        EXPECT_EQ(std::stod(text), value) << text;
    }
}

TEST(FormatFixed, NamedCases) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {12.25, 1, "12.2"},     // the exact binary value is a tie: to even
        {12.35, 1, "12.3"},     // 12.3499999... below the tie
        {0.00005, 4, "0.0001"}, // 5.0000000000000002e-05 is above the tie
        {0.0, 4, "0.0000"},
        {-0.00001, 4, "-0.0000"},
        {1.0 / 3.0, 3, "0.333"},
        {2.0 / 3.0, 4, "0.6667"},
        {99.95, 1, "100.0"},    // 99.9500000000000028 rounds up
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {9223372036854775807.0, 4, "9223372036854775808.0000"},
        {std::numeric_limits<double>::infinity(), 3, "inf"},
        {std::numeric_limits<double>::quiet_NaN(), 4, "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.text;
}

// The fast path must agree with fmt's correctly rounded formatting everywhere.
TEST(FormatFixed, AgreesWithFmtOnRandomValues) {
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_int_distribution<int> small(0, 20000);
    for (int i = 0; i < 200000; ++i) {
        double value;
        switch (i % 4) {
            case 0: value = unit(rng); break;
            case 1: value = unit(rng) * 1e9; break;
            case 2: value = static_cast<double>(small(rng)) / static_cast<double>(1 + small(rng) % 400); break;
            default: value = static_cast<double>(small(rng)) / 20000.0 + 0.00005; break;
        }
        for (const int decimals : {1, 3, 4}) {
            ASSERT_EQ(format_fixed(value, decimals), fmt::format("{:.{}f}", value, decimals)) << value;
        }
    }
}

TEST(OsErrorText, TextAndCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorvane
