#pragma once
// The --stats block: robust coefficient of variation (MAD / median of the monomer lengths) of
// every array, three quality classes, and the arrays with the highest and the lowest values.
// Only monomers of type "monomer" take part.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver/output/packed_result.hpp"

namespace quorvane {

// The inputs of one array that has at least one "monomer"-type monomer.
struct ArrayStats {
    std::string array_id;               // identifier of the array
    std::vector<std::uint64_t> lengths; // byte lengths of its "monomer"-type monomers, in array order
    std::vector<std::uint64_t> eds;     // their ed_prev values, where present, in array order
    std::size_t n = 0;                  // lengths.size(), at least 1
};

// What the tables print for one array.
struct ArraySummary {
    std::string array_id;    // identifier of the array
    std::size_t n = 0;       // number of "monomer"-type monomers
    std::uint64_t median = 0;  // upper median of the lengths (bp)
    double rcv = 0.0;        // MAD / median; +infinity with n <= 2 or a median of 0
    double mean_ed = 0.0;    // mean of eds, 0 when there is none
};

// The statistics inputs of one array; nothing when it has no "monomer"-type monomer.
std::optional<ArrayStats> collect_array_stats(const PackedResult& result);

// Median, robust CV and mean edit distance of one array.
ArraySummary summarize_array(const ArrayStats& stats);

// The whole block, from "\n=== Statistics ===\n" to the last row of the best table.
std::string statistics_block(const std::vector<ArrayStats>& arrays, std::size_t top_outliers);

// Writes statistics_block to standard error as one message.
void print_statistics(const std::vector<ArrayStats>& arrays, std::size_t top_outliers);

}  // namespace quorvane
