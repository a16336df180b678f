#pragma once
// The cut path of the classic method: each cut of the list scored by how regular its pieces
// are, the array cut at the best one; and the length histogram the hints share.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// Histogram of lengths. Ordered by length so that every tie a caller breaks by "the entry the
// iteration reaches last" is decided the same way on every run (the largest tied length).
using LengthCounts = std::map<std::size_t, std::size_t>;

// Score of a cut that occurs in the array.
struct CutScore {
    double score = 0.0;          // in [0, 1]; 1 when every piece length equals the mode
    std::size_t mode_length = 0; // most frequent piece length (bp), the period if the cut wins
};

// Rates a cut by how regular its pieces are; nothing when the cut does not occur.
std::optional<CutScore> score_cut_sequence(std::string_view array, std::string_view cut);

// Cuts `sequence` at every occurrence of `cut`: leading flank (if not empty), then one monomer
// per occurrence beginning with the cut. The whole sequence when the cut is empty or absent.
std::vector<std::string> decompose_by_cut(std::string_view sequence, std::string_view cut, bool verbose);

// The classic method with a cut list: every cut scored, the array cut at the best one (the
// first listed among equal scores), its mode length as the period. The whole array, with no
// cut and its length as the period, when no cut occurs.
Decomposition decompose_at_best_cut(std::string_view array, const std::vector<std::string>& cuts, bool verbose);

// Length -> number of occurrences.
LengthCounts count_lengths(const std::vector<std::size_t>& lengths);

}  // namespace quorvane
