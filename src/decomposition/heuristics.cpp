// The refinement pipeline and the measures its stages share.
#include "decomposition/heuristics.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "decomposition/edit_distance.hpp"
#include "decomposition/records.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

// Largest distance find_anchor_near accepts.
constexpr std::uint64_t ANCHOR_MAX_DIST = 2;

// Last-row distances of a global alignment of `pattern` (at most 64 bytes) against every prefix
// of a text, by Myers' bit-vector recurrence: after column j the score is the distance between
// the whole pattern and the first j text bytes.
struct PatternBits {
    std::array<std::uint64_t, 256> peq{};  // bit i set where pattern byte i equals the index byte
    std::uint64_t high = 0;                // bit of the pattern's last byte
    std::size_t length = 0;                // pattern length (1..64)
};

PatternBits make_pattern_bits(std::string_view pattern) {
    PatternBits bits;
    bits.length = pattern.size();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        bits.peq[static_cast<unsigned char>(pattern[i])] |= std::uint64_t{1} << i;
    }
    bits.high = std::uint64_t{1} << (pattern.size() - 1);
    return bits;
}

// dist[l] = distance(pattern, text[0 .. l)) for l = 0 .. text.size().
void prefix_distances(const PatternBits& bits, std::string_view text, std::uint64_t* dist) {
    std::uint64_t pv = ~std::uint64_t{0};
    std::uint64_t mv = 0;
    std::uint64_t score = bits.length;
    dist[0] = score;
    for (std::size_t j = 0; j < text.size(); ++j) {
        const std::uint64_t eq = bits.peq[static_cast<unsigned char>(text[j])];
        const std::uint64_t xv = eq | mv;
        const std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
        std::uint64_t ph = mv | ~(xh | pv);
        std::uint64_t mh = pv & xh;
        if (ph & bits.high) {
            ++score;
        } else if (mh & bits.high) {
            --score;
        }
        // The top row of a global alignment grows by one per text byte.
        ph = (ph << 1) | 1;
        mh <<= 1;
        pv = mh | ~(xv | ph);
        mv = ph & xv;
        dist[j + 1] = score;
    }
}

}  // namespace

bool is_anchored(std::string_view monomer, std::string_view cut) {
    return monomer.size() >= cut.size() && std::memcmp(monomer.data(), cut.data(), cut.size()) == 0;
}

bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::size_t ai = 0, ao = 0, bi = 0, bo = 0;
    while (true) {
        while (ai < a.size() && ao == a[ai].size()) {
            ++ai;
            ao = 0;
        }
        while (bi < b.size() && bo == b[bi].size()) {
            ++bi;
            bo = 0;
        }
        if (ai == a.size() || bi == b.size()) return ai == a.size() && bi == b.size();
        const std::size_t n = std::min(a[ai].size() - ao, b[bi].size() - bo);
        if (std::memcmp(a[ai].data() + ao, b[bi].data() + bo, n) != 0) return false;
        ao += n;
        bo += n;
    }
}

std::vector<std::string> guard_stage(const std::vector<std::string>& before, std::vector<std::string> after,
                                     std::string_view error_line, bool print) {
    if (same_joined(before, after)) return after;
    if (print) diag_line(error_line);
    return before;
}

SequenceCounts count_sequences(const std::vector<std::string>& monomers) {
    SequenceCounts counts;
    for (const std::string& m : monomers) ++counts[m];
    return counts;
}

std::pair<std::string_view, std::size_t> most_frequent_text(const SequenceCounts& counts) {
    std::pair<std::string_view, std::size_t> best{{}, 0};
    for (const auto& [text, count] : counts) {
        if (count >= best.second) best = {text, count};  // ties: the entry reached last
    }
    return best;
}

std::size_t median_length(std::vector<std::size_t> lengths) {
    if (lengths.empty()) return 0;
    const auto mid = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
    std::nth_element(lengths.begin(), mid, lengths.end());
    return *mid;
}

double compute_cv(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / n;
    if (mean == 0.0) return 0.0;
    double ss = 0.0;
    for (double v : values) ss += (v - mean) * (v - mean);
    return std::sqrt(ss / n) / mean;
}

std::uint64_t bounded_edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > REFINE_ED_MAX_LEN || b.size() > REFINE_ED_MAX_LEN) return ED_NOT_COMPUTED;
    return levenshtein(a, b);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::optional<std::size_t> find_anchor_near(std::string_view text, std::string_view anchor, std::size_t p,
                                            std::size_t w) {
    const std::size_t t = text.size();
    const std::size_t k = anchor.size();
    // Every distance to an anchor over the length limit is "not computed", so none is accepted.
    if (k > REFINE_ED_MAX_LEN) return std::nullopt;
    const std::size_t lo = p > w ? p - w : 0;
    const std::size_t hi = std::min(p + k + w, t);
    if (lo >= hi) return std::nullopt;
    const std::size_t min_len = k > 2 ? k - 2 : 0;
    const std::size_t max_len = k + 2;

    const bool bit_parallel = k >= 1 && k <= 64;
    PatternBits bits;
    if (bit_parallel) bits = make_pattern_bits(anchor);
    std::array<std::uint64_t, 67> dist{};  // prefix distances for lengths 0 .. k + 2 (k <= 64)

    std::optional<std::size_t> best;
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
                d = levenshtein_bounded(anchor, text.substr(s, l), ANCHOR_MAX_DIST);
            }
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
    std::vector<std::string> list = merge_ab_pattern(std::move(monomers), cut, verbose);
    list = merge_short_monomers(std::move(list), cut, verbose);
    list = split_duplicate_halves(std::move(list), cut, verbose);
    list = split_long_monomers(std::move(list), cut, verbose);
    list = split_by_popular_prefix(std::move(list), cut, verbose);
    return refine_by_ed(std::move(list), cut, alternatives, verbose);
}

}  // namespace quorvane
