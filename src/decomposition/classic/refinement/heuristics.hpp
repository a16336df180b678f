#pragma once
// Refinement of a classic decomposition: merging, splitting and edit-distance boundary moves,
// and the measures the stages share. Every stage takes a list and returns a new list whose
// monomers, joined, equal the joined input; a stage that would break this is undone.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/classic/cuts.hpp"
#include "decomposition/shared/edit_distance.hpp"

namespace quorvane {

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

// True when `after` joins to the same text as `before`; otherwise writes `error_line` (only
// when `print` is set) and returns false.
bool join_kept(const std::vector<std::string>& before, const std::vector<std::string>& after,
               std::string_view error_line, bool print);

// Stage outputs undone on this thread so far because their join differed from their input's
// (every join_kept that returned false). Tests read it: an undone stage still joins correctly.
std::size_t reverted_stages();

// The guard ending every stage: `after` when join_kept(before, after, ...), else a copy of `before`.
std::vector<std::string> guard_stage(const std::vector<std::string>& before, std::vector<std::string> after,
                                     std::string_view error_line, bool print);

// The new list of a walk over `input`, copied only from the walk's first change on: until then
// the unchanged prefix of `input` stands for it, so a walk that changes nothing (a genome-scale
// list, say) never holds a second list. Before the first change, monomers are kept in order.
struct LazyList {
    const std::vector<std::string>& input;  // the list walked; outlives the LazyList
    std::vector<std::string>& out;          // the new list, valid once `changed` is set
    std::size_t capacity = 0;               // reserved in `out` at the first change
    std::size_t kept = 0;                   // input[0 .. kept) passed through before the first change
    bool changed = false;                   // set at the first change
};

// Monomer `i` of the input goes to the new list unchanged (before the first change, i == kept).
inline void keep_monomer(LazyList& list, std::size_t i) {
    if (list.changed) {
        list.out.push_back(list.input[i]);
    } else {
        ++list.kept;
    }
}

// The new list, for appending a changed monomer: at the first call it is cleared, reserved and
// given the unchanged prefix.
inline std::vector<std::string>& edited_list(LazyList& list) {
    if (!list.changed) {
        list.changed = true;
        list.out.clear();
        list.out.reserve(std::max(list.capacity, list.kept));
        list.out.insert(list.out.end(), list.input.begin(), list.input.begin() + static_cast<std::ptrdiff_t>(list.kept));
    }
    return list.out;
}

// The pass loop of the repeating stages, ending in their guard. Runs pass(list, pass_number,
// out), which returns its number of changes and, when that is not 0, has written its new list
// to `out` (a cleared list that may keep an earlier pass's capacity), on `input` and then on
// each pass's own output, until a pass changes nothing or `max_passes` have run. Returns
// `input` when nothing changed or when the last list fails join_kept (error_line always
// written); otherwise calls kept(total changes) and returns the last list.
template <class Pass, class Kept>
std::vector<std::string> run_passes(std::vector<std::string> input, int max_passes, std::string_view error_line,
                                    Pass&& pass, Kept&& kept) {
    const std::vector<std::string>* current = &input;  // the input until a pass changes it
    std::vector<std::string> owned;
    std::vector<std::string> next;
    int total = 0;
    for (int p = 1; p <= max_passes; ++p) {
        const int changes = pass(*current, p, next);
        if (changes == 0) break;
        total += changes;
        owned.swap(next);
        next.clear();  // the list before last: its texts go, its capacity serves the next pass
        current = &owned;
    }
    if (current == &input || !join_kept(input, owned, error_line, true)) return input;
    kept(total);
    return owned;
}

// Text -> count over `monomers` (byte equality).
SequenceCounts count_sequences(const std::vector<std::string>& monomers);

// The most frequent text of `counts` with its count; on tied counts the greatest text.
// Empty view and 0 for an empty map.
std::pair<std::string_view, std::size_t> most_frequent_text(const SequenceCounts& counts);

// Upper median: element n/2 of the ascending order; 0 for an empty list.
std::size_t median_length(std::vector<std::size_t> lengths);

// a + b, or the largest 64-bit value when the sum would wrap around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// Start of the closest copy (distance <= 2, lengths k-2..k+2) of `anchor` in `text` starting in
// [p - w, p + k + w); smallest distance, then nearest to p, then leftmost/shortest. None if none.
std::optional<std::size_t> find_anchor_near(std::string_view text, std::string_view anchor, std::size_t p,
                                            std::size_t w);

}  // namespace quorvane
