#include "decomposition/shared/edit_distance.hpp"

#include <edlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

std::size_t MAX_ED_LEN = DEFAULT_MAX_ED_LEN;

namespace {

// edlib takes int lengths and an int bound (-1 = unbounded); returns -1 when the bound is exceeded.
std::uint64_t run_edlib(std::string_view a, std::string_view b, int bound) {
    if (a.empty()) return b.size();
    if (b.empty()) return a.size();
    EdlibAlignResult r = edlibAlign(a.data(), static_cast<int>(a.size()), b.data(),
                                    static_cast<int>(b.size()),
                                    edlibNewAlignConfig(bound, EDLIB_MODE_NW, EDLIB_TASK_DISTANCE, nullptr, 0));
    const int d = r.editDistance;
    edlibFreeAlignResult(r);
    return d < 0 ? static_cast<std::uint64_t>(bound) + 1 : static_cast<std::uint64_t>(d);
}

// Myers' bit-vector edit distance (Hyyro's formulation): the pattern (the shorter text) runs
// down the rows in 64-row blocks, the text along the columns; each block keeps, per column, the
// vertical deltas of its rows as two masks (+1 bits and -1 bits). The top row of a global
// alignment is D[0][j] = j, so +1 enters the first block's top in every column; each block
// hands the horizontal delta of its bottom row to the next. Rows below the pattern's last row
// (padding of the last block) never influence the rows above them, so the distance is read at
// the pattern's last row: the pattern length plus the horizontal deltas there, column by column.

// One column step for one 64-row block; every kernel below runs on it. Word is std::uint64_t
// for one alignment, or a vector of them for several alignments side by side (one per lane).
// pv/mv: the block's vertical deltas of the previous column, updated to this column. match:
// the rows whose pattern byte equals this column's text byte. hp/hm (0 or 1): the horizontal
// delta entering at the block's top row is +1/-1; on return, that of the delta leaving its
// bottom row. row_p/row_m: the horizontal deltas (+1/-1 bits) of every row of the block in this
// column, from which a kernel reads the delta at the pattern's last row.
// (Vectors go by reference: passing them by value would depend on the vector ABI.)
template <class Word>
inline void myers_column(Word& pv, Word& mv, const Word& match, Word& hp, Word& hm, Word& row_p, Word& row_m) {
    const Word xv = match | mv;
    const Word eq = match | hm;
    const Word xh = (((eq & pv) + pv) ^ pv) | eq;
    row_p = mv | ~(xh | pv);
    row_m = pv & xh;
    const Word ph = (row_p << 1) | hp;
    const Word mh = (row_m << 1) | hm;
    hp = row_p >> 63;
    hm = row_m >> 63;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
}

// Several alignments side by side: eight 64-bit words in one GCC/Clang vector type, which the
// compiler maps onto whatever vector unit the build targets (AVX-512, AVX2, SSE2 or plain registers).
constexpr std::size_t LANES = 8;
using Lanes = std::uint64_t __attribute__((vector_size(LANES * sizeof(std::uint64_t))));
using LaneCounts = std::int64_t __attribute__((vector_size(LANES * sizeof(std::int64_t))));
static_assert(TEMPLATE_BATCH == LANES, "the template kernel fills one lane per window");

// ---- Many pairs (levenshtein_many) ----

// Up to this many distinct bytes in the patterns of a group, the match masks of a column are
// assembled by selection (no memory gathers); beyond it they are gathered lane by lane.
constexpr std::size_t MAX_SELECT_LETTERS = 8;

struct BatchScratch {
    std::vector<Lanes> peq;     // [letter - 1][block]: each lane's match mask of that letter (over four letters)
    std::vector<Lanes> text;    // [column]: each lane's letter there (0: none, or past its end)
    std::vector<Lanes> planes;  // [bit][block]: masks of the rows whose letter code has that bit (up to four)
    std::vector<Lanes> P;       // [block]: +1 vertical deltas
    std::vector<Lanes> M;       // [block]: -1 vertical deltas
};

// Up to four letters: two bit planes of the letter codes, so that a column's match mask takes
// two logic operations. Built straight from the patterns, each block's two words in registers.
void fill_planes(const std::array<std::string_view, LANES>& pattern, const std::array<std::uint16_t, 256>& idx,
                 std::size_t B, BatchScratch& s) {
    s.planes.assign(2 * B, Lanes{});
    for (std::size_t l = 0; l < LANES; ++l) {
        const std::string_view p = pattern[l];
        for (std::size_t u = 0; u * 64 < p.size(); ++u) {
            std::uint64_t low = 0;
            std::uint64_t high = 0;
            const std::size_t end = std::min(p.size(), u * 64 + 64);
            for (std::size_t i = u * 64; i < end; ++i) {
                const std::uint64_t code = idx[static_cast<unsigned char>(p[i])] - 1u;
                low |= (code & 1) << (i % 64);
                high |= ((code >> 1) & 1) << (i % 64);
            }
            s.planes[u][l] = low;
            s.planes[B + u][l] = high;
        }
    }
}

// Numbers the distinct bytes of the group's patterns from 1 (one alphabet for the whole group)
// and fills the lanes' text letter codes (max_n columns) and their match masks: two bit planes
// for up to four letters, otherwise B blocks per letter. Returns the number of letters.
std::size_t load_group(const std::array<std::string_view, LANES>& pattern,
                       const std::array<std::string_view, LANES>& text, std::size_t B, std::size_t max_n,
                       BatchScratch& s) {
    std::array<std::uint16_t, 256> idx{};
    std::size_t letters = 0;
    for (std::string_view p : pattern) {
        for (char ch : p) {
            auto& slot = idx[static_cast<unsigned char>(ch)];
            if (slot == 0) slot = static_cast<std::uint16_t>(++letters);
        }
    }
    if (letters <= 4) {
        fill_planes(pattern, idx, B, s);
    } else {
        s.peq.assign(letters * B, Lanes{});
        for (std::size_t l = 0; l < LANES; ++l) {
            for (std::size_t i = 0; i < pattern[l].size(); ++i) {
                s.peq[(idx[static_cast<unsigned char>(pattern[l][i])] - 1u) * B + i / 64][l] |= 1ULL << (i % 64);
            }
        }
    }
    s.text.assign(max_n, Lanes{});
    for (std::size_t l = 0; l < LANES; ++l) {
        for (std::size_t j = 0; j < text[l].size(); ++j) s.text[j][l] = idx[static_cast<unsigned char>(text[l][j])];
    }
    return letters;
}

// All B blocks of one column, with match_of(u, eq) setting eq to the lanes' match masks of
// block u; adds each lane's delta at its pattern's last row (bit last_shift of the last block).
template <class MatchOf>
inline void lanes_column(Lanes* P, Lanes* M, std::size_t B, const Lanes& last_shift, Lanes& score, MatchOf&& match_of) {
    Lanes hp{};
    hp += 1;
    Lanes hm{};
    Lanes eq{};
    Lanes row_p{};
    Lanes row_m{};
    for (std::size_t u = 0; u < B; ++u) {
        match_of(u, eq);
        myers_column(P[u], M[u], eq, hp, hm, row_p, row_m);
    }
    score += ((row_p >> last_shift) & 1) - ((row_m >> last_shift) & 1);
}

// Distances of LANES pairs whose patterns (the shorter texts, 1..64*B bytes) all span B blocks.
template <std::size_t FIXED_B>
void lanes_group(const std::array<std::string_view, LANES>& pattern, const std::array<std::string_view, LANES>& text,
                 std::size_t blocks, BatchScratch& s, std::array<std::uint64_t, LANES>& out) {
    const std::size_t B = FIXED_B != 0 ? FIXED_B : blocks;
    std::size_t max_n = 0;
    for (std::string_view t : text) max_n = std::max(max_n, t.size());
    const std::size_t letters = load_group(pattern, text, B, max_n, s);
    Lanes last_shift{};
    Lanes score{};
    Lanes n_vec{};
    for (std::size_t l = 0; l < LANES; ++l) {
        last_shift[l] = (pattern[l].size() - 1) % 64;
        score[l] = pattern[l].size();
        n_vec[l] = text[l].size();
    }
    s.P.assign(B, ~Lanes{});
    s.M.assign(B, Lanes{});
    Lanes* P = s.P.data();
    Lanes* M = s.M.data();
    const Lanes* peq = s.peq.data();
    const bool planes = letters <= 4;
    const Lanes* plane = s.planes.data();
    const bool select = letters <= MAX_SELECT_LETTERS;
    Lanes result = score;  // an empty text keeps the pattern length
    for (std::size_t j = 0; j < max_n; ++j) {
        const Lanes t = s.text[j];
        if (planes) {
            const auto valid = reinterpret_cast<Lanes>(t != 0);
            const Lanes code = t - 1;
            const auto bit0 = reinterpret_cast<Lanes>((code & 1) != 0);
            const auto bit1 = reinterpret_cast<Lanes>((code & 2) != 0);
            lanes_column(P, M, B, last_shift, score, [&](std::size_t u, Lanes& eq) {
                eq = ~(plane[u] ^ bit0) & ~(plane[B + u] ^ bit1) & valid;
            });
        } else if (select) {
            std::array<Lanes, MAX_SELECT_LETTERS> sel;
            for (std::size_t c = 0; c < letters; ++c) sel[c] = reinterpret_cast<Lanes>(t == c + 1);
            lanes_column(P, M, B, last_shift, score, [&](std::size_t u, Lanes& eq) {
                eq = Lanes{};
                for (std::size_t c = 0; c < letters; ++c) eq |= peq[c * B + u] & sel[c];
            });
        } else {
            lanes_column(P, M, B, last_shift, score, [&](std::size_t u, Lanes& eq) {
                for (std::size_t l = 0; l < LANES; ++l) eq[l] = t[l] == 0 ? 0 : peq[(t[l] - 1) * B + u][l];
            });
        }
        // A lane's distance is final after its text's last column.
        Lanes columns_done{};
        columns_done += j + 1;
        const auto done = reinterpret_cast<Lanes>(columns_done == n_vec);
        result = (score & done) | (result & ~done);
    }
    for (std::size_t l = 0; l < LANES; ++l) out[l] = result[l];
}

// ---- One template against many windows (template_distances) ----

// The template in B blocks, one window per lane; a lane's distance stops changing after its
// window's last byte.
template <std::size_t B>
void template_lanes(const TemplateProfile& p, const std::string_view* w, std::uint64_t* out) {
    Lanes pv[B];
    Lanes mv[B];
    for (std::size_t b = 0; b < B; ++b) {
        pv[b] = ~Lanes{};
        mv[b] = Lanes{};
    }
    const unsigned last_row_bit = static_cast<unsigned>((p.length - 1) % 64);
    LaneCounts score = LaneCounts{} + static_cast<std::int64_t>(p.length);
    LaneCounts lengths{};
    std::size_t longest = 0;
    for (std::size_t l = 0; l < LANES; ++l) {
        lengths[l] = static_cast<std::int64_t>(w[l].size());
        longest = std::max(longest, w[l].size());
    }
    const std::uint64_t* peq = p.peq.data();
    for (std::size_t j = 0; j < longest; ++j) {
        const LaneCounts live = (LaneCounts{} + static_cast<std::int64_t>(j)) < lengths;  // all ones: column j exists
        std::size_t row[LANES];
        for (std::size_t l = 0; l < LANES; ++l) {
            // A finished lane keeps reading its last byte; its distance no longer changes.
            const std::size_t at = std::min(j, w[l].size() - 1);
            row[l] = static_cast<unsigned char>(w[l][at]) * B;
        }
        Lanes hp = Lanes{} + 1;
        Lanes hm{};
        Lanes row_p{};
        Lanes row_m{};
        for (std::size_t b = 0; b < B; ++b) {
            Lanes eq;
            for (std::size_t l = 0; l < LANES; ++l) eq[l] = peq[row[l] + b];
            myers_column(pv[b], mv[b], eq, hp, hm, row_p, row_m);
        }
        const Lanes delta = ((row_p >> last_row_bit) & 1) - ((row_m >> last_row_bit) & 1);
        score += reinterpret_cast<const LaneCounts&>(delta) & live;
    }
    for (std::size_t l = 0; l < LANES; ++l) out[l] = static_cast<std::uint64_t>(score[l]);
}

}  // namespace

std::vector<std::uint64_t> levenshtein_many(const std::vector<std::pair<std::string_view, std::string_view>>& pairs) {
    std::vector<std::uint64_t> out(pairs.size(), 0);
    // Pairs that need the matrix, grouped by block count and then text length so that the lanes
    // of a group run for about as many columns.
    struct Job {
        std::string_view pattern;
        std::string_view text;
        std::size_t blocks;
        std::size_t at;
    };
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        std::string_view a = pairs[i].first;
        std::string_view b = pairs[i].second;
        if (a.size() > b.size()) std::swap(a, b);
        if (a.empty()) {
            out[i] = b.size();
        } else if (a != b) {
            jobs.push_back({a, b, (a.size() + 63) / 64, i});
        }
    }
    std::sort(jobs.begin(), jobs.end(), [](const Job& x, const Job& y) {
        return x.blocks != y.blocks ? x.blocks < y.blocks : x.text.size() < y.text.size();
    });
    thread_local BatchScratch s;
    for (std::size_t g = 0; g < jobs.size();) {
        std::size_t end = g + 1;
        while (end < jobs.size() && end - g < LANES && jobs[end].blocks == jobs[g].blocks) ++end;
        // A short group repeats its first pair in the spare lanes.
        std::array<std::string_view, LANES> pattern;
        std::array<std::string_view, LANES> text;
        for (std::size_t l = 0; l < LANES; ++l) {
            const Job& job = jobs[g + l < end ? g + l : g];
            pattern[l] = job.pattern;
            text[l] = job.text;
        }
        std::array<std::uint64_t, LANES> d{};
        switch (jobs[g].blocks) {
            case 1: lanes_group<1>(pattern, text, 1, s, d); break;
            case 2: lanes_group<2>(pattern, text, 2, s, d); break;
            case 3: lanes_group<3>(pattern, text, 3, s, d); break;
            case 4: lanes_group<4>(pattern, text, 4, s, d); break;
            default: lanes_group<0>(pattern, text, jobs[g].blocks, s, d); break;
        }
        for (std::size_t l = 0; g + l < end; ++l) out[jobs[g + l].at] = d[l];
        g = end;
    }
    return out;
}

std::uint64_t levenshtein(std::string_view a, std::string_view b) { return run_edlib(a, b, -1); }

std::uint64_t levenshtein_at_most(std::string_view a, std::string_view b, std::uint64_t cap) {
    // The distance never exceeds the longer length, so a larger cap is no cap at all.
    if (cap >= std::max(a.size(), b.size()) || cap >= static_cast<std::uint64_t>(INT_MAX)) {
        return levenshtein(a, b);
    }
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > cap) return cap + 1;
    return run_edlib(a, b, static_cast<int>(cap));
}

std::uint64_t distance_below(std::string_view a, std::string_view b, std::uint64_t limit) {
    if (a.size() > REFINE_ED_MAX_LEN || b.size() > REFINE_ED_MAX_LEN) return ED_NOT_COMPUTED;
    if (limit == 0) return 0;
    return levenshtein_at_most(a, b, limit - 1);
}

std::uint64_t edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > MAX_ED_LEN || b.size() > MAX_ED_LEN) return ED_NOT_COMPUTED;
    return levenshtein(a, b);
}

std::uint64_t bounded_edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > REFINE_ED_MAX_LEN || b.size() > REFINE_ED_MAX_LEN) return ED_NOT_COMPUTED;
    return levenshtein(a, b);
}

TemplateProfile prepare_template(std::string_view text) {
    TemplateProfile p;
    p.length = std::min<std::size_t>(text.size(), 256);
    p.blocks = (p.length + 63) / 64;
    p.peq.assign(256 * p.blocks, 0);
    for (std::size_t i = 0; i < p.length; ++i) {
        p.peq[static_cast<unsigned char>(text[i]) * p.blocks + i / 64] |= std::uint64_t{1} << (i % 64);
    }
    return p;
}

void template_distances(const TemplateProfile& p, const std::string_view* windows, std::size_t count,
                        std::uint64_t* out) {
    if (count == 0) return;
    if (p.length == 0) {
        for (std::size_t i = 0; i < count; ++i) out[i] = windows[i].size();
        return;
    }
    // Empty windows are measured apart (distance m); unused lanes repeat a measured window.
    std::string_view lanes[TEMPLATE_BATCH];
    std::size_t filler = count;
    for (std::size_t i = 0; i < count && i < TEMPLATE_BATCH; ++i) {
        if (!windows[i].empty()) filler = i;
    }
    if (filler == count) {
        for (std::size_t i = 0; i < count; ++i) out[i] = p.length;
        return;
    }
    for (std::size_t l = 0; l < TEMPLATE_BATCH; ++l) {
        lanes[l] = l < count && !windows[l].empty() ? windows[l] : windows[filler];
    }
    std::uint64_t lane_out[TEMPLATE_BATCH];
    switch (p.blocks) {
        case 1: template_lanes<1>(p, lanes, lane_out); break;
        case 2: template_lanes<2>(p, lanes, lane_out); break;
        case 3: template_lanes<3>(p, lanes, lane_out); break;
        default: template_lanes<4>(p, lanes, lane_out); break;
    }
    for (std::size_t i = 0; i < count && i < TEMPLATE_BATCH; ++i) {
        out[i] = windows[i].empty() ? p.length : lane_out[i];
    }
}

PatternBits make_pattern_bits(std::string_view pattern) {
    PatternBits bits;
    bits.length = pattern.size();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        bits.peq[static_cast<unsigned char>(pattern[i])] |= std::uint64_t{1} << i;
    }
    bits.high = std::uint64_t{1} << (pattern.size() - 1);
    return bits;
}

void prefix_distances(const PatternBits& bits, std::string_view text, std::uint64_t* dist) {
    std::uint64_t pv = ~std::uint64_t{0};
    std::uint64_t mv = 0;
    std::uint64_t score = bits.length;
    dist[0] = score;
    for (std::size_t j = 0; j < text.size(); ++j) {
        // One block: the top row's +1 enters every column, nothing leaves to a next block.
        std::uint64_t hp = 1;
        std::uint64_t hm = 0;
        std::uint64_t row_p = 0;
        std::uint64_t row_m = 0;
        myers_column(pv, mv, bits.peq[static_cast<unsigned char>(text[j])], hp, hm, row_p, row_m);
        if (row_p & bits.high) {
            ++score;
        } else if (row_m & bits.high) {
            --score;
        }
        dist[j + 1] = score;
    }
}

}  // namespace quorvane
