#include "decomposition/multiplet_split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "decomposition/anchor_by_period.hpp"
#include "decomposition/autocorrelation.hpp"
#include "decomposition/decompose.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr std::size_t TEMPLATE_CAP = 200;
constexpr std::size_t NO_POSITION = std::numeric_limits<std::size_t>::max();

// Myers' bit-vector recurrence for global alignment (unit-cost Levenshtein distance), the
// template in B blocks of 64 rows, one column per window byte, for TEMPLATE_BATCH windows side
// by side, one per vector lane. The top row D[0][j] = j feeds +1 into the first block; each
// block hands its bottom row's horizontal step to the next. Rows below the template's last row
// (padding of the last block) never influence the rows above them, so the distance is read at
// the template's last row. A lane's distance stops changing after its window's last byte.
using LaneWords = std::uint64_t __attribute__((vector_size(8 * TEMPLATE_BATCH)));
using LaneCounts = std::int64_t __attribute__((vector_size(8 * TEMPLATE_BATCH)));

template <std::size_t B>
void distances_in_lanes(const TemplateProfile& p, const std::string_view* w, std::uint64_t* out) {
    LaneWords pv[B];
    LaneWords mv[B];
    for (std::size_t b = 0; b < B; ++b) {
        pv[b] = ~LaneWords{};
        mv[b] = LaneWords{};
    }
    const unsigned last_row_bit = static_cast<unsigned>((p.length - 1) % 64);
    LaneCounts score = LaneCounts{} + static_cast<std::int64_t>(p.length);
    LaneCounts lengths{};
    std::size_t longest = 0;
    for (std::size_t l = 0; l < TEMPLATE_BATCH; ++l) {
        lengths[l] = static_cast<std::int64_t>(w[l].size());
        longest = std::max(longest, w[l].size());
    }
    const std::uint64_t* peq = p.peq.data();
    for (std::size_t j = 0; j < longest; ++j) {
        const LaneCounts live = (LaneCounts{} + static_cast<std::int64_t>(j)) < lengths;  // all ones: column j exists
        std::size_t row[TEMPLATE_BATCH];
        for (std::size_t l = 0; l < TEMPLATE_BATCH; ++l) {
            // A finished lane keeps reading its last byte; its distance no longer changes.
            const std::size_t at = std::min(j, w[l].size() - 1);
            row[l] = static_cast<unsigned char>(w[l][at]) * B;
        }
        LaneWords hin_pos = LaneWords{} + 1;
        LaneWords hin_neg{};
        for (std::size_t b = 0; b < B; ++b) {
            LaneWords eq;
            for (std::size_t l = 0; l < TEMPLATE_BATCH; ++l) eq[l] = peq[row[l] + b];
            const LaneWords xv = eq | mv[b];
            eq |= hin_neg;
            const LaneWords xh = (((eq & pv[b]) + pv[b]) ^ pv[b]) | eq;
            LaneWords ph = mv[b] | ~(xh | pv[b]);
            LaneWords mh = pv[b] & xh;
            if (b + 1 == B) {
                const LaneWords delta = ((ph >> last_row_bit) & 1) - ((mh >> last_row_bit) & 1);
                score += reinterpret_cast<const LaneCounts&>(delta) & live;
            }
            const LaneWords hout_pos = ph >> 63;
            const LaneWords hout_neg = mh >> 63;
            ph = (ph << 1) | hin_pos;
            mh = (mh << 1) | hin_neg;
            pv[b] = mh | ~(xv | ph);
            mv[b] = ph & xv;
            hin_pos = hout_pos;
            hin_neg = hout_neg;
        }
    }
    for (std::size_t l = 0; l < TEMPLATE_BATCH; ++l) out[l] = static_cast<std::uint64_t>(score[l]);
}

// Boundaries: 0, every anchor position inside (0, N) not already added, and N.
std::vector<Interval> anchor_intervals(std::size_t n, const std::vector<std::size_t>& positions, std::size_t period) {
    std::vector<std::size_t> bounds{0};
    bounds.reserve(positions.size() + 2);
    for (std::size_t p : positions) {
        // Positions are ascending; "greater than the last" also keeps a stray unsorted list in order.
        if (p > 0 && p < n && p > bounds.back()) bounds.push_back(p);
    }
    if (bounds.back() != n) bounds.push_back(n);

    std::vector<Interval> intervals;
    intervals.reserve(bounds.size());
    for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
        const std::size_t len = bounds[i + 1] - bounds[i];
        std::size_t copies = 1;
        if (period > 0) {
            const double r = std::round(static_cast<double>(len) / static_cast<double>(period));
            copies = std::max<std::size_t>(static_cast<std::size_t>(r), 1);
        }
        intervals.push_back({bounds[i], bounds[i + 1], copies});
    }
    return intervals;
}

// The single-copy interval whose length is closest to the period (the first on a tie).
std::optional<Interval> choose_template(const std::vector<Interval>& intervals, std::size_t period) {
    std::optional<Interval> best;
    std::size_t best_diff = NO_POSITION;
    for (const Interval& iv : intervals) {
        if (iv.n != 1) continue;
        const std::size_t len = iv.end - iv.start;
        const std::size_t diff = len > period ? len - period : period - len;
        if (diff < best_diff) {
            best = iv;
            best_diff = diff;
        }
    }
    return best;
}

// The position in [lo, hi] whose following bytes (up to `end`) are closest to the template
// prefix by edit distance, the smallest position on equal distances.
//
// Candidates are measured in batches: first a survey spread over the window (`centre`, the
// expected place, included), then those nearest to the best so far. Most are ruled out without
// an alignment: moving a window by s bytes changes its distance to the template by at most 2s
// (s deletions at one end, at most s insertions at the other), so a window whose distance is D
// bounds every window s bytes away from below by D - 2s. A candidate is measured only while
// that bound and its length still let it win. A bound only rises and the distance to beat only
// falls, so a candidate ruled out stays ruled out, and the choice is the one a left-to-right
// scan with full distances makes.
std::size_t best_cut_in_window(std::string_view seq, const TemplateProfile& tmpl, std::size_t lo, std::size_t hi,
                               std::size_t centre, std::size_t end, std::vector<std::uint32_t>& floor,
                               std::vector<std::uint8_t>& measured) {
    const std::size_t t = tmpl.length;
    const std::size_t width = hi - lo + 1;
    centre = std::clamp(centre, lo, hi);
    floor.assign(width, 0);  // lower bound of each candidate's distance
    std::size_t best_q = NO_POSITION;
    std::uint64_t best = 0;
    const auto window = [&](std::size_t q) { return seq.substr(q, std::min(q + t, end) - q); };
    // Whether q can still win: an equal distance wins left of the current choice, only a
    // smaller one right of it.
    const auto may_win = [&](std::size_t q) {
        if (best_q == NO_POSITION) return true;
        if (q > best_q && best == 0) return false;
        const std::uint64_t allowed = q < best_q ? best : best - 1;
        return floor[q - lo] <= allowed && t - window(q).size() <= allowed;
    };
    const auto spread = [&](std::size_t q, std::uint64_t known) {
        const std::size_t reach = static_cast<std::size_t>(known / 2);  // beyond it the bound is <= 0
        const std::size_t from = q - lo > reach ? q - reach : lo;
        const std::size_t to = std::min(hi, q + reach);
        for (std::size_t x = from; x <= to; ++x) {
            const std::size_t dist = x > q ? x - q : q - x;
            floor[x - lo] = std::max(floor[x - lo], static_cast<std::uint32_t>(known - 2 * dist));
        }
    };

    std::size_t batch_q[TEMPLATE_BATCH];
    std::string_view batch_w[TEMPLATE_BATCH];
    std::uint64_t batch_d[TEMPLATE_BATCH];
    measured.assign(width, 0);
    std::size_t count = 0;
    const auto add = [&](std::size_t q) {
        if (measured[q - lo] || !may_win(q)) return;
        measured[q - lo] = 1;
        batch_q[count] = q;
        batch_w[count] = window(q);
        ++count;
    };
    // First a survey spread over the window, centre included; then the candidates still able
    // to win, nearest to the best so far first.
    add(centre);
    for (std::size_t i = 0; i < TEMPLATE_BATCH && count < TEMPLATE_BATCH; ++i) {
        add(lo + (i * (width - 1)) / (TEMPLATE_BATCH - 1));
    }
    for (;;) {
        if (count == 0) break;
        template_distances(tmpl, batch_w, count, batch_d);
        for (std::size_t i = 0; i < count; ++i) {
            spread(batch_q[i], batch_d[i]);
            if (best_q == NO_POSITION || batch_d[i] < best || (batch_d[i] == best && batch_q[i] < best_q)) {
                best = batch_d[i];
                best_q = batch_q[i];
            }
        }
        count = 0;
        for (std::size_t off = 0; count < TEMPLATE_BATCH && (best_q - lo >= off || hi - best_q >= off); ++off) {
            if (best_q - lo >= off) add(best_q - off);
            if (off > 0 && hi - best_q >= off && count < TEMPLATE_BATCH) add(best_q + off);
        }
    }
    return best_q;
}

// Cut positions strictly inside an interval of n >= 2 copies, ascending.
std::vector<std::size_t> interval_cuts(std::string_view seq, const Interval& iv, std::size_t period,
                                       const TemplateProfile* tmpl) {
    const std::size_t len = iv.end - iv.start;
    std::vector<std::size_t> cuts;
    cuts.reserve(iv.n - 1);
    if (!tmpl) {
        for (std::size_t i = 1; i < iv.n; ++i) cuts.push_back(iv.start + (i * len) / iv.n);
        return cuts;
    }
    const std::size_t quarter = period / 4;
    const std::size_t half = period / 2;
    std::vector<std::uint32_t> floor;      // scratch of the window search, reused for every cut
    std::vector<std::uint8_t> measured;  // likewise
    for (std::size_t i = 1; i < iv.n; ++i) {
        const double expected = static_cast<double>(i) * static_cast<double>(len) / static_cast<double>(iv.n);
        const std::size_t c = iv.start + static_cast<std::size_t>(expected);
        const std::size_t lo = std::max(c >= quarter ? c - quarter : 0, iv.start + 1);
        const std::size_t hi = std::min(c + quarter, iv.end - 1);
        if (lo > hi) continue;  // only with periods below the method's minimum
        std::size_t chosen = best_cut_in_window(seq, *tmpl, lo, hi, c, iv.end, floor, measured);
        if (!cuts.empty() && chosen <= cuts.back() + quarter) {
            chosen = cuts.back() + half;
            if (chosen >= iv.end || chosen <= cuts.back()) continue;
        }
        cuts.push_back(chosen);
    }
    return cuts;
}

bool joins_to(const std::vector<std::string>& monomers, std::string_view array, std::size_t& joined_len) {
    joined_len = 0;
    bool same = true;
    for (const std::string& m : monomers) {
        if (same && (joined_len + m.size() > array.size() ||
                     std::memcmp(array.data() + joined_len, m.data(), m.size()) != 0)) {
            same = false;
        }
        joined_len += m.size();
    }
    return same && joined_len == array.size();
}

}  // namespace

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
        case 1: distances_in_lanes<1>(p, lanes, lane_out); break;
        case 2: distances_in_lanes<2>(p, lanes, lane_out); break;
        case 3: distances_in_lanes<3>(p, lanes, lane_out); break;
        default: distances_in_lanes<4>(p, lanes, lane_out); break;
    }
    for (std::size_t i = 0; i < count && i < TEMPLATE_BATCH; ++i) {
        out[i] = windows[i].empty() ? p.length : lane_out[i];
    }
}

std::vector<Segment> multiplet_split(std::string_view sequence, const std::vector<std::size_t>& positions,
                                     std::size_t period) {
    const std::size_t n = sequence.size();
    if (positions.empty()) return {Segment{"no_anchor", 0, n}};
    if (n == 0) return {};

    const std::vector<Interval> intervals = anchor_intervals(n, positions, period);
    std::optional<TemplateProfile> tmpl;
    if (const std::optional<Interval> t = choose_template(intervals, period)) {
        tmpl = prepare_template(sequence.substr(t->start, std::min(t->end - t->start, TEMPLATE_CAP)));
    }
    const bool zero_is_anchor = std::find(positions.begin(), positions.end(), 0) != positions.end();

    std::vector<Segment> segments;
    segments.reserve(intervals.size());
    for (const Interval& iv : intervals) {
        if (iv.n == 1) {
            const bool flank = iv.start == 0 && !zero_is_anchor;
            segments.push_back({flank ? "left_flank" : "anchor", iv.start, iv.end});
            continue;
        }
        const std::string label = fmt::format("split_{}x", iv.n);
        std::size_t from = iv.start;
        for (std::size_t cut : interval_cuts(sequence, iv, period, tmpl ? &*tmpl : nullptr)) {
            segments.push_back({label, from, cut});
            from = cut;
        }
        segments.push_back({label, from, iv.end});
    }
    return segments;
}

AutocorrDecomposition decompose_by_autocorrelation(std::string_view sequence, bool verbose) {
    AutocorrDecomposition out;
    const std::optional<PeriodEstimate> estimate = estimate_period(sequence, verbose);
    if (!estimate) {
        out.monomers.emplace_back(sequence);
        out.labels.emplace_back("no_period");
        out.period = sequence.size();
        return out;
    }
    const std::size_t period = estimate->period;
    out.period = period;
    out.autocorr_period = period;
    out.autocorr = estimate->autocorr;

    const std::optional<PeriodAnchor> anchor = search_anchor_for_period(sequence, period, verbose);
    if (!anchor) {
        out.monomers = even_split(sequence, period);
        out.labels.assign(out.monomers.size(), "even_split");
        return out;
    }

    const std::vector<Segment> segments = multiplet_split(sequence, anchor->positions, period);
    if (verbose) {
        std::size_t n_anchor = 0, n_split = 0, n_flank = 0;
        for (const Segment& s : segments) {
            n_anchor += s.label == "anchor" ? 1 : 0;
            n_split += s.label.starts_with("split_") ? 1 : 0;
            n_flank += s.label.find("flank") != std::string::npos ? 1 : 0;
        }
        diag_line(fmt::format("  Multiplet split: {} monomers ({} anchor, {} split, {} flank)", segments.size(),
                              n_anchor, n_split, n_flank));
    }
    out.monomers.reserve(segments.size());
    out.labels.reserve(segments.size());
    for (const Segment& s : segments) {
        out.monomers.emplace_back(sequence.substr(s.start, s.end - s.start));
        out.labels.push_back(s.label);
    }
    if (verbose) {
        std::size_t joined_len = 0;
        if (!joins_to(out.monomers, sequence, joined_len)) {
            diag_line(fmt::format("  WARNING: Reconstruction mismatch! array={} vs reconstructed={}", sequence.size(),
                                  joined_len));
        }
    }
    out.cut_sequence = anchor->kmer;
    return out;
}

}  // namespace quorvane
