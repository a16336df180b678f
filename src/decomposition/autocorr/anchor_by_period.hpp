#pragma once
// Anchor k-mer for a known period: a word that occurs about once per copy, isolated from its
// own other occurrences and spaced by whole multiples of the period.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// The chosen anchor of one array.
struct PeriodAnchor {
    std::string kmer;                    // the anchor's bytes, upper-cased
    std::vector<std::size_t> positions;  // every start offset of the k-mer (overlaps included), ascending
    std::size_t k = 0;                   // k-mer length (bytes)
    double score = 0.0;                  // uniq * reg, in [0, 1]
    double uniq = 0.0;                   // share of occurrences farther than P/2 from both neighbours
    double reg = 0.0;                    // share of gaps within 0.3*P of a whole multiple of P
};

// Best anchor with a length from min(k_min, k_end) to k_end = min(k_max, P - 1), or nothing.
// A k-mer qualifies with 0.5*(N/P) to 1.5*(N/P) occurrences; windows holding any byte other
// than A/C/G/T (either case) are skipped. The winner has the largest sqrt(k) * score with
// score >= 0.2; ties go to the smaller k, then to the smaller k-mer in byte order.
//
// The words can be walked two ways that give the same anchor: by length, one pass over all
// windows per length, or by branch, following each group of equal words until it parts. By
// branch is faster where the array's per-position keys stay in cache and words are at most
// 16 bytes; `walk` picks one only to hold them to each other.
enum class AnchorWalk { fastest, by_length, by_branch };
std::optional<PeriodAnchor> find_anchor_by_period(std::string_view sequence, std::size_t period,
                                                  std::size_t k_min, std::size_t k_max,
                                                  AnchorWalk walk = AnchorWalk::fastest);

// The anchor search of the autocorrelation method: k from 5 to 15, then afresh from 3 to 8 when
// that finds nothing. With `verbose`, prints the anchor found or that none was.
std::optional<PeriodAnchor> search_anchor_for_period(std::string_view sequence, std::size_t period, bool verbose);

}  // namespace quorvane
