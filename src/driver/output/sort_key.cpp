/*
 * Splits an array identifier at its underscores into a chromosome rank and a start coordinate; the
 * pair's default ordering sorts results by chromosome, then start.
 */
#include "driver/output/sort_key.hpp"

#include <limits>

#include "driver/text/decimal.hpp"

namespace quorvane {
namespace {

std::uint32_t read_chromosome(std::string_view part) {
    if (part.starts_with("chr")) {
        part.remove_prefix(3);
        if (part == "X") return 23;
        if (part == "Y") return 24;
        if (part == "M" || part == "MT") return 25;
    }
    // Any other name, with or without the prefix, is read as a decimal: "chr7" gives 7, "chrUn"
    // gives UNKNOWN_CHROMOSOME.
    const DecimalReading number = read_decimal(part, std::numeric_limits<std::uint32_t>::max());
    return number.fault == DecimalFault::none ? static_cast<std::uint32_t>(number.value) : UNKNOWN_CHROMOSOME;
}

}  // namespace

ArraySortKey array_sort_key(std::string_view id) {
    const std::size_t first = id.find('_');
    // An identifier with no underscore gets the default key, which sorts after every readable
    // chromosome.
    if (first == std::string_view::npos) return ArraySortKey{};
    const std::string_view chromosome = id.substr(0, first);
    std::string_view start = id.substr(first + 1);
    // Without a second underscore, as in chrX_5000, the whole rest is the start.
    start = start.substr(0, start.find('_'));
    ArraySortKey key;
    key.chromosome = read_chromosome(chromosome);
    key.start = read_decimal(start).value;  // 0 when it cannot be read
    return key;
}

}  // namespace quorvane
