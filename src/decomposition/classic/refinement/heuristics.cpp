// The refinement pipeline and the measures its stages share.
#include "decomposition/classic/refinement/heuristics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/records.hpp"
#include "decomposition/shared/lists.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

// Largest distance find_anchor_near accepts.
constexpr std::uint64_t ANCHOR_MAX_DIST = 2;

// Counted per thread, so stages running on different threads neither share nor race on it, and
// reverted_stages reports only the calling thread's count.
thread_local std::size_t reverted_count = 0;

}  // namespace

bool is_anchored(std::string_view monomer, std::string_view cut) {
    // The size test runs first and short-circuits, so memcmp never reads past the end of the
    // monomer; an empty cut compares zero bytes and matches.
    return monomer.size() >= cut.size() && std::memcmp(monomer.data(), cut.data(), cut.size()) == 0;
}

bool join_kept(const std::vector<std::string>& before, const std::vector<std::string>& after,
               std::string_view error_line, bool print) {
    if (same_joined(before, after)) return true;
    // The count is raised even when nothing is printed, so reverted_stages also sees silent
    // reverts.
    ++reverted_count;
    if (print) diag_line(error_line);
    return false;
}

std::size_t reverted_stages() { return reverted_count; }

std::vector<std::string> guard_stage(const std::vector<std::string>& before, std::vector<std::string> after,
                                     std::string_view error_line, bool print) {
    // The whole list is judged by its joined text, so a single bad edit discards every edit in
    // `after`.
    if (join_kept(before, after, error_line, print)) return after;
    return before;
}

SequenceCounts count_sequences(const std::vector<std::string>& monomers) {
    SequenceCounts counts;
    // The keys view the strings in `monomers`, which must neither change nor go away while the map
    // is in use.
    for (const std::string& m : monomers) ++counts[m];
    return counts;
}

std::pair<std::string_view, std::size_t> most_frequent_text(const SequenceCounts& counts) {
    std::pair<std::string_view, std::size_t> best{{}, 0};
    for (const auto& [text, count] : counts) {
        // Using >= lets a later entry win a tie, and the map is walked in ascending byte order.
        if (count >= best.second) best = {text, count};  // ties: the entry reached last
    }
    return best;
}

std::size_t median_length(std::vector<std::size_t> lengths) {
    if (lengths.empty()) return 0;
    // For an even count this picks the upper middle: for {5, 1, 9, 3}, index 2 of the sorted 1, 3,
    // 5, 9 gives 5.
    const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), mid, lengths.end());
    return *mid;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // Unsigned addition wraps modulo 2^64, so a sum below `a` means it overflowed: for example,
    // max + 1 gives 0.
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::optional<std::size_t> find_anchor_near(std::string_view text, std::string_view anchor, std::size_t p,
                                            std::size_t w) {
    const std::size_t t = text.size();
    const std::size_t k = anchor.size();
    // Every distance to an anchor over the length limit is "not computed", so none is accepted.
    if (k > REFINE_ED_MAX_LEN) return std::nullopt;
    // Example: p = 3, w = 5, k = 4 gives starts 0 through 11, or fewer if the text is shorter.
    const std::size_t lo = p > w ? p - w : 0;
    const std::size_t hi = std::min(p + k + w, t);
    if (lo >= hi) return std::nullopt;
    // A window can only be within distance 2 if its length differs from k by at most 2, so only
    // those lengths are tried.
    const std::size_t min_len = k > 2 ? k - 2 : 0;
    const std::size_t max_len = k + 2;

    const bool bit_parallel = k >= 1 && k <= 64;
    PatternBits bits;
    if (bit_parallel) bits = make_pattern_bits(anchor);
    // One prefix_distances call fills the distance for every window length from the same start; k
    // + 2 is at most 66, so 67 slots suffice.
    std::array<std::uint64_t, 67> dist{};  // prefix distances for lengths 0 .. k + 2 (k <= 64)

    std::optional<std::size_t> best;
    // Starting at 3 means only windows at distance 2 or less are ever accepted.
    std::uint64_t best_d = ANCHOR_MAX_DIST + 1;
    std::size_t best_off = 0;
    for (std::size_t s = lo; s < hi; ++s) {
        const std::size_t avail = std::min(max_len, t - s);
        if (avail < min_len) break;  // later starts leave even less text
        if (bit_parallel) prefix_distances(bits, text.substr(s, avail), dist.data());
        const std::size_t off = s > p ? s - p : p - s;
        for (std::size_t l = min_len; l <= avail; ++l) {
            if (l > REFINE_ED_MAX_LEN) break;  // such a window counts as infinitely far
            std::uint64_t d = 0;
            if (k == 0) {
                d = l;
            } else if (bit_parallel) {
                d = dist[l];
            } else {
                // The distance is only exact up to the bound, and anything larger still loses to
                // best_d.
                d = levenshtein_at_most(anchor, text.substr(s, l), ANCHOR_MAX_DIST);
            }
            // Starts and lengths ascend, so the strict comparisons keep the leftmost start and the
            // shortest window on a full tie.
            if (d < best_d || (d == best_d && off < best_off)) {
                best = s;
                best_d = d;
                best_off = off;
            }
        }
    }
    return best;
}

std::vector<std::string> refine_monomers(std::vector<std::string> monomers, const std::string& cut,
                                         const std::vector<std::string>& alternatives, bool verbose) {
    // Each stage works on the previous stage's output, so reordering these calls changes the
    // result.
    std::vector<std::string> list = merge_ab_pattern(std::move(monomers), cut, verbose);
    list = merge_short_monomers(std::move(list), cut, verbose);
    list = split_duplicate_halves(std::move(list), cut, verbose);
    list = split_long_monomers(std::move(list), cut, verbose);
    list = split_by_popular_prefix(std::move(list), cut, verbose);
    return refine_by_ed(std::move(list), cut, alternatives, verbose);
}

}  // namespace quorvane
