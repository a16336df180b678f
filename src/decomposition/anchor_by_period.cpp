#include "decomposition/anchor_by_period.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr double MIN_SCORE = 0.2;

// Packed window of the fast path, one 64-bit word per start position:
//   bits 34..63  the next 15 bases, 2 bits each (A=0 C=1 G=2 T=3), first base highest; bases
//                beyond the valid run are 0
//   bits 30..33  how many of those 15 bytes are A/C/G/T in a row from the start (0..15)
//   bits  0..29  the start position
// Numeric order of the top 2k bits is the byte order of the k-mer, so sorting by them groups
// equal k-mers in the order candidates must be met.
constexpr std::size_t FAST_MAX_K = 15;
constexpr unsigned CODE_SHIFT = 34;
constexpr unsigned RUN_SHIFT = 30;
constexpr std::uint64_t POS_MASK = (std::uint64_t{1} << RUN_SHIFT) - 1;
constexpr std::size_t FAST_MAX_LEN = std::size_t{1} << RUN_SHIFT;
// Widest first grouping done by one counting sort (4^6 buckets); longer words are reached by
// splitting every group by its next base.
constexpr std::size_t FIRST_SORT_K = 6;

constexpr std::array<std::int8_t, 256> BASE_CODE = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}();

constexpr std::array<bool, 256> ANCHOR_BYTE = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("ACGTacgt")) t[c] = true;
    return t;
}();

inline std::uint64_t prefix_of(std::uint64_t item, std::size_t k) { return item >> (64 - 2 * k); }
inline std::size_t run_of(std::uint64_t item) { return static_cast<std::size_t>((item >> RUN_SHIFT) & 15); }

// Everything the search keeps while it walks the word lengths.
struct Search {
    std::size_t period = 0;
    std::size_t min_occ = 0;  // trunc(0.5 * N/P)
    std::size_t max_occ = 0;  // trunc(1.5 * N/P)
    std::size_t half = 0;     // isolation distance P/2
    std::size_t tol = 0;      // spacing tolerance trunc(0.3 * P)
    double best_weighted = 0.0;
    std::optional<PeriodAnchor> best;
};

struct Shares {
    double uniq = 0.0;
    double reg = 0.0;
};

bool regular_gap(std::size_t d, const Search& s) {
    if (d + s.tol >= s.period && d <= s.period + s.tol) return true;
    const double m = std::round(static_cast<double>(d) / static_cast<double>(s.period));
    if (m < 2.0) return false;
    const std::size_t multiple = static_cast<std::size_t>(m) * s.period;
    const std::size_t off = multiple > d ? multiple - d : d - multiple;
    return off <= s.tol;
}

Shares score_positions(std::span<const std::size_t> p, const Search& s) {
    const std::size_t j_count = p.size();
    if (j_count < 2) return {1.0, 0.0};
    std::size_t isolated = 0;
    std::size_t regular = 0;
    for (std::size_t j = 0; j < j_count; ++j) {
        const bool left = j == 0 || p[j] - p[j - 1] > s.half;
        const bool right = j + 1 == j_count || p[j + 1] - p[j] > s.half;
        isolated += left && right ? 1 : 0;
        if (j > 0) regular += regular_gap(p[j] - p[j - 1], s) ? 1 : 0;
    }
    return {static_cast<double>(isolated) / static_cast<double>(j_count),
            static_cast<double>(regular) / static_cast<double>(j_count - 1)};
}

// Scores one candidate (its occurrence count already within bounds) and keeps it when it beats
// the best weighted score so far. `kmer_text` is called only for an accepted candidate.
template <typename KmerText>
void consider(std::span<const std::size_t> positions, std::size_t k, Search& s, KmerText&& kmer_text) {
    const Shares sh = score_positions(positions, s);
    const double score = sh.uniq * sh.reg;
    const double weighted = std::sqrt(static_cast<double>(k)) * score;
    if (score < MIN_SCORE || !(weighted > s.best_weighted)) return;
    s.best_weighted = weighted;
    s.best = PeriodAnchor{kmer_text(), std::vector<std::size_t>(positions.begin(), positions.end()), k, score,
                          sh.uniq, sh.reg};
}

bool in_bounds(std::size_t occurrences, const Search& s) {
    return occurrences >= s.min_occ && occurrences <= s.max_occ;
}

std::string decode_kmer(std::uint64_t prefix, std::size_t k) {
    static constexpr char BASES[4] = {'A', 'C', 'G', 'T'};
    std::string text(k, 'A');
    for (std::size_t i = 0; i < k; ++i) text[k - 1 - i] = BASES[(prefix >> (2 * i)) & 3];
    return text;
}

// Packs every start position (see the layout above), scanning backwards so that each window's
// code is the previous one's shifted by one base.
void pack_windows(std::string_view seq, std::vector<std::uint64_t>& packed) {
    const std::size_t n = seq.size();
    packed.resize(n);
    std::uint64_t code = 0;
    std::uint64_t run = 0;
    for (std::size_t i = n; i-- > 0;) {
        const std::int8_t v = BASE_CODE[static_cast<unsigned char>(seq[i])];
        if (v < 0) {
            code = 0;
            run = 0;
        } else {
            code = (static_cast<std::uint64_t>(v) << 28) | (code >> 2);
            run = std::min<std::uint64_t>(run + 1, FAST_MAX_K);
        }
        packed[i] = (code << CODE_SHIFT) | (run << RUN_SHIFT) | static_cast<std::uint64_t>(i);
    }
}

// Stable counting sort of the windows with at least k0 valid bases by their first k0 bases;
// buckets too small to reach the occurrence bound are left out (their longer words are too).
std::size_t first_grouping(const std::vector<std::uint64_t>& packed, std::size_t k0, std::size_t min_occ,
                           std::vector<std::uint64_t>& out) {
    const std::size_t buckets = std::size_t{1} << (2 * k0);
    std::vector<std::size_t> start(buckets + 1, 0);
    for (std::uint64_t w : packed) {
        if (run_of(w) >= k0) ++start[prefix_of(w, k0) + 1];
    }
    std::vector<bool> keep(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        keep[b] = start[b + 1] >= min_occ;
        if (!keep[b]) start[b + 1] = 0;  // a dropped bucket takes no room
    }
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    const std::size_t kept = start[buckets];
    out.resize(std::max(out.size(), kept));
    for (std::uint64_t w : packed) {
        if (run_of(w) < k0) continue;
        const std::size_t b = prefix_of(w, k0);
        if (keep[b]) out[start[b]++] = w;
    }
    return kept;
}

// Fast path: upper-case A/C/G/T words of at most 15 bases in arrays below 2^30 bytes.
void search_packed(std::string_view seq, std::size_t k_start, std::size_t k_end, Search& s) {
    std::vector<std::uint64_t> cur;
    std::vector<std::uint64_t> next;
    pack_windows(seq, next);
    const std::size_t k0 = std::min(k_start, FIRST_SORT_K);
    std::size_t size = first_grouping(next, k0, s.min_occ, cur);
    next.resize(std::max(next.size(), size));
    std::vector<std::size_t> positions;

    for (std::size_t k = k0; k <= k_end && size > 0; ++k) {
        const bool scoring = k >= k_start;
        const bool deeper = k < k_end;
        std::size_t out = 0;
        for (std::size_t g = 0; g < size;) {
            const std::uint64_t prefix = prefix_of(cur[g], k);
            std::size_t e = g + 1;
            while (e < size && prefix_of(cur[e], k) == prefix) ++e;
            const std::size_t occurrences = e - g;
            if (scoring && in_bounds(occurrences, s)) {
                positions.clear();
                for (std::size_t i = g; i < e; ++i) positions.push_back(static_cast<std::size_t>(cur[i] & POS_MASK));
                consider(positions, k, s, [&] { return decode_kmer(prefix, k); });
            }
            if (deeper && occurrences >= s.min_occ) {
                // Split by the next base; stable, so positions stay ascending in each part.
                const unsigned shift = static_cast<unsigned>(64 - 2 * (k + 1));
                std::size_t count[4] = {0, 0, 0, 0};
                for (std::size_t i = g; i < e; ++i) {
                    if (run_of(cur[i]) > k) ++count[(cur[i] >> shift) & 3];
                }
                std::size_t at[4];
                for (std::size_t b = 0; b < 4; ++b) {
                    at[b] = count[b] >= s.min_occ ? out : SIZE_MAX;
                    if (count[b] >= s.min_occ) out += count[b];
                }
                for (std::size_t i = g; i < e; ++i) {
                    if (run_of(cur[i]) <= k) continue;
                    std::size_t& dst = at[(cur[i] >> shift) & 3];
                    if (dst != SIZE_MAX) next[dst++] = cur[i];
                }
            }
            g = e;
        }
        std::swap(cur, next);
        size = out;
    }
}

// General path: any case, any word length, any array size. Sorts the valid windows of each
// length by their bytes.
void search_by_text(std::string_view seq, std::size_t k_start, std::size_t k_end, Search& s) {
    const std::size_t n = seq.size();
    // run[i]: number of anchor bytes in a row from i.
    std::vector<std::size_t> run(n + 1, 0);
    for (std::size_t i = n; i-- > 0;) run[i] = ANCHOR_BYTE[static_cast<unsigned char>(seq[i])] ? run[i + 1] + 1 : 0;
    std::vector<std::size_t> windows;
    std::vector<std::size_t> positions;
    for (std::size_t k = k_start; k <= k_end && k <= n; ++k) {
        windows.clear();
        for (std::size_t i = 0; i + k <= n; ++i) {
            if (run[i] >= k) windows.push_back(i);
        }
        const auto text = [&](std::size_t i) { return seq.substr(i, k); };
        std::stable_sort(windows.begin(), windows.end(),
                         [&](std::size_t a, std::size_t b) { return text(a) < text(b); });
        for (std::size_t g = 0; g < windows.size();) {
            std::size_t e = g + 1;
            while (e < windows.size() && text(windows[e]) == text(windows[g])) ++e;
            if (in_bounds(e - g, s)) {
                positions.assign(windows.begin() + static_cast<std::ptrdiff_t>(g),
                                 windows.begin() + static_cast<std::ptrdiff_t>(e));
                consider(positions, k, s, [&] {
                    std::string kmer(text(windows[g]));
                    for (char& c : kmer) {
                        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                    }
                    return kmer;
                });
            }
            g = e;
        }
    }
}

bool has_lower_case_base(std::string_view seq) {
    std::size_t lower = 0;
    for (char c : seq) lower += (c == 'a') | (c == 'c') | (c == 'g') | (c == 't');
    return lower > 0;
}

}  // namespace

std::optional<PeriodAnchor> find_anchor_by_period(std::string_view sequence, std::size_t period,
                                                  std::size_t k_min, std::size_t k_max) {
    const std::size_t n = sequence.size();
    if (period == 0 || n < 2 * period) return std::nullopt;
    const std::size_t copies = n / period;
    if (copies < 2) return std::nullopt;

    Search s;
    s.period = period;
    s.min_occ = static_cast<std::size_t>(0.5 * static_cast<double>(copies));
    s.max_occ = static_cast<std::size_t>(1.5 * static_cast<double>(copies));
    s.half = period / 2;
    s.tol = static_cast<std::size_t>(0.3 * static_cast<double>(period));
    const std::size_t k_end = std::min(k_max, period - 1);
    // Words of no bytes are not words; the first length tried is at least 1.
    const std::size_t k_start = std::max<std::size_t>(std::min(k_min, k_end), 1);
    if (k_start > k_end || k_start > n) return std::nullopt;

    if (k_end <= FAST_MAX_K && n < FAST_MAX_LEN && !has_lower_case_base(sequence)) {
        search_packed(sequence, k_start, k_end, s);
    } else {
        search_by_text(sequence, k_start, k_end, s);
    }
    return std::move(s.best);
}

std::optional<PeriodAnchor> search_anchor_for_period(std::string_view sequence, std::size_t period, bool verbose) {
    std::optional<PeriodAnchor> anchor = find_anchor_by_period(sequence, period, 5, 15);
    if (!anchor) anchor = find_anchor_by_period(sequence, period, 3, 8);
    if (verbose) {
        if (anchor) {
            diag_line(fmt::format("  Anchor: k-mer={}, k={}, positions={}, score={:.3f} (uniq={:.3f}, reg={:.3f})",
                                  anchor->kmer, anchor->k, anchor->positions.size(), anchor->score, anchor->uniq,
                                  anchor->reg));
        } else {
            diag_line("  Anchor: no suitable anchor found, using even split");
        }
    }
    return anchor;
}

}  // namespace quorvane
