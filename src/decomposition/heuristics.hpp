#pragma once
// Refinement of a classic decomposition: merging, splitting and edit-distance boundary moves,
// and the measures the stages share. Every stage takes a list and returns a new list whose
// monomers, joined, equal the joined input; a stage that would break this is undone.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// Texts longer than this (bytes) are never compared by bounded_edit_distance.
inline constexpr std::size_t REFINE_ED_MAX_LEN = 2000;

// Monomer text -> number of monomers with exactly that text. Keys view the counted list (which
// must outlive the map) and are ordered byte-wise, so "the entry reached last" among tied
// counts is always the greatest text.
using SequenceCounts = std::map<std::string_view, std::size_t>;

// Refined monomer list; joined it always equals the joined input. Fewer than 3 monomers: unchanged.
// Takes its own copy of the list (move it in when the caller no longer needs it).
std::vector<std::string> refine_monomers(std::vector<std::string> monomers, const std::string& cut,
                                         const std::vector<std::string>& alternatives, bool verbose);

// The six stages, in pipeline order. Each takes its own copy of the list (move it in when the
// caller no longer needs it) and returns it unchanged when its conditions fail.
// Joins anchored neighbours whose lengths alternate between two dominant classes A and B (n >= 4).
std::vector<std::string> merge_ab_pattern(std::vector<std::string> monomers, std::string_view cut,
                                          bool verbose);
// Joins a monomer of a frequent short length with the anchored monomer that follows (n >= 3).
std::vector<std::string> merge_short_monomers(std::vector<std::string> monomers, std::string_view cut,
                                              bool verbose);
// Cuts monomers whose halves are equal or one substitution apart, for short repeat units (n >= 3).
std::vector<std::string> split_duplicate_halves(std::vector<std::string> monomers, std::string_view cut,
                                                bool verbose);
// Cuts monomers of at least 1.3 x the median length into pieces of about the median (n >= 3).
std::vector<std::string> split_long_monomers(std::vector<std::string> monomers, std::string_view cut,
                                             bool verbose);
// Cuts the most frequent text (<= 20 bytes) off the front of longer monomers that begin with it.
std::vector<std::string> split_by_popular_prefix(std::vector<std::string> monomers, std::string_view cut,
                                                 bool verbose);
// Moves boundaries by edit distance to the neighbours: splits long, merges short monomers (3..5000).
std::vector<std::string> refine_by_ed(std::vector<std::string> monomers, std::string_view cut,
                                      const std::vector<std::string>& alternatives, bool verbose);

// True when `monomer` is at least as long as `cut` and begins with it (always true for an empty cut).
bool is_anchored(std::string_view monomer, std::string_view cut);

// True when the two lists, each joined without separator, give the same text (no join is built).
bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b);

// The guard ending every stage: `after` when it joins to the same text as `before`; otherwise
// writes `error_line` (only when `print` is set) and returns a copy of `before`.
std::vector<std::string> guard_stage(const std::vector<std::string>& before, std::vector<std::string> after,
                                     std::string_view error_line, bool print);

// Text -> count over `monomers` (byte equality).
SequenceCounts count_sequences(const std::vector<std::string>& monomers);

// The most frequent text of `counts` with its count; on tied counts the greatest text.
// Empty view and 0 for an empty map.
std::pair<std::string_view, std::size_t> most_frequent_text(const SequenceCounts& counts);

// Upper median: element n/2 of the ascending order; 0 for an empty list.
std::size_t median_length(std::vector<std::size_t> lengths);

// Population standard deviation / mean; 0 when the mean is exactly 0 (or the list is empty).
double compute_cv(const std::vector<double>& values);

// Exact Levenshtein distance when both texts are at most REFINE_ED_MAX_LEN bytes, else
// ED_NOT_COMPUTED (9223372036854775807) without computing.
std::uint64_t bounded_edit_distance(std::string_view a, std::string_view b);

// a + b, or the largest 64-bit value when the sum would wrap around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Start of the closest copy (distance <= 2, lengths k-2..k+2) of `anchor` in `text` starting in
// [p - w, p + k + w); smallest distance, then nearest to p, then leftmost/shortest. None if none.
std::optional<std::size_t> find_anchor_near(std::string_view text, std::string_view anchor, std::size_t p,
                                            std::size_t w);

}  // namespace quorvane
