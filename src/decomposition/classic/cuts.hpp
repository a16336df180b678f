#pragma once
// Decomposition at a cut sequence, its scoring, the length histogram and the even split.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Histogram of lengths. Ordered by length so that every tie a caller breaks by "the entry the
// iteration reaches last" is decided the same way on every run (the largest tied length).
using LengthCounts = std::map<std::size_t, std::size_t>;

// Score of a cut that occurs in the array.
struct CutScore {
    double score = 0.0;          // in [0, 1]; 1 when every piece length equals the mode
    std::size_t mode_length = 0; // most frequent piece length (bp), the period if the cut wins
};

// Start offsets of the non-overlapping occurrences of `cut` in `text`, left to right.
std::vector<std::size_t> find_occurrences(std::string_view text, std::string_view cut);

// Position of the first occurrence of `needle` at or after `from`; npos when none.
std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from = 0);

// Rates a cut by how regular its pieces are; nothing when the cut does not occur.
std::optional<CutScore> score_cut_sequence(std::string_view array, std::string_view cut);

// Cuts `sequence` at every occurrence of `cut`: leading flank (if not empty), then one monomer
// per occurrence beginning with the cut. The whole sequence when the cut is empty or absent.
std::vector<std::string> decompose_by_cut(std::string_view sequence, std::string_view cut, bool verbose);

// Length -> number of occurrences.
LengthCounts count_lengths(const std::vector<std::size_t>& lengths);

// True when the monomers, joined in order, give back `sequence` byte for byte (no join is built).
bool joins_back(const std::vector<std::string>& monomers, std::string_view sequence);

// True when the two lists, each joined without separator, give the same text (no join is built).
bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Chunks of exactly `period` bytes, the last one taking the remainder (period >= 1).
std::vector<std::string> even_split(std::string_view sequence, std::size_t period);

}  // namespace quorvane
