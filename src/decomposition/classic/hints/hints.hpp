#pragma once
// Hint discovery over the four bases, hint scoring as a cut point, and the tree-based fallback
// decomposition of the classic method.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/classic/cuts.hpp"
#include "decomposition/classic/hints/fs_tree.hpp"
#include "decomposition/records.hpp"

namespace quorvane {

// One hint scored as a cut point.
struct HintCandidate {
    std::string kmer;          // the hint's k-mer
    LengthCounts lengths;      // piece length (bp) -> number of pieces of that length
    std::size_t mode = 0;      // most frequent length of `lengths` (bp)
    double mode_frac = 0.0;    // occurrences of mode / n
    double score = 0.0;        // (1 - 0.5 * short_frac) * mode_frac; higher is better (may be negative)
    double short_frac = 0.0;   // piece lengths below half the mode / n (may exceed 1)
    std::size_t gcd = 0;       // mode when scored; the fallback sets the gcd of the distinct lengths
    std::size_t n = 0;         // denominator of mode_frac and short_frac
    double empty_frac = 0.0;   // share of empty pieces among the counted pieces
};

// The two hint lists of one array.
struct HintLists {
    std::vector<Hint> base_hints;   // first pass: length-dependent minimum count, caller's depth
    std::vector<Hint> graph_hints;  // the second pass's hints when it found more, else base_hints
};

// Minimum count for an array of `length` bytes: 3, 10, 250 or 1000.
std::size_t hint_min_count(std::size_t length);

// Gathers the hints of the four bases (A, C, T, G), merged by (len, kmer), in ascending
// (len, kmer) order; a second pass (min count 3, depth 100) for arrays over 10,000 bp. The
// hints' k-mers are views into `sequence`.
HintLists discover_hints(std::string_view sequence, std::size_t depth);

// Scores each hint's k-mer as a cut point, in list order, with one scan of the array per distinct
// k-mer length; nothing for a hint that yields no piece length (empty array).
std::vector<std::optional<HintCandidate>> score_hints(std::string_view sequence, const std::vector<Hint>& hints);

// The candidate the fallback cuts at and the period it stands for.
struct FallbackPick {
    std::size_t index = 0;   // into the candidates
    std::size_t period = 0;  // the chosen gcd or mode (bp)
};

// The fallback's choice among scored candidates (in hint order, `gcd` already set to the gcd of
// their distinct lengths): the window within 0.05 of the best mode fraction, then the gcd rule,
// else the best score (fewer pieces, then the shorter mode, on ties). Nothing without candidates.
std::optional<FallbackPick> pick_fallback_hint(const std::vector<HintCandidate>& candidates);

// Cuts the array at the k-mer chosen among the scored base hints (gcd rule, else best score).
Decomposition fs_tree_fallback(std::string_view sequence, const std::vector<Hint>& base_hints, bool verbose);

}  // namespace quorvane
