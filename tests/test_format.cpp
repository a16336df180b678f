#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "driver/text/format.hpp"

namespace quorvane {
namespace {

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

// Short texts are copied in overlapping words: every length up to past the longest of them
// gives the text, and nothing beyond it is touched.
TEST(PutShort, CopiesEveryLengthExactly) {
    std::string source;
    for (int i = 0; i < 70; ++i) source.push_back(static_cast<char>('A' + i % 26));
    for (std::size_t n = 0; n <= 70; ++n) {
        std::string target(80, '.');
        char* end = put_short(target.data() + 3, source.data(), n);
        EXPECT_EQ(end, target.data() + 3 + n);
        EXPECT_EQ(target, std::string(3, '.') + source.substr(0, n) + std::string(77 - n, '.')) << n;
    }
}

TEST(OsErrorText, TextAndCode) {
    EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(21), "Is a directory (os error 21)");
}

}  // namespace
}  // namespace quorvane
