#include "decomposition/anchor_by_period.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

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

bool regular_gap(std::size_t d, const Search& s) {
    if (d + s.tol >= s.period && d <= s.period + s.tol) return true;
    // d / P rounded half away from zero, in integers: floor((2d + P) / 2P).
    const std::size_t m = (2 * d + s.period) / (2 * s.period);
    if (m < 2) return false;
    const std::size_t multiple = m * s.period;
    const std::size_t off = multiple > d ? multiple - d : d - multiple;
    return off <= s.tol;
}

// Scores one candidate whose occurrence count is within bounds, with positions pos(0) <
// pos(1) < ... < pos(J-1), and keeps it when it beats the best weighted score so far.
// `kmer_text` is called only for an accepted candidate. The scan gives up as soon as even
// perfect remaining occurrences could not lift the candidate above the best: the bound is
// computed with the same operations as the final score, so the choice is unchanged.
template <typename Position, typename KmerText>
void consider(std::size_t j_count, Position&& pos, std::size_t k, Search& s, KmerText&& kmer_text) {
    const double root_k = std::sqrt(static_cast<double>(k));
    if (j_count < 2) return;  // uniq 1, reg 0: score 0 is never accepted
    const double jd = static_cast<double>(j_count);
    const double gaps = static_cast<double>(j_count - 1);
    std::size_t isolated = 0;
    std::size_t regular = 0;
    std::size_t cur = pos(0);
    std::size_t left_gap = SIZE_MAX;  // gap to the previous occurrence; none for the first
    for (std::size_t j = 0; j < j_count; ++j) {
        const std::size_t next = j + 1 < j_count ? pos(j + 1) : 0;
        const std::size_t right_gap = j + 1 < j_count ? next - cur : SIZE_MAX;
        isolated += left_gap > s.half && right_gap > s.half ? 1 : 0;
        if (j > 0) regular += regular_gap(left_gap, s) ? 1 : 0;
        if ((j & 63) == 63) {
            const double most_uniq = static_cast<double>(isolated + (j_count - 1 - j)) / jd;
            const double most_reg = static_cast<double>(regular + (j_count - 1 - j)) / gaps;
            const double most = most_uniq * most_reg;
            if (most < MIN_SCORE || !(root_k * most > s.best_weighted)) return;
        }
        cur = next;
        left_gap = right_gap;
    }
    const double uniq = static_cast<double>(isolated) / jd;
    const double reg = static_cast<double>(regular) / gaps;
    const double score = uniq * reg;
    const double weighted = root_k * score;
    if (score < MIN_SCORE || !(weighted > s.best_weighted)) return;
    s.best_weighted = weighted;
    std::vector<std::size_t> positions(j_count);
    for (std::size_t j = 0; j < j_count; ++j) positions[j] = pos(j);
    s.best = PeriodAnchor{kmer_text(), std::move(positions), k, score, uniq, reg};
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

// Calls f with the packed word of every start position in ascending order (see the layout
// above). The 15 bytes from each start are rolled in one at a time; a mask of the bytes that
// are not A/C/G/T (the array's end counts as such) gives how many bases are valid in a row.
template <typename F>
void for_each_window(std::string_view seq, F&& f) {
    constexpr std::uint64_t CODE_MASK = (std::uint64_t{1} << (2 * FAST_MAX_K)) - 1;
    constexpr std::uint64_t BAD_MASK = (std::uint64_t{1} << FAST_MAX_K) - 1;
    const std::size_t n = seq.size();
    std::uint64_t code = 0;
    std::uint64_t bad = 0;  // bit x: byte e - x is not a base; bit 14 is the window's first byte
    for (std::size_t e = 0; e < n + FAST_MAX_K - 1; ++e) {
        const std::int8_t v = e < n ? BASE_CODE[static_cast<unsigned char>(seq[e])] : std::int8_t{-1};
        code = ((code << 2) | static_cast<std::uint64_t>(v < 0 ? 0 : v)) & CODE_MASK;
        bad = ((bad << 1) | (v < 0 ? 1 : 0)) & BAD_MASK;
        if (e + 1 < FAST_MAX_K) continue;
        const std::size_t start = e + 1 - FAST_MAX_K;
        const auto run = static_cast<std::uint64_t>(FAST_MAX_K - std::bit_width(bad));
        f((code << CODE_SHIFT) | (run << RUN_SHIFT) | static_cast<std::uint64_t>(start));
    }
}

// Stable counting sort of the windows with at least k0 valid bases by their first k0 bases;
// buckets too small to reach the occurrence bound are left out (their longer words are too).
// Returns the windows kept; `out` must hold the array's length in words.
std::size_t first_grouping(std::string_view seq, std::size_t k0, std::size_t min_occ, std::uint64_t* out) {
    const std::size_t buckets = std::size_t{1} << (2 * k0);
    std::vector<std::size_t> start(buckets + 1, 0);
    for_each_window(seq, [&](std::uint64_t w) {
        if (run_of(w) >= k0) ++start[prefix_of(w, k0) + 1];
    });
    std::vector<bool> keep(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        keep[b] = start[b + 1] >= min_occ;
        if (!keep[b]) start[b + 1] = 0;  // a dropped bucket takes no room
    }
    for (std::size_t b = 0; b < buckets; ++b) start[b + 1] += start[b];
    const std::size_t kept = start[buckets];
    for_each_window(seq, [&](std::uint64_t w) {
        if (run_of(w) < k0) return;
        const std::size_t b = prefix_of(w, k0);
        if (keep[b]) out[start[b]++] = w;
    });
    return kept;
}

// Fast path: upper-case A/C/G/T words of at most 15 bases in arrays below 2^30 bytes. Level k
// holds the windows grouped by their first k bases (groups in byte order, positions ascending
// within a group); level k+1 splits every group by its next base. A group with fewer
// occurrences than the lower bound is dropped, since no longer word can have more.
void search_packed(std::string_view seq, std::size_t k_start, std::size_t k_end, Search& s) {
    // One word per kept window, twice (this level and the next), left uninitialised: every
    // word read was written first. Only the windows of frequent enough first words are kept.
    const std::size_t k0 = std::min(k_start, FIRST_SORT_K);
    auto buffer_a = std::make_unique_for_overwrite<std::uint64_t[]>(seq.size());
    std::size_t size = first_grouping(seq, k0, s.min_occ, buffer_a.get());
    auto buffer_b = std::make_unique_for_overwrite<std::uint64_t[]>(size);
    std::uint64_t* cur = buffer_a.get();
    std::uint64_t* next = buffer_b.get();

    for (std::size_t k = k0; k <= k_end && size > 0; ++k) {
        const bool scoring = k >= k_start;
        const bool deeper = k < k_end;
        const unsigned shift = static_cast<unsigned>(64 - 2 * k);
        const unsigned digit_shift = shift - 2;  // next base, used only when deeper
        std::size_t out = 0;
        for (std::size_t g = 0; g < size;) {
            const std::uint64_t prefix = cur[g] >> shift;
            std::size_t e = g + 1;
            while (e < size && (cur[e] >> shift) == prefix) ++e;
            std::size_t count[4] = {0, 0, 0, 0};
            if (deeper) {
                // Separate counters keep this loop free of memory round trips (and vectorisable).
                std::size_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
                for (std::size_t i = g; i < e; ++i) {
                    const std::uint64_t w = cur[i];
                    const std::uint64_t d = (w >> digit_shift) & 3;
                    const std::size_t valid = run_of(w) > k ? 1 : 0;
                    c0 += valid & (d == 0);
                    c1 += valid & (d == 1);
                    c2 += valid & (d == 2);
                    c3 += valid & (d == 3);
                }
                count[0] = c0;
                count[1] = c1;
                count[2] = c2;
                count[3] = c3;
            }
            const std::size_t occurrences = e - g;
            if (scoring && in_bounds(occurrences, s)) {
                const std::uint64_t* items = cur + g;
                consider(
                    occurrences, [items](std::size_t j) { return static_cast<std::size_t>(items[j] & POS_MASK); }, k,
                    s, [&] { return decode_kmer(prefix, k); });
            }
            if (deeper && occurrences >= s.min_occ) {
                // Stable split by the next base: positions stay ascending in each part.
                std::size_t at[4];
                bool keep[4];
                for (std::size_t b = 0; b < 4; ++b) {
                    keep[b] = count[b] >= s.min_occ;
                    at[b] = out;
                    if (keep[b]) out += count[b];
                }
                for (std::size_t i = g; i < e; ++i) {
                    const std::uint64_t w = cur[i];
                    const std::size_t b = (w >> digit_shift) & 3;
                    if (run_of(w) > k && keep[b]) next[at[b]++] = w;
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
                const std::size_t* group = windows.data() + g;
                consider(e - g, [group](std::size_t j) { return group[j]; }, k, s, [&] {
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
