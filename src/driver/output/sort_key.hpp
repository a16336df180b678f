#pragma once
// Genomic order of array identifiers such as chr1_1000_2000 or chrX_5000: chromosome number,
// then start coordinate. Unreadable parts take fixed values so every identifier has a key.
#include <cstdint>
#include <string_view>

namespace quorvane {

// Chromosome of an identifier whose chromosome cannot be read (sorts after every real one).
inline constexpr std::uint32_t UNKNOWN_CHROMOSOME = 4294967295U;

struct ArraySortKey {
    std::uint32_t chromosome = UNKNOWN_CHROMOSOME;  // 1-22, X=23, Y=24, M/MT=25, else the number read or UNKNOWN_CHROMOSOME
    std::uint64_t start = 0;                        // start coordinate; 0 when it cannot be read

    friend auto operator<=>(const ArraySortKey&, const ArraySortKey&) = default;
};

// Key of `id`: first "_"-separated part as the chromosome, second as the start.
ArraySortKey array_sort_key(std::string_view id);

}  // namespace quorvane
