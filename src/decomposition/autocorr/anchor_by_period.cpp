#include "decomposition/autocorr/anchor_by_period.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "decomposition/shared/scratch.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr double MIN_SCORE = 0.2;

// Anchor bytes ranked in byte order; a word's ranks read as digits order words like their bytes.
constexpr std::size_t SYMBOLS = 8;
constexpr std::uint8_t NOT_ANCHOR = SYMBOLS;
constexpr std::array<std::uint8_t, 256> RANK = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(NOT_ANCHOR);
    const std::string_view order = "ACGTacgt";  // ascending byte values
    for (std::size_t i = 0; i < order.size(); ++i) t[static_cast<unsigned char>(order[i])] = static_cast<std::uint8_t>(i);
    return t;
}();
// Widest first grouping done by one counting sort (8^5 buckets); longer words are reached by
// splitting every group by its next byte.
constexpr std::size_t FIRST_SORT_K = 5;

// Everything the search keeps while it walks the word lengths.
struct Search {
    std::size_t period = 0;
    std::size_t min_occ = 0;  // trunc(0.5 * N/P)
    std::size_t max_occ = 0;  // trunc(1.5 * N/P)
    // Fewest windows a group needs to be split further: below the occurrence bound no longer
    // word can qualify, and a word that occurs once is never an anchor (it has no gap), so
    // neither are its extensions. On small arrays most groups are single windows after a few
    // levels; dropping them keeps the later levels nearly empty.
    std::size_t min_group = 0;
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
// pos(1) < ... < pos(J-1), and keeps it when it beats the best weighted score so far, or equals
// it and `wins_tie` (the candidate comes first by length, then by bytes; a search that visits
// candidates in that order never passes it). `kmer_text` is called only for an accepted
// candidate. The scan gives up as soon as even perfect remaining occurrences could not lift the
// candidate past the best: the bound is computed with the same operations as the final score,
// so the choice is unchanged.
template <typename Position, typename KmerText>
bool consider(std::size_t j_count, Position&& pos, std::size_t k, bool wins_tie, Search& s, KmerText&& kmer_text) {
    const double root_k = std::sqrt(static_cast<double>(k));
    const auto beats_best = [&](double weighted) {
        return weighted > s.best_weighted || (wins_tie && weighted == s.best_weighted);
    };
    if (j_count < 2) return false;  // uniq 1, reg 0: score 0 is never accepted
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
            if (most < MIN_SCORE || !beats_best(root_k * most)) return false;
        }
        cur = next;
        left_gap = right_gap;
    }
    const double uniq = static_cast<double>(isolated) / jd;
    const double reg = static_cast<double>(regular) / gaps;
    const double score = uniq * reg;
    const double weighted = root_k * score;
    if (score < MIN_SCORE || !beats_best(weighted)) return false;
    s.best_weighted = weighted;
    std::vector<std::size_t> positions(j_count);
    for (std::size_t j = 0; j < j_count; ++j) positions[j] = pos(j);
    s.best = PeriodAnchor{kmer_text(), std::move(positions), k, score, uniq, reg};
    return true;
}

std::string upper_word(std::string_view seq, std::size_t pos, std::size_t k) {
    std::string kmer(seq.substr(pos, k));
    for (char& c : kmer) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return kmer;
}

bool in_bounds(std::size_t occurrences, const Search& s) {
    return occurrences >= s.min_occ && occurrences <= s.max_occ;
}

// One window while the search runs: its start, and the ranks of the next bytes after the
// word of the current level, four bits each, the next one highest (NOT_ANCHOR past the end).
// Carrying the next bytes keeps the splitting passes from reading the array at scattered
// places; they are reloaded from the array once every AHEAD levels.
template <typename Pos>
struct Window {
    std::uint32_t ahead;
    Pos pos;
};
constexpr std::size_t AHEAD = 8;

// The two window buffers of a search (this level and the next); each worker keeps its own
// between arrays (scratch.hpp).
struct CurrentLevel {};
struct NextLevel {};

// A run of equal words: their windows, start positions ascending, are buffer[start, start + size).
struct Group {
    std::size_t start = 0;
    std::size_t size = 0;
};

// Ranks of the AHEAD bytes from `at`, packed as in Window::ahead.
inline std::uint32_t ranks_from(const unsigned char* bytes, std::size_t n, std::size_t at) {
    std::uint32_t ahead = 0;
    for (std::size_t i = 0; i < AHEAD; ++i) {
        ahead = (ahead << 4) | (at + i < n ? RANK[bytes[at + i]] : NOT_ANCHOR);
    }
    return ahead;
}

// Stable counting sort of the windows whose first k0 bytes are all anchor bytes, by those
// bytes. Buckets below the occurrence bound are left out: no longer word can be more frequent
// than its prefix. Groups come out in byte order, positions ascending within each.
template <typename Pos>
std::vector<Group> first_grouping(std::string_view seq, std::size_t k0, std::size_t min_occ, Window<Pos>* out) {
    std::size_t buckets = 1;
    for (std::size_t i = 0; i < k0; ++i) buckets *= SYMBOLS;
    const std::size_t n = seq.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(seq.data());
    // Calls f(start, bucket) for every valid window, rolling the bucket one byte at a time.
    const auto for_each_window = [&](auto&& f) {
        std::size_t code = 0;
        std::size_t run = 0;  // anchor bytes in a row ending at e
        for (std::size_t e = 0; e < n; ++e) {
            const std::uint8_t r = RANK[bytes[e]];
            run = r == NOT_ANCHOR ? 0 : run + 1;
            code = ((code * SYMBOLS) | (r == NOT_ANCHOR ? 0 : r)) & (buckets - 1);  // buckets: a power of 8
            if (run >= k0) f(e + 1 - k0, code);
        }
    };
    std::vector<std::size_t> start(buckets + 1, 0);  // counts, then each bucket's next free slot
    for_each_window([&](std::size_t, std::size_t b) { ++start[b + 1]; });
    std::vector<Group> groups;
    std::vector<bool> keep(buckets);
    for (std::size_t b = 0; b < buckets; ++b) {
        keep[b] = start[b + 1] >= min_occ && start[b + 1] > 0;
        if (!keep[b]) start[b + 1] = 0;  // a dropped bucket takes no room
    }
    for (std::size_t b = 0; b < buckets; ++b) {
        if (keep[b]) groups.push_back({start[b], start[b + 1]});
        start[b + 1] += start[b];
    }
    for_each_window([&](std::size_t pos, std::size_t b) {
        if (keep[b]) out[start[b]++] = {ranks_from(bytes, n, pos + k0), static_cast<Pos>(pos)};
    });
    return groups;
}

// Words of length k_start..k_end, level by level: level k holds the groups of equal k-byte
// words (in byte order, positions ascending within a group); level k+1 splits every group by
// the byte after the word, keeping the order. Groups below the occurrence bound are dropped.
template <typename Pos>
void search_by_levels(std::string_view seq, std::size_t k_start, std::size_t k_end, Search& s) {
    // The first grouping needs no more buckets than windows: a shorter first word only adds a
    // splitting pass, the groups are the same.
    std::size_t k0 = std::min(k_start, FIRST_SORT_K);
    while (k0 > 1 && (std::size_t{1} << (3 * k0)) > seq.size()) --k0;
    // The kept windows, twice (this level and the next), left uninitialised: every entry read
    // was written first.
    ScratchLease<Window<Pos>, CurrentLevel> buffer_a(seq.size());
    std::vector<Group> groups = first_grouping(seq, k0, s.min_group, buffer_a.get().data());
    const std::size_t kept = groups.empty() ? 0 : groups.back().start + groups.back().size;
    ScratchLease<Window<Pos>, NextLevel> buffer_b(kept);
    Window<Pos>* cur = buffer_a.get().data();
    Window<Pos>* next = buffer_b.get().data();
    std::vector<Group> next_groups;
    const auto* bytes = reinterpret_cast<const unsigned char*>(seq.data());
    const std::size_t n = seq.size();
    std::size_t ahead_left = AHEAD;

    for (std::size_t k = k0; k <= k_end && !groups.empty(); ++k) {
        const bool reload = ahead_left == 0;
        next_groups.clear();
        std::size_t out = 0;
        for (const Group& g : groups) {
            Window<Pos>* w = cur + g.start;
            const auto consider_group = [&] {
                if (k < k_start || !in_bounds(g.size, s)) return;
                consider(
                    g.size, [w](std::size_t j) { return static_cast<std::size_t>(w[j].pos); }, k, false, s,
                    [&] { return upper_word(seq, w[0].pos, k); });
            };
            if (k == k_end) {
                consider_group();
                continue;
            }
            // In a tandem repeat most words are followed by the same byte in every copy: then
            // the group goes on whole (or ends whole), which one look at each window tells
            // before anything is counted.
            if (reload) {
                for (std::size_t i = 0; i < g.size; ++i) {
                    w[i].ahead = ranks_from(bytes, n, static_cast<std::size_t>(w[i].pos) + k);
                }
            }
            const std::uint32_t first_rank = w[0].ahead >> 28;
            std::size_t same = 1;
            while (same < g.size && (w[same].ahead >> 28) == first_rank) ++same;
            const bool whole = same == g.size;
            const bool goes_on_whole = whole && first_rank < SYMBOLS;
            // A group that goes on whole is scored at the next length with the same positions,
            // hence the same score and a larger weight: it cannot be chosen at this length, and
            // leaving it out here does not change which candidate wins.
            if (!goes_on_whole) consider_group();
            if (whole) {
                if (goes_on_whole) {
                    next_groups.push_back({out, g.size});
                    for (std::size_t i = 0; i < g.size; ++i) next[out + i] = {w[i].ahead << 4, w[i].pos};
                    out += g.size;
                }
                continue;
            }
            // Four sets of counters take turns so that equal bytes in a row do not wait on
            // each other's increments.
            std::uint32_t counts[4][SYMBOLS + 1] = {};
            counts[0][first_rank] = static_cast<std::uint32_t>(same);
            for (std::size_t i = same; i < g.size; ++i) ++counts[i & 3][w[i].ahead >> 28];
            std::size_t at[SYMBOLS + 1];
            for (std::size_t r = 0; r <= SYMBOLS; ++r) {
                const std::size_t c = counts[0][r] + counts[1][r] + counts[2][r] + counts[3][r];
                const bool keep = r < SYMBOLS && c >= s.min_group;
                at[r] = keep ? out : SIZE_MAX;
                if (keep) {
                    next_groups.push_back({out, c});
                    out += c;
                }
            }
            for (std::size_t i = 0; i < g.size; ++i) {
                const std::size_t r = w[i].ahead >> 28;
                if (at[r] != SIZE_MAX) next[at[r]++] = {w[i].ahead << 4, w[i].pos};
            }
        }
        ahead_left = (reload ? AHEAD : ahead_left) - 1;
        std::swap(cur, next);
        std::swap(groups, next_groups);
    }
}

// Arrays up to BRANCHES_MAX_LENGTH: the words are walked as a tree, one group of windows at a
// time. A group that goes on whole for some bytes is the same candidate one byte longer each
// time (same positions, same score, more weight), so it is measured once at the length where
// its windows part or end, and split only there. Most windows of a small tandem array stay
// together for many bytes, so this touches each a few times rather than once per length. Groups
// are met deepest-path first rather than by length and bytes, so ties are settled explicitly.
//
// Each position's first KEY_SYMBOLS ranks are packed in one key, four bits each, the first
// highest (ranks order like bytes, so keys order like words); `valid` counts its leading anchor
// bytes, at most k_end.
constexpr std::size_t KEY_SYMBOLS = 16;
// Longest array searched this way: above it the per-position keys no longer stay in cache,
// and the passes by length, which carry the next bytes with each window, are faster.
constexpr std::size_t BRANCHES_MAX_LENGTH = std::size_t{1} << 16;

struct PositionKeys {};
struct PositionValid {};
struct GroupWindows {};
struct SplitWindows {};

void search_by_branches(std::string_view seq, std::size_t k_start, std::size_t k_end, Search& s) {
    const std::size_t n = seq.size();
    const auto* bytes = reinterpret_cast<const unsigned char*>(seq.data());
    ScratchLease<std::uint64_t, PositionKeys> key_lease(n);
    ScratchLease<std::uint8_t, PositionValid> valid_lease(n);
    ScratchLease<std::uint32_t, GroupWindows> windows_lease(n);
    std::uint64_t* key_at = key_lease.get().data();
    std::uint8_t* valid_at = valid_lease.get().data();
    std::uint32_t* windows = windows_lease.get().data();

    // Keys are rolled from the end; past the end every rank is NOT_ANCHOR. A window with
    // fewer than k_start anchor bytes is in no group that is measured.
    constexpr unsigned TOP = 4 * (KEY_SYMBOLS - 1);
    std::uint64_t key = 0x8888888888888888ULL;
    static_assert(NOT_ANCHOR == 8);
    std::size_t valid = 0;
    std::size_t count = n;
    for (std::size_t i = n; i-- > 0;) {
        const std::uint8_t r = RANK[bytes[i]];
        key = (key >> 4) | (std::uint64_t{r} << TOP);
        valid = r == NOT_ANCHOR ? 0 : std::min(valid + 1, k_end);
        key_at[i] = key;
        valid_at[i] = static_cast<std::uint8_t>(valid);
        if (valid >= k_start) windows[--count] = static_cast<std::uint32_t>(i);
    }
    const std::size_t first = count;
    count = n - first;
    if (count < s.min_group) return;
    ScratchLease<std::uint32_t, SplitWindows> split_lease(count);
    std::uint32_t* split = split_lease.get().data();

    std::uint64_t best_word = 0;  // ranks of the best candidate's word, as `word` below
    struct Pending {
        std::size_t lo;
        std::size_t size;
        std::size_t k;  // bytes every window of the group shares
    };
    // Each group pushes at most SYMBOLS others, each at least one byte deeper.
    std::array<Pending, SYMBOLS * (KEY_SYMBOLS + 1)> pending;
    std::size_t top = 0;
    pending[top++] = {first, count, 0};
    while (top > 0) {
        const Pending g = pending[--top];
        const std::uint32_t* w = windows + g.lo;
        // The length at which the group parts or a window ends.
        const std::uint64_t first_key = key_at[w[0]];
        std::uint64_t differ = 0;
        std::size_t shortest = k_end;
        for (std::size_t i = 0; i < g.size; ++i) {
            differ |= key_at[w[i]] ^ first_key;
            shortest = std::min<std::size_t>(shortest, valid_at[w[i]]);
        }
        const std::size_t common = differ == 0 ? KEY_SYMBOLS : static_cast<std::size_t>(std::countl_zero(differ)) / 4;
        const std::size_t k = std::min(common, shortest);
        if (k >= k_start && in_bounds(g.size, s)) {
            const std::uint64_t word = first_key >> (64 - 4 * k);
            const bool wins_tie = !s.best || k < s.best->k || (k == s.best->k && word < best_word);
            const bool taken = consider(
                g.size, [w](std::size_t j) { return static_cast<std::size_t>(w[j]); }, k, wins_tie, s,
                [&] { return upper_word(seq, w[0], k); });
            if (taken) {
                best_word = word;
                // Nothing weighs more than a perfect word of the longest length, and the
                // groups still to come hold only words after it in byte order.
                if (s.best->score == 1.0 && k == k_end) return;
            }
        }
        if (k == k_end) continue;
        // Split by the byte after the shared word, keeping positions ascending in each part;
        // windows that end here and parts too small to be candidates are dropped.
        const unsigned shift = static_cast<unsigned>(TOP - 4 * k);
        std::uint32_t counts[4][16] = {};
        for (std::size_t i = 0; i < g.size; ++i) {
            split[i] = w[i];
            ++counts[i & 3][(key_at[w[i]] >> shift) & 15];
        }
        std::size_t at[SYMBOLS + 1];
        std::size_t out = g.lo;
        // Pushed last to first, so that the smallest bytes are taken first.
        const std::size_t top_before = top;
        for (std::size_t r = 0; r <= SYMBOLS; ++r) {
            const std::size_t c = counts[0][r] + counts[1][r] + counts[2][r] + counts[3][r];
            const bool keep = r < SYMBOLS && c >= s.min_group;
            at[r] = keep ? out : SIZE_MAX;
            if (keep) {
                pending[top++] = {out, c, k + 1};
                out += c;
            }
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(top_before), pending.begin() + static_cast<std::ptrdiff_t>(top));
        for (std::size_t i = 0; i < g.size; ++i) {
            const std::size_t r = (key_at[split[i]] >> shift) & 15;
            if (at[r] != SIZE_MAX) windows[at[r]++] = split[i];
        }
    }
}

}  // namespace

std::optional<PeriodAnchor> find_anchor_by_period(std::string_view sequence, std::size_t period,
                                                  std::size_t k_min, std::size_t k_max, AnchorWalk walk) {
    const std::size_t n = sequence.size();
    if (period == 0 || n < 2 * period) return std::nullopt;
    const std::size_t copies = n / period;
    if (copies < 2) return std::nullopt;

    Search s;
    s.period = period;
    s.min_occ = static_cast<std::size_t>(0.5 * static_cast<double>(copies));
    s.max_occ = static_cast<std::size_t>(1.5 * static_cast<double>(copies));
    s.min_group = std::max<std::size_t>(s.min_occ, 2);
    s.half = period / 2;
    s.tol = static_cast<std::size_t>(0.3 * static_cast<double>(period));
    const std::size_t k_end = std::min(k_max, period - 1);
    // Words of no bytes are not words; the first length tried is at least 1.
    const std::size_t k_start = std::max<std::size_t>(std::min(k_min, k_end), 1);
    if (k_start > k_end || k_start > n) return std::nullopt;

    const bool branches_fit = k_end <= KEY_SYMBOLS && n <= std::numeric_limits<std::uint32_t>::max();
    if (walk == AnchorWalk::fastest) walk = branches_fit && n <= BRANCHES_MAX_LENGTH ? AnchorWalk::by_branch : AnchorWalk::by_length;
    if (walk == AnchorWalk::by_branch && branches_fit) {
        search_by_branches(sequence, k_start, k_end, s);
    } else if (n <= std::numeric_limits<std::uint32_t>::max()) {
        search_by_levels<std::uint32_t>(sequence, k_start, k_end, s);
    } else {
        search_by_levels<std::size_t>(sequence, k_start, k_end, s);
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
