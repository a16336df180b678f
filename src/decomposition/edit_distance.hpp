#pragma once
// Unit-cost Levenshtein distance for the annotation columns, with the process-wide length limit.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Length limit (bytes) of edit_distance; set once from --max-ed-len before any worker starts.
extern std::size_t MAX_ED_LEN;

// Exact Levenshtein distance of a and b; ED_NOT_COMPUTED when either is longer than MAX_ED_LEN.
std::uint64_t edit_distance(std::string_view a, std::string_view b);

// Exact Levenshtein distance without any length limit.
std::uint64_t levenshtein(std::string_view a, std::string_view b);

// Levenshtein distance when it is at most `bound`; any value above `bound` otherwise (cheaper).
std::uint64_t levenshtein_bounded(std::string_view a, std::string_view b, std::uint64_t bound);

// Exact Levenshtein distance of each pair (same values as `levenshtein`), computed several
// pairs side by side in vector registers; the results are in the order of the pairs. Memory
// grows with 64 bytes per byte of the longest text: meant for monomer-sized texts.
std::vector<std::uint64_t> levenshtein_many(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

}  // namespace quorvane
