// The merging stages: A-B length patterns and frequent short monomers.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "decomposition/classic/cuts.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"
#include "decomposition/records.hpp"
#include "decomposition/shared/lists.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

std::int64_t signed_diff(std::size_t a, std::size_t b) {
    return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
}

double mean_of(const std::vector<double>& values) {
    double sum = 0.0;
    for (double v : values) sum += v;
    return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// The two dominant anchored lengths A <= B, when the A-B test says they form a pattern.
struct AbPattern {
    std::size_t a = 0;  // shorter class length (bp)
    std::size_t b = 0;  // longer class length (bp)
};

std::optional<AbPattern> detect_ab_pattern(const std::vector<std::size_t>& anchored_lengths, bool verbose) {
    const LengthCounts counts = count_lengths(anchored_lengths);
    if (counts.size() < 2) return std::nullopt;
    // Ascending lengths, then by count (largest first); equal counts keep the ascending order.
    std::vector<std::pair<std::size_t, std::size_t>> entries(counts.begin(), counts.end());
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return x.second > y.second; });
    const auto [l1, c1] = entries[0];
    const auto [l2, c2] = entries[1];
    const std::size_t thr = (15 * anchored_lengths.size()) / 100;
    if (c1 < thr || c2 < thr) return std::nullopt;
    const AbPattern ab{std::min(l1, l2), std::max(l1, l2)};
    if (ab.b < (3 * ab.a) / 2) return std::nullopt;
    if (verbose) {
        diag_line(fmt::format("  Detected potential A-B pattern: {}bp ({}x) vs {}bp ({}x)", l1, c1, l2, c2));
    }
    return ab;
}

bool near_length(std::size_t len, std::size_t target, std::size_t tolerance) {
    return std::llabs(signed_diff(len, target)) < static_cast<std::int64_t>(tolerance);
}

}  // namespace

std::vector<std::string> merge_ab_pattern(std::vector<std::string> monomers, std::string_view cut,
                                          bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 4) return monomers;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> indices;
    lengths.reserve(n);
    indices.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (is_anchored(monomers[i], cut)) {
            lengths.push_back(monomers[i].size());
            indices.push_back(i);
        }
    }
    if (lengths.size() < 4) return monomers;
    const std::optional<AbPattern> ab = detect_ab_pattern(lengths, verbose);
    if (!ab) return monomers;

    const std::vector<double> singles(lengths.begin(), lengths.end());
    const double current_cv = compute_cv(singles);
    std::vector<double> sums;
    for (std::size_t i = 0; i + 1 < lengths.size(); i += 2) {
        if (indices[i + 1] == indices[i] + 1) sums.push_back(static_cast<double>(lengths[i] + lengths[i + 1]));
    }
    if (sums.size() < 3) return monomers;
    const double merged_cv = compute_cv(sums);
    if (verbose) {
        diag_line(fmt::format("  Current CV: {:.3f} (mean={:.0f})", current_cv, mean_of(singles)));
        diag_line(fmt::format("  Merged CV:  {:.3f} (mean={:.0f})", merged_cv, mean_of(sums)));
    }
    if (merged_cv >= 0.5 * current_cv) {
        if (verbose) diag_line("  CV improvement not significant enough, skipping merge");
        return monomers;
    }
    if (verbose) {
        diag_line(fmt::format("  \u2713 Merging A-B pattern (CV improved by {:.0f}%)",
                              (1.0 - merged_cv / current_cv) * 100.0));
    }

    const std::size_t tol_a = ab->a / 5;
    const std::size_t tol_b = ab->b / 5;
    std::vector<std::string> out;
    LazyList built{monomers, out, n};
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && is_anchored(monomers[i], cut) && is_anchored(monomers[i + 1], cut)) {
            const std::size_t x = monomers[i].size();
            const std::size_t y = monomers[i + 1].size();
            if ((near_length(x, ab->a, tol_a) && near_length(y, ab->b, tol_b)) ||
                (near_length(x, ab->b, tol_b) && near_length(y, ab->a, tol_a))) {
                edited_list(built).push_back(monomers[i] + monomers[i + 1]);
                i += 2;
                continue;
            }
        }
        keep_monomer(built, i);
        ++i;
    }
    if (!built.changed) return monomers;
    return guard_stage(monomers, std::move(out), "  ERROR: Reconstruction failed after A-B merge, reverting",
                       verbose);
}

namespace {

// What merge_short_monomers measures on its input before the walk.
struct ShortMergeBasis {
    double body_cv = 0.0;                  // CV of the body lengths
    std::vector<std::size_t> short_lens;   // frequent short lengths, ascending
};

std::optional<ShortMergeBasis> short_merge_basis(const std::vector<std::string>& monomers, std::string_view cut,
                                                 bool verbose) {
    const std::size_t n = monomers.size();
    // A non-empty, non-anchored first monomer is a leading flank and stays out of the body.
    const std::size_t s = !monomers[0].empty() && !is_anchored(monomers[0], cut) ? 1 : 0;
    std::size_t base_sum = 0;
    for (std::size_t i = s; i + 1 < n; ++i) base_sum += monomers[i].size();
    const double base_mean = static_cast<double>(base_sum) / static_cast<double>(std::max<std::size_t>(n - 1 - s, 1));

    std::vector<std::size_t> body;
    body.reserve(n);
    for (std::size_t i = s; i + 1 < n; ++i) body.push_back(monomers[i].size());
    if (FLANK_FACTOR * base_mean <= static_cast<double>(monomers[n - 1].size())) body.push_back(monomers[n - 1].size());
    if (body.size() < 2) return std::nullopt;

    const LengthCounts counts = count_lengths(body);
    const std::vector<double> body_values(body.begin(), body.end());
    const double body_mean = mean_of(body_values);
    ShortMergeBasis basis;
    basis.body_cv = compute_cv(body_values);
    if (verbose) diag_line(fmt::format("Initial variance: CV={:.3f} (mean={:.1f})", basis.body_cv, body_mean));

    const std::size_t min_count = std::max<std::size_t>(2, (15 * body.size()) / 100);
    for (const auto& [len, count] : counts) {
        if (count >= min_count && static_cast<double>(len) < 0.5 * body_mean) basis.short_lens.push_back(len);
    }
    if (basis.short_lens.empty()) return std::nullopt;
    if (verbose) diag_line(fmt::format("Frequent short lengths: [{}]", fmt::join(basis.short_lens, ", ")));
    return basis;
}

bool is_short_length(std::size_t len, const std::vector<std::size_t>& short_lens) {
    for (std::size_t f : short_lens) {
        if (len == f || std::llabs(signed_diff(len, f)) < static_cast<std::int64_t>(f / 20)) return true;
    }
    return false;
}

// The CV of the input lengths with one neighbouring pair joined, for every pair the walk
// tests. The test list is the "base" list (the input lengths, less an unanchored first or last
// monomer) with two neighbouring entries replaced by their sum, so all test lists share one
// sum, one count and hence one mean. The squared deviations are summed in list order as the
// CV formula does; a test's sum equals the shared prefix, the joined entry's term and the rest
// added one by one. Adding the rest one by one costs O(n) per test, so a test first uses a
// precomputed suffix sum and an error bound, and falls back to the in-order sum only when the
// bound cannot settle its decision: the outcome is always that of the in-order formula.
struct PairMergeCv {
    std::vector<double> terms;   // squared deviation of every base entry from the shared mean
    std::vector<double> prefix;  // prefix[i]: terms[0 .. i) added in order, from 0.0
    std::vector<double> suffix;  // suffix[i]: terms[i ..) added from the end
    double mean = 0.0;           // shared mean of the test lists
    double count = 0.0;          // shared number of entries of the test lists
};

PairMergeCv pair_merge_cv(const std::vector<std::string>& monomers, const std::vector<bool>& anchored) {
    const std::size_t n = monomers.size();
    std::vector<double> base;
    base.reserve(n);
    if (anchored[0]) base.push_back(static_cast<double>(monomers[0].size()));
    for (std::size_t k = 1; k + 1 < n; ++k) base.push_back(static_cast<double>(monomers[k].size()));
    if (anchored[n - 1]) base.push_back(static_cast<double>(monomers[n - 1].size()));

    PairMergeCv cv;
    // Lengths are whole numbers far below 2^53, so this sum is exact in any order.
    double sum = 0.0;
    for (double v : base) sum += v;
    cv.count = static_cast<double>(base.size() - 1);
    cv.mean = sum / cv.count;
    cv.terms.resize(base.size());
    for (std::size_t i = 0; i < base.size(); ++i) cv.terms[i] = (base[i] - cv.mean) * (base[i] - cv.mean);
    cv.prefix.assign(base.size() + 1, 0.0);
    for (std::size_t i = 0; i < base.size(); ++i) cv.prefix[i + 1] = cv.prefix[i] + cv.terms[i];
    cv.suffix.assign(base.size() + 1, 0.0);
    for (std::size_t i = base.size(); i-- > 0;) cv.suffix[i] = cv.suffix[i + 1] + cv.terms[i];
    return cv;
}

// CV of the test list that joins base entries p and p + 1 into `merged`, summed in list order.
double cv_in_order(const PairMergeCv& cv, std::size_t p, double merged) {
    if (cv.mean == 0.0) return 0.0;
    double ss = cv.prefix[p];
    ss += (merged - cv.mean) * (merged - cv.mean);
    for (std::size_t i = p + 2; i < cv.terms.size(); ++i) ss += cv.terms[i];
    return std::sqrt(ss / cv.count) / cv.mean;
}

// Whether that CV is below `threshold`, as cv_in_order would say.
bool cv_below(const PairMergeCv& cv, std::size_t p, double merged, double threshold) {
    if (cv.mean == 0.0) return 0.0 < threshold;
    const double estimate = cv.prefix[p] + (merged - cv.mean) * (merged - cv.mean) + cv.suffix[p + 2];
    // Two summations of the same non-negative terms in different orders differ by less than
    // 2 x n x epsilon x their sum; the margin is twice that. sqrt and the divisions are monotone.
    const double margin =
        4.0 * static_cast<double>(cv.terms.size()) * std::numeric_limits<double>::epsilon() * estimate +
        std::numeric_limits<double>::min();
    const double high = std::sqrt((estimate + margin) / cv.count) / cv.mean;
    if (high < threshold) return true;
    const double low = std::sqrt(std::max(estimate - margin, 0.0) / cv.count) / cv.mean;
    if (low >= threshold) return false;
    return cv_in_order(cv, p, merged) < threshold;
}

}  // namespace

std::vector<std::string> merge_short_monomers(std::vector<std::string> monomers, std::string_view cut,
                                              bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 3) return monomers;
    const std::optional<ShortMergeBasis> basis = short_merge_basis(monomers, cut, verbose);
    if (!basis) return monomers;

    std::vector<bool> anchored(n);
    for (std::size_t i = 0; i < n; ++i) anchored[i] = is_anchored(monomers[i], cut);
    const PairMergeCv cv = pair_merge_cv(monomers, anchored);
    const double threshold = 0.98 * basis->body_cv;
    std::vector<std::string> out;
    LazyList built{monomers, out, n};
    for (std::size_t u = 0; u < n;) {
        if (u + 1 < n && anchored[u] && anchored[u + 1] && is_short_length(monomers[u].size(), basis->short_lens)) {
            const std::size_t len_u = monomers[u].size();
            const std::size_t len_next = monomers[u + 1].size();
            const std::size_t p = anchored[0] ? u : u - 1;  // position of monomer u in the base list
            const auto merged = static_cast<double>(len_u + len_next);
            bool merge = static_cast<double>(len_next) / static_cast<double>(std::max<std::size_t>(len_u, 1)) > 3.0;
            if (verbose) {
                const double cv_after = cv_in_order(cv, p, merged);
                diag_line(fmt::format("  Testing merge {}+{}: CV {:.3f} -> {:.3f}", len_u, len_next, basis->body_cv,
                                      cv_after));
                merge = merge || cv_after < threshold;
            } else {
                merge = merge || cv_below(cv, p, merged, threshold);
            }
            if (merge) {
                edited_list(built).push_back(monomers[u] + monomers[u + 1]);
                if (verbose) diag_line("  \u2713 Merged!");
                u += 2;
                continue;
            }
        }
        keep_monomer(built, u);
        ++u;
    }
    if (!built.changed) return monomers;
    return guard_stage(monomers, std::move(out), "ERROR: Sequence changed during merging! Reverting.", true);
}

}  // namespace quorvane
