// The merging stages: A-B length patterns and frequent short monomers.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "decomposition/decompose.hpp"
#include "decomposition/heuristics.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

// Converts both sizes to signed 64-bit before subtracting, so a smaller first argument gives a
// negative value instead of wrapping (170, 340 gives -170).
std::int64_t signed_diff(std::size_t a, std::size_t b) {
    return static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
}

// The sum stays 0 for an empty list, and the ternary skips the division by zero, so the result is
// 0.0.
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

// Both top lengths must reach 15% of the anchored count (integer floor), and the longer must be at
// least 1.5x the shorter. Example: 20 lengths, 171 x9 and 340 x8; thr = 300/100 = 3, both pass,
// and 340 >= (3*171)/2 = 256, giving {171, 340}. Fewer than two distinct lengths give none.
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
    // Integer threshold: for a = 171 the cut-off is 256, so b = 300 is accepted and b = 200 is
    // rejected.
    if (ab.b < (3 * ab.a) / 2) return std::nullopt;
    if (verbose) {
        diag_line(fmt::format("  Detected potential A-B pattern: {}bp ({}x) vs {}bp ({}x)", l1, c1, l2, c2));
    }
    return ab;
}

// Strict comparison: with tolerance 0 no length is near, not even target itself.
bool near_length(std::size_t len, std::size_t target, std::size_t tolerance) {
    return std::llabs(signed_diff(len, target)) < static_cast<std::int64_t>(tolerance);
}

}  // namespace

// Needs at least 4 monomers, at least 4 anchored ones and a detected A-B pattern. It also needs
// the CV test below to pass before it walks the list.
std::vector<std::string> merge_ab_pattern(const std::vector<std::string>& monomers, std::string_view cut,
                                          bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 4) return monomers;
    std::vector<std::size_t> lengths;
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_anchored(monomers[i], cut)) {
            lengths.push_back(monomers[i].size());
            indices.push_back(i);
        }
    }
    if (lengths.size() < 4) return monomers;
    const std::optional<AbPattern> ab = detect_ab_pattern(lengths, verbose);
    if (!ab) return monomers;

    // Baseline CV over anchored lengths only; unanchored monomers never enter either CV.
    const std::vector<double> singles(lengths.begin(), lengths.end());
    const double current_cv = compute_cv(singles);
    std::vector<double> sums;
    // Pairs are taken in fixed steps over the anchored list (0+1, 2+3, ...) and count only when
    // adjacent in the full list. Anchored indices [0,1,3,4] give two sums; [0,2,3,4] give one,
    // since 0 and 2 are not neighbours.
    for (std::size_t i = 0; i + 1 < lengths.size(); i += 2) {
        if (indices[i + 1] == indices[i] + 1) sums.push_back(static_cast<double>(lengths[i] + lengths[i + 1]));
    }
    // Fewer than three joined sums are too few to compare spreads, so the list stays as it is.
    if (sums.size() < 3) return monomers;
    const double merged_cv = compute_cv(sums);
    if (verbose) {
        diag_line(fmt::format("  Current CV: {:.3f} (mean={:.0f})", current_cv, mean_of(singles)));
        diag_line(fmt::format("  Merged CV:  {:.3f} (mean={:.0f})", merged_cv, mean_of(sums)));
    }
    // Merging must at least halve the CV: a current CV of 0.40 needs a merged CV below 0.20.
    if (merged_cv >= 0.5 * current_cv) {
        if (verbose) diag_line("  CV improvement not significant enough, skipping merge");
        return monomers;
    }
    if (verbose) {
        diag_line(fmt::format("  \u2713 Merging A-B pattern (CV improved by {:.0f}%)",
                              (1.0 - merged_cv / current_cv) * 100.0));
    }

    // 20% tolerances by integer division: for a = 171, tol_a = 34, so lengths 138..204 count as A.
    const std::size_t tol_a = ab->a / 5;
    const std::size_t tol_b = ab->b / 5;
    std::vector<std::string> out;
    out.reserve(n);
    // Greedy left-to-right walk over the whole list, not only the pairs summed above. A joined
    // pair consumes both monomers, so A,B,A,B joins (0,1) and (2,3), never (1,2). Lengths may
    // match A-then-B or B-then-A.
    for (std::size_t i = 0; i < n;) {
        if (i + 1 < n && is_anchored(monomers[i], cut) && is_anchored(monomers[i + 1], cut)) {
            const std::size_t x = monomers[i].size();
            const std::size_t y = monomers[i + 1].size();
            if ((near_length(x, ab->a, tol_a) && near_length(y, ab->b, tol_b)) ||
                (near_length(x, ab->b, tol_b) && near_length(y, ab->a, tol_a))) {
                out.push_back(monomers[i] + monomers[i + 1]);
                i += 2;
                continue;
            }
        }
        out.push_back(monomers[i]);
        ++i;
    }
    // Diagnostic is printed only when verbose; on failure the unmodified input comes back.
    return guard_stage(monomers, std::move(out), "  ERROR: Reconstruction failed after A-B merge, reverting",
                       verbose);
}

namespace {

// What merge_short_monomers measures on its input before the walk.
struct ShortMergeBasis {
    double body_cv = 0.0;                  // CV of the body lengths
    std::vector<std::size_t> short_lens;   // frequent short lengths, ascending
};

// Body lengths exclude a leading flank, and they exclude the last monomer when it is shorter than
// 70% of the mean of the others. Example: [50 unanchored, 170, 170, 40] gives base_mean 170; 40 <
// 119, so the body is [170, 170]. monomers[0] is read unconditionally, so the list must be
// non-empty; the caller guarantees n >= 3.
std::optional<ShortMergeBasis> short_merge_basis(const std::vector<std::string>& monomers, std::string_view cut,
                                                 bool verbose) {
    const std::size_t n = monomers.size();
    // A non-empty, non-anchored first monomer is a leading flank and stays out of the body.
    const std::size_t s = !monomers[0].empty() && !is_anchored(monomers[0], cut) ? 1 : 0;
    std::size_t base_sum = 0;
    for (std::size_t i = s; i + 1 < n; ++i) base_sum += monomers[i].size();
    const double base_mean = static_cast<double>(base_sum) / static_cast<double>(std::max<std::size_t>(n - 1 - s, 1));

    std::vector<std::size_t> body;
    for (std::size_t i = s; i + 1 < n; ++i) body.push_back(monomers[i].size());
    if (0.7 * base_mean <= static_cast<double>(monomers[n - 1].size())) body.push_back(monomers[n - 1].size());
    if (body.size() < 2) return std::nullopt;

    const LengthCounts counts = count_lengths(body);
    const std::vector<double> body_values(body.begin(), body.end());
    const double body_mean = mean_of(body_values);
    ShortMergeBasis basis;
    basis.body_cv = compute_cv(body_values);
    if (verbose) diag_line(fmt::format("Initial variance: CV={:.3f} (mean={:.1f})", basis.body_cv, body_mean));

    // A short length needs at least max(2, 15% of body) occurrences and must be under half the
    // body mean. With a 10-entry body that is 2 occurrences.
    const std::size_t min_count = std::max<std::size_t>(2, (15 * body.size()) / 100);
    for (const auto& [len, count] : counts) {
        if (count >= min_count && static_cast<double>(len) < 0.5 * body_mean) basis.short_lens.push_back(len);
    }
    if (basis.short_lens.empty()) return std::nullopt;
    if (verbose) diag_line(fmt::format("Frequent short lengths: [{}]", fmt::join(basis.short_lens, ", ")));
    return basis;
}

// Matches exactly, or within f/20 (strict, integer). f = 60 accepts 58..62; any f below 20 gives 0
// tolerance, so only exact matches count.
bool is_short_length(std::size_t len, const std::vector<std::size_t>& short_lens) {
    for (std::size_t f : short_lens) {
        if (len == f || std::llabs(signed_diff(len, f)) < static_cast<std::int64_t>(f / 20)) return true;
    }
    return false;
}

// CV of the input lengths with only monomers u and u + 1 joined; an unanchored first or last
// monomer is left out (the first only when it is not part of the join).
double cv_after_merge(const std::vector<std::string>& monomers, const std::vector<bool>& anchored, std::size_t u) {
    const std::size_t n = monomers.size();
    std::vector<double> test;
    test.reserve(n);
    // When the join starts at 0 the first monomer is inside it and counts even if unanchored.
    if (u == 0) {
        test.push_back(static_cast<double>(monomers[0].size() + monomers[1].size()));
    } else if (anchored[0]) {
        test.push_back(static_cast<double>(monomers[0].size()));
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (k == u) {
            test.push_back(static_cast<double>(monomers[u].size() + monomers[u + 1].size()));
        } else if (k == u + 1) {
            continue;
        } else if (k < n - 1 || anchored[n - 1]) {
            test.push_back(static_cast<double>(monomers[k].size()));
        }
    }
    return compute_cv(test);
}

}  // namespace

// Each candidate join is scored against the original lengths with only that one join applied, not
// cumulatively with earlier joins. A short anchored monomer followed by an anchored one is joined
// when the next is over 3x longer, or when that join drops the CV below 98% of the body CV.
std::vector<std::string> merge_short_monomers(const std::vector<std::string>& monomers, std::string_view cut,
                                              bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 3) return monomers;
    const std::optional<ShortMergeBasis> basis = short_merge_basis(monomers, cut, verbose);
    if (!basis) return monomers;

    std::vector<bool> anchored(n);
    for (std::size_t i = 0; i < n; ++i) anchored[i] = is_anchored(monomers[i], cut);
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t u = 0; u < n;) {
        if (u + 1 < n && anchored[u] && anchored[u + 1] && is_short_length(monomers[u].size(), basis->short_lens)) {
            const std::size_t len_u = monomers[u].size();
            const std::size_t len_next = monomers[u + 1].size();
            const double cv_after = cv_after_merge(monomers, anchored, u);
            if (verbose) {
                diag_line(fmt::format("  Testing merge {}+{}: CV {:.3f} -> {:.3f}", len_u, len_next, basis->body_cv,
                                      cv_after));
            }
            // max(len_u, 1) avoids dividing by zero for an empty monomer, which counts as anchored
            // under an empty cut. Example: 60 then 200 gives growth 3.33, a merge whatever the CV.
            const double growth = static_cast<double>(len_next) / static_cast<double>(std::max<std::size_t>(len_u, 1));
            if (growth > 3.0 || cv_after < 0.98 * basis->body_cv) {
                out.push_back(monomers[u] + monomers[u + 1]);
                if (verbose) diag_line("  \u2713 Merged!");
                u += 2;
                continue;
            }
        }
        out.push_back(monomers[u]);
        ++u;
    }
    // Unlike the A-B stage, the reconstruction error is printed regardless of verbose.
    return guard_stage(monomers, std::move(out), "ERROR: Sequence changed during merging! Reverting.", true);
}

}  // namespace quorvane
