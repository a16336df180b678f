#include "decomposition/autocorr/multiplet_split.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "decomposition/shared/edit_distance.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr std::size_t TEMPLATE_CAP = 200;
constexpr std::size_t NO_POSITION = std::numeric_limits<std::size_t>::max();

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

}  // namespace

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

}  // namespace quorvane
