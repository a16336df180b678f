/*
 * Scores candidate cut sequences by how regular the pieces they would split an array into are, and
 * splits the array at the best-scoring one. score_cut_sequence derives piece lengths from the
 * cut's occurrences, tallies them with count_lengths, and rates the share of pieces at the most
 * common length, lowered by pieces under half that length. decompose_at_best_cut scores each cut
 * in list order and hands the winner to decompose_by_cut, which starts a monomer at each
 * occurrence and keeps any bytes before the first as a flank; when no cut occurs, the array stays
 * whole.
 */
#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/occurrences.hpp"
#include "decomposition/shared/lists.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <cstring>
#include <string.h>

#include "diagnostics.hpp"

namespace quorvane {
namespace {

}  // namespace

LengthCounts count_lengths(const std::vector<std::size_t>& lengths) {
    LengthCounts counts;
    for (std::size_t len : lengths) ++counts[len];
    return counts;
}

std::optional<CutScore> score_cut_sequence(std::string_view array, std::string_view cut) {
    const std::vector<std::size_t> occ = find_occurrences(array, cut);
    // An array without the cut gets no score, and decompose_at_best_cut passes over that cut.
    if (occ.empty()) return std::nullopt;

    // Piece i runs from the end of occurrence i-1 (or 0) to occurrence i (or the end).
    std::vector<std::size_t> lengths;
    lengths.reserve(occ.size() + 1);
    std::size_t piece_start = 0;
    for (std::size_t start : occ) {
        // Each length counts the cut once, and so does the tail; e.g. a 20-byte array with a
        // 2-byte cut at 3 and 10 gives lengths 5, 7 and 10.
        lengths.push_back(start - piece_start + cut.size());
        piece_start = start + cut.size();
    }
    if (piece_start < array.size()) lengths.push_back(array.size() - piece_start + cut.size());

    const LengthCounts counts = count_lengths(lengths);
    std::size_t mode = 0;
    std::size_t mode_count = 0;
    for (const auto& [len, count] : counts) {
        if (count >= mode_count) {  // ties go to the entry reached last
            mode = len;
            mode_count = count;
        }
    }
    const double n = static_cast<double>(lengths.size());
    // Truncated half of the mode; e.g. lengths 10, 10, 10, 3 give mode 10, one piece under 5, and
    // score (1 - 0.5 * 1/4) * 3/4 = 0.65625.
    const auto half_mode = static_cast<std::size_t>(static_cast<double>(mode) * 0.5);
    std::size_t n_short = 0;
    for (std::size_t len : lengths) n_short += len < half_mode ? 1 : 0;
    const double mode_frac = static_cast<double>(mode_count) / n;
    return CutScore{(1.0 - 0.5 * static_cast<double>(n_short) / n) * mode_frac, mode};
}

std::vector<std::string> decompose_by_cut(std::string_view sequence, std::string_view cut, bool verbose) {
    const std::vector<std::size_t> occ = find_occurrences(sequence, cut);
    if (occ.empty()) return {std::string(sequence)};

    std::vector<std::string> monomers;
    monomers.reserve(occ.size() + 1);
    // Unlike the scored lengths, each monomer here runs from one occurrence to the next; the
    // 20-byte array above gives a 3-byte flank, then pieces of 7 and 10 bytes.
    if (occ.front() > 0) {
        monomers.emplace_back(sequence.substr(0, occ.front()));
        if (verbose) diag_line(fmt::format("Flank: {}bp", occ.front()));
    }
    for (std::size_t i = 0; i < occ.size(); ++i) {
        const std::size_t end = i + 1 < occ.size() ? occ[i + 1] : sequence.size();
        monomers.emplace_back(sequence.substr(occ[i], end - occ[i]));
        if (verbose) {
            const std::size_t len = end - occ[i];
            diag_line(fmt::format("Monomer {}: {}bp (cut {}bp + part {}bp)", i + 1, len, cut.size(),
                                  len - cut.size()));
        }
    }

    // Non-overlapping occurrences in increasing order give contiguous pieces covering the array.
    assert(joins_back(monomers, sequence));
    return monomers;
}

Decomposition decompose_at_best_cut(std::string_view array, const std::vector<std::string>& cuts, bool verbose) {
    const std::string* best = nullptr;
    // Every score is positive, so any scored cut beats -1; the strict test keeps the earliest of
    // equal scores.
    double best_score = -1.0;
    std::size_t best_mode = 0;
    for (const std::string& cut : cuts) {
        const std::optional<CutScore> s = score_cut_sequence(array, cut);
        if (s && s->score > best_score) {
            best = &cut;
            best_score = s->score;
            best_mode = s->mode_length;
        }
    }
    // The array size takes the place the winner's mode length fills otherwise.
    if (best == nullptr) return Decomposition{{std::string(array)}, {}, {}, array.size()};
    return Decomposition{decompose_by_cut(array, *best, verbose), *best, {}, best_mode};
}

}  // namespace quorvane
