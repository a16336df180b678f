#include "decomposition/edit_distance.hpp"

#include <edlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

std::size_t MAX_ED_LEN = 10000;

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

// Many pairs at once: the same column step on LANES pairs side by side.

constexpr std::size_t LANES = 8;
// One 64-row block of each of LANES pairs. A GCC/Clang vector type: the compiler maps it onto
// whatever vector unit the build targets (AVX-512, AVX2, SSE2 or plain registers).
using Lanes = std::uint64_t __attribute__((vector_size(LANES * sizeof(std::uint64_t))));

// Up to this many distinct bytes in the patterns of a group, the match masks of a column are
// assembled by selection (no memory gathers); beyond it they are gathered lane by lane.
constexpr std::size_t MAX_SELECT_LETTERS = 8;

struct BatchScratch {
    std::vector<Lanes> peq;     // [letter - 1][block]: each lane's match mask of that letter
    std::vector<Lanes> text;    // [column]: each lane's letter there (0: none, or past its end)
    std::vector<Lanes> planes;  // [bit][block]: masks of the rows whose letter code has that bit
    std::vector<Lanes> P;       // [block]: +1 vertical deltas
    std::vector<Lanes> M;       // [block]: -1 vertical deltas
};

// One column step of Myers' bit-vector edit distance (Hyyro's formulation) for a 64-row block
// of every lane. P and M hold the block's vertical deltas (+1 and -1 bits) of the previous
// column, `match` the rows equal to the text byte of this column; hp/hm (0 or 1) say that the
// horizontal delta entering at the block's top row is +1/-1, and on return that of the delta
// leaving it. LAST: the block holds each pattern's last row, at bit `shift` of its lane;
// other blocks pass on their top bit.
template <bool LAST>
inline void lanes_step(Lanes& P, Lanes& M, const Lanes& match, Lanes& hp, Lanes& hm, const Lanes& shift) {
    const Lanes xv = match | M;
    const Lanes eq = match | hm;
    const Lanes xh = (((eq & P) + P) ^ P) | eq;
    Lanes ph = M | ~(xh | P);
    Lanes mh = P & xh;
    Lanes out_p;
    Lanes out_m;
    if constexpr (LAST) {
        out_p = (ph >> shift) & 1;
        out_m = (mh >> shift) & 1;
    } else {
        out_p = ph >> 63;
        out_m = mh >> 63;
    }
    ph = (ph << 1) | hp;
    mh = (mh << 1) | hm;
    P = mh | ~(xv | ph);
    M = ph & xv;
    hp = out_p;
    hm = out_m;
}

// Distances of LANES pairs whose patterns (the shorter texts, 1..64*B bytes) all span B blocks.
template <std::size_t FIXED_B>
void lanes_group(const std::array<std::string_view, LANES>& pattern, const std::array<std::string_view, LANES>& text,
                 std::size_t blocks, BatchScratch& s, std::array<std::uint64_t, LANES>& out) {
    const std::size_t B = FIXED_B != 0 ? FIXED_B : blocks;
    std::size_t max_n = 0;
    for (std::string_view t : text) max_n = std::max(max_n, t.size());
    // One alphabet for the group: the distinct bytes of the patterns, numbered from 1.
    std::array<std::uint16_t, 256> idx{};
    std::size_t letters = 0;
    for (std::string_view p : pattern) {
        for (char ch : p) {
            auto& slot = idx[static_cast<unsigned char>(ch)];
            if (slot == 0) slot = static_cast<std::uint16_t>(++letters);
        }
    }
    s.peq.assign(letters * B, Lanes{});
    for (std::size_t l = 0; l < LANES; ++l) {
        for (std::size_t i = 0; i < pattern[l].size(); ++i) {
            s.peq[(idx[static_cast<unsigned char>(pattern[l][i])] - 1u) * B + i / 64][l] |= 1ULL << (i % 64);
        }
    }
    s.text.assign(max_n, Lanes{});
    for (std::size_t l = 0; l < LANES; ++l) {
        for (std::size_t j = 0; j < text[l].size(); ++j) s.text[j][l] = idx[static_cast<unsigned char>(text[l][j])];
    }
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
    // Up to four letters: two bit planes of the letter codes, one match mask in two logic ops.
    const bool planes = letters <= 4;
    if (planes) {
        s.planes.assign(2 * B, Lanes{});
        for (std::size_t c = 0; c < letters; ++c) {
            for (std::size_t u = 0; u < B; ++u) {
                if (c & 1) s.planes[u] |= peq[c * B + u];
                if (c & 2) s.planes[B + u] |= peq[c * B + u];
            }
        }
    }
    const Lanes* plane = s.planes.data();
    const bool select = letters <= MAX_SELECT_LETTERS;
    Lanes result = score;  // an empty text keeps the pattern length
    // All blocks of one column, with eq(u) the lanes' match masks of block u.
    // (Vectors go by reference: passing them by value would depend on the vector ABI.)
    const auto column = [&](auto&& match_of) {
        Lanes hp{};
        hp += 1;
        Lanes hm{};
        Lanes eq{};
        for (std::size_t u = 0; u + 1 < B; ++u) {
            match_of(u, eq);
            lanes_step<false>(P[u], M[u], eq, hp, hm, last_shift);
        }
        match_of(B - 1, eq);
        lanes_step<true>(P[B - 1], M[B - 1], eq, hp, hm, last_shift);
        score += hp - hm;
    };
    for (std::size_t j = 0; j < max_n; ++j) {
        const Lanes t = s.text[j];
        if (planes) {
            const auto valid = reinterpret_cast<Lanes>(t != 0);
            const Lanes code = t - 1;
            const auto bit0 = reinterpret_cast<Lanes>((code & 1) != 0);
            const auto bit1 = reinterpret_cast<Lanes>((code & 2) != 0);
            column([&](std::size_t u, Lanes& eq) { eq = ~(plane[u] ^ bit0) & ~(plane[B + u] ^ bit1) & valid; });
        } else if (select) {
            std::array<Lanes, MAX_SELECT_LETTERS> sel;
            for (std::size_t c = 0; c < letters; ++c) sel[c] = reinterpret_cast<Lanes>(t == c + 1);
            column([&](std::size_t u, Lanes& eq) {
                eq = Lanes{};
                for (std::size_t c = 0; c < letters; ++c) eq |= peq[c * B + u] & sel[c];
            });
        } else {
            column([&](std::size_t u, Lanes& eq) {
                for (std::size_t l = 0; l < LANES; ++l) eq[l] = t[l] == 0 ? 0 : peq[(t[l] - 1) * B + u][l];
            });
        }
        Lanes columns_done{};
        columns_done += j + 1;
        const auto done = reinterpret_cast<Lanes>(columns_done == n_vec);
        result = (score & done) | (result & ~done);
    }
    for (std::size_t l = 0; l < LANES; ++l) out[l] = result[l];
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

std::uint64_t levenshtein_bounded(std::string_view a, std::string_view b, std::uint64_t bound) {
    // The distance never exceeds the longer length, so a larger bound is no bound at all.
    if (bound >= std::max(a.size(), b.size()) || bound >= static_cast<std::uint64_t>(INT_MAX)) {
        return levenshtein(a, b);
    }
    const std::size_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (diff > bound) return bound + 1;
    return run_edlib(a, b, static_cast<int>(bound));
}

std::uint64_t edit_distance(std::string_view a, std::string_view b) {
    if (a.size() > MAX_ED_LEN || b.size() > MAX_ED_LEN) return ED_NOT_COMPUTED;
    return levenshtein(a, b);
}

}  // namespace quorvane
