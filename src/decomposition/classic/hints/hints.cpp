#include "decomposition/classic/hints/hints.hpp"
#include "decomposition/shared/occurrences.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <utility>

namespace quorvane {
namespace {

// The order in which the method walks the four trees. It cannot change a result: every hint begins
// with its tree's base, so no two trees report the same k-mer, and the merge sorts by (len, kmer).
constexpr std::array<char, 4> BASE_ORDER{'A', 'C', 'T', 'G'};
constexpr std::size_t LONG_ARRAY = 10000;        // arrays above this get a second discovery pass
constexpr std::size_t SECOND_PASS_MIN_COUNT = 3;
constexpr std::size_t SECOND_PASS_DEPTH = 100;

// Characters equal to `base`, either case.
std::size_t count_base(std::string_view sequence, char base) {
    const char lower = static_cast<char>(base - 'A' + 'a');
    std::size_t count = 0;
    for (const char c : sequence) count += static_cast<std::size_t>((c == base) | (c == lower));
    return count;
}

// Merges the hints gathered from the four bases by (len, kmer): a duplicate replaces the kept
// hint only with a strictly greater count. The merged hints come out in ascending (len, kmer)
// order, so the result is the same on every run.
std::vector<Hint> merge_hints(std::vector<Hint> gathered) {
    const auto key_less = [](const Hint& a, const Hint& b) {
        return a.len != b.len ? a.len < b.len : a.kmer < b.kmer;
    };
    std::stable_sort(gathered.begin(), gathered.end(), key_less);
    std::vector<Hint> merged;
    for (Hint& hint : gathered) {
        if (!merged.empty() && merged.back().len == hint.len && merged.back().kmer == hint.kmer) {
            if (hint.count > merged.back().count) merged.back() = std::move(hint);
        } else {
            merged.push_back(std::move(hint));
        }
    }
    return merged;
}

// The discovery passes with the given limits, each over the bases that occur more than its
// minimum count (either case), merged per pass. One walk of each base's tree serves all passes.
std::vector<std::vector<Hint>> discovery_passes(std::string_view sequence, const std::vector<FsTreeLimits>& passes) {
    const std::string_view bases(BASE_ORDER.data(), BASE_ORDER.size());
    const auto per_base = fs_tree_hints_many(sequence, bases, passes);
    std::vector<std::vector<Hint>> out(passes.size());
    for (std::size_t j = 0; j < passes.size(); ++j) {
        std::vector<Hint> gathered;
        for (std::size_t b = 0; b < bases.size(); ++b) {
            if (count_base(sequence, bases[b]) <= passes[j].min_count) continue;
            gathered.insert(gathered.end(), per_base[b][j].begin(), per_base[b][j].end());
        }
        out[j] = merge_hints(std::move(gathered));
    }
    return out;
}

// Histogram of piece lengths built without a tree insertion per piece: lengths up to a bound (all
// of them for arrays of up to 4 kb, the common ones otherwise) are counted in a flat table, the
// rare longer ones in a map.
class PieceHistogram {
public:
    explicit PieceHistogram(std::size_t longest) : small_(std::min<std::size_t>(longest + 1, 4096), 0) {}

    void add(std::size_t length) {
        if (length < small_.size()) {
            ++small_[length];
            top_ = std::max(top_, length);
        } else {
            ++large_[length];
        }
    }

    // Calls f(length, count) for every length present, ascending.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t len = 0; len <= top_ && len < small_.size(); ++len) {
            if (small_[len] != 0) f(len, small_[len]);
        }
        for (const auto& [len, count] : large_) f(len, count);
    }

private:
    std::vector<std::size_t> small_;
    std::size_t top_ = 0;
    LengthCounts large_;
};

// Scores a k-mer of k bytes as a cut point from its non-overlapping occurrences in `sequence`;
// the candidate's `kmer` is left for the caller to fill.
std::optional<HintCandidate> score_occurrences(std::string_view sequence, std::size_t k,
                                               const std::vector<std::size_t>& occurrences) {
    if (sequence.empty()) return std::nullopt;  // the only way to get no piece at all

    // Every piece's length plus k; a piece is empty exactly when its value is k. The last piece
    // is left out when empty.
    PieceHistogram all(sequence.size() + k);
    std::size_t n_pieces = 0;
    std::size_t n_empty = 0;
    std::size_t piece_start = 0;
    const auto add_piece = [&](std::size_t piece_len) {
        all.add(piece_len + k);
        ++n_pieces;
        n_empty += piece_len == 0 ? 1 : 0;
    };
    for (const std::size_t pos : occurrences) {
        add_piece(pos - piece_start);
        piece_start = pos + k;
    }
    if (piece_start < sequence.size()) add_piece(sequence.size() - piece_start);
    if (n_pieces == 0) return std::nullopt;

    HintCandidate c;
    c.empty_frac = static_cast<double>(n_empty) / static_cast<double>(n_pieces);
    std::size_t mode_count = 0;
    if (c.empty_frac >= 0.8) {
        c.lengths = LengthCounts{{k, n_pieces}};
        c.mode = k;
        mode_count = n_pieces;
        c.n = n_pieces;
    } else {
        // The non-empty pieces: every length but k, which only empty pieces have.
        all.for_each([&](std::size_t len, std::size_t count) {
            if (len == k) return;
            c.lengths.emplace_hint(c.lengths.end(), len, count);
            if (count >= mode_count) {  // among equal counts the longest length (the last reached)
                c.mode = len;
                mode_count = count;
            }
        });
        c.n = n_pieces - n_empty;
    }

    // Short pieces among all counted ones, empty and leading pieces included.
    const auto half = static_cast<std::size_t>(static_cast<double>(c.mode) * 0.5);
    std::size_t n_short = 0;
    all.for_each([&](std::size_t len, std::size_t count) { n_short += len < half ? count : 0; });

    const double n = static_cast<double>(c.n);
    c.mode_frac = static_cast<double>(mode_count) / n;
    c.short_frac = static_cast<double>(n_short) / n;
    c.score = (1.0 - 0.5 * c.short_frac) * c.mode_frac;
    c.gcd = c.mode;
    return c;
}

// score_hints with the candidates' `kmer` left empty: the fallback
// scores every hint of a deep discovery and needs the text of the chosen one only.
std::vector<std::optional<HintCandidate>> score_hints_without_text(std::string_view sequence,
                                                                   const std::vector<Hint>& hints) {
    std::vector<std::string_view> kmers;
    kmers.reserve(hints.size());
    for (const Hint& h : hints) kmers.push_back(h.kmer);
    const std::vector<std::vector<std::size_t>> occurrences = kmer_occurrences_many(sequence, kmers);
    std::vector<std::optional<HintCandidate>> out;
    out.reserve(hints.size());
    for (std::size_t i = 0; i < hints.size(); ++i) {
        out.push_back(score_occurrences(sequence, hints[i].kmer.size(), occurrences[i]));
    }
    return out;
}

std::size_t gcd_of_lengths(const LengthCounts& lengths) {
    std::size_t g = 0;
    for (const auto& entry : lengths) g = std::gcd(g, entry.first);
    return g;
}

}  // namespace

std::size_t hint_min_count(std::size_t length) {
    if (length <= 10000) return 3;
    if (length <= 100000) return 10;
    if (length <= 1000000) return 250;
    return 1000;
}

HintLists discover_hints(std::string_view sequence, std::size_t depth) {
    HintLists lists;
    const FsTreeLimits first{hint_min_count(sequence.size()), depth};
    if (sequence.size() <= LONG_ARRAY) {
        lists.base_hints = std::move(discovery_passes(sequence, {first}).front());
        lists.graph_hints = lists.base_hints;
        return lists;
    }
    std::vector<std::vector<Hint>> passes =
        discovery_passes(sequence, {first, FsTreeLimits{SECOND_PASS_MIN_COUNT, SECOND_PASS_DEPTH}});
    lists.base_hints = std::move(passes[0]);
    // The second pass's hints serve the graph only when it found strictly more.
    lists.graph_hints = passes[1].size() > lists.base_hints.size() ? std::move(passes[1]) : lists.base_hints;
    return lists;
}

std::vector<std::optional<HintCandidate>> score_hints(std::string_view sequence, const std::vector<Hint>& hints) {
    std::vector<std::optional<HintCandidate>> out = score_hints_without_text(sequence, hints);
    for (std::size_t i = 0; i < hints.size(); ++i) {
        if (out[i]) out[i]->kmer = std::string(hints[i].kmer);
    }
    return out;
}

std::optional<FallbackPick> pick_fallback_hint(const std::vector<HintCandidate>& candidates) {
    if (candidates.empty()) return std::nullopt;
    std::vector<std::size_t> order(candidates.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return candidates[a].mode_frac > candidates[b].mode_frac;
    });
    const double threshold = candidates[order.front()].mode_frac + -0.05;
    std::vector<std::size_t> window;
    for (const std::size_t i : order) {
        if (candidates[i].mode_frac >= threshold) window.push_back(i);
    }

    // A hint whose pieces come in many distinct multiples of a smaller unit points at that unit.
    std::optional<std::size_t> by_gcd;
    for (const std::size_t i : window) {
        const HintCandidate& c = candidates[i];
        const auto min_distinct = std::max<std::size_t>(1, static_cast<std::size_t>(0.8 * static_cast<double>(c.n)));
        if (c.gcd > 1 && c.gcd < c.mode && c.lengths.size() >= min_distinct &&
            (!by_gcd || c.gcd < candidates[*by_gcd].gcd)) {
            by_gcd = i;
        }
    }
    if (by_gcd) return FallbackPick{*by_gcd, candidates[*by_gcd].gcd};

    std::stable_sort(window.begin(), window.end(), [&](std::size_t ia, std::size_t ib) {
        const HintCandidate& a = candidates[ia];
        const HintCandidate& b = candidates[ib];
        if (a.score != b.score) return a.score > b.score;
        if (a.n != b.n) return a.n < b.n;
        return a.mode < b.mode;
    });
    return FallbackPick{window.front(), candidates[window.front()].mode};
}

Decomposition fs_tree_fallback(std::string_view sequence, const std::vector<Hint>& base_hints, bool verbose) {
    std::vector<HintCandidate> candidates;
    std::vector<std::size_t> hint_of;  // the hint each candidate scores
    std::vector<std::optional<HintCandidate>> scored = score_hints_without_text(sequence, base_hints);
    for (std::size_t i = 0; i < scored.size(); ++i) {
        if (!scored[i]) continue;
        scored[i]->gcd = gcd_of_lengths(scored[i]->lengths);
        candidates.push_back(std::move(*scored[i]));
        hint_of.push_back(i);
    }
    scored.clear();

    Decomposition result;
    if (const std::optional<FallbackPick> pick = pick_fallback_hint(candidates)) {
        result.cut_sequence = std::string(base_hints[hint_of[pick->index]].kmer);
        result.period = pick->period;
    } else {
        result.period = sequence.size();
    }
    result.monomers = decompose_by_cut(sequence, result.cut_sequence, verbose);
    return result;
}

}  // namespace quorvane
