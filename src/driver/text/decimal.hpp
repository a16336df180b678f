#pragma once
// The one rule by which the tool reads a decimal number from text (command-line numbers, the
// fields of an array identifier, control-group files): an optional single "+", then one or more
// ASCII digits and nothing else, leading zeros allowed, the value fitting a given maximum.
#include <cstdint>
#include <limits>
#include <string_view>

namespace quorvane {

// Why a text is not a number.
enum class DecimalFault {
    none,           // the text is a number
    empty,          // the text is empty
    invalid_digit,  // a character other than the digits (after the optional "+"), or no digit at all
    too_large,      // the digits read before any other character exceed the maximum
};

struct DecimalReading {
    std::uint64_t value = 0;  // the number; 0 unless fault is none
    DecimalFault fault = DecimalFault::none;
};

// Reads `text` by the rule above. Digits are read left to right, so a value that overflows
// before the first bad character is too large, one with an earlier bad character is invalid.
constexpr DecimalReading read_decimal(std::string_view text,
                                      std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    if (text.empty()) return {0, DecimalFault::empty};
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return {0, DecimalFault::invalid_digit};
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return {0, DecimalFault::invalid_digit};
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (max - digit) / 10) return {0, DecimalFault::too_large};
        value = value * 10 + digit;
    }
    return {value, DecimalFault::none};
}

}  // namespace quorvane
