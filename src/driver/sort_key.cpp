/*
 * Builds a sort key from an id shaped CHROMOSOME_START[_...]: the chromosome part becomes a
 * number, with X, Y and M or MT after "chr" mapped to fixed values, and the start becomes a
 * decimal number.
 */
#include "driver/sort_key.hpp"

#include <limits>
#include <optional>

namespace quorvane {
namespace {

// An optional single "+", then one or more ASCII digits and nothing else, fitting in `max`.
std::optional<std::uint64_t> read_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow test before multiplying: with max 4294967295, value 429496729 accepts digit 5
        // but rejects digit 6.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::uint32_t read_chromosome(std::string_view part) {
    if (part.starts_with("chr")) {
        part.remove_prefix(3);
        if (part == "X") return 23;
        if (part == "Y") return 24;
        if (part == "M" || part == "MT") return 25;
    }
    // Reached for "chr12" after the prefix is dropped and for ids without "chr"; "X" without the
    // prefix stays unknown.
    const std::optional<std::uint64_t> number = read_decimal(part, std::numeric_limits<std::uint32_t>::max());
    return number ? static_cast<std::uint32_t>(*number) : UNKNOWN_CHROMOSOME;
}

}  // namespace

ArraySortKey array_sort_key(std::string_view id) {
    const std::size_t first = id.find('_');
    if (first == std::string_view::npos) return ArraySortKey{};
    const std::string_view chromosome = id.substr(0, first);
    std::string_view start = id.substr(first + 1);
    start = start.substr(0, start.find('_'));
    ArraySortKey key;
    key.chromosome = read_chromosome(chromosome);
    // An unreadable start counts as 0.
    key.start = read_decimal(start, std::numeric_limits<std::uint64_t>::max()).value_or(0);
    return key;
}

}  // namespace quorvane
