// The splitting stages: duplicate halves, long monomers and the popular prefix.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "decomposition/classic/refinement/heuristics.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr int MAX_SPLIT_PASSES = 10;

std::size_t abs_diff(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// For two texts of equal length the edit distance is at most 1 exactly when they differ in at
// most one byte (an insertion must be paid back by a deletion), so a mismatch count answers
// "bounded_edit_distance(first, second) <= 1" for the halves without a full alignment.
bool halves_within_one(std::string_view first, std::string_view second) {
    if (first.size() > REFINE_ED_MAX_LEN) return false;  // too long to compare: far apart
    int mismatches = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        mismatches += first[i] != second[i] ? 1 : 0;
        if (mismatches > 1) return false;
    }
    return true;
}

// One pass of split_duplicate_halves over `list`; returns the number of monomers it split.
// `out` receives the new list only when something was split.
int split_halves_pass(const std::vector<std::string>& list, std::vector<std::string>& out, bool verbose) {
    int splits = 0;
    LazyList built{list, out, list.size() * 2};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& m = list[i];
        const std::size_t len = m.size();
        if (len == 0 || len % 2 != 0) {
            keep_monomer(built, i);
            continue;
        }
        const std::size_t half = len / 2;
        const std::string_view first(m.data(), half);
        const std::string_view second(m.data() + half, half);
        if (first == second) {
            if (verbose) diag_line(fmt::format("  Split duplicate halves: {}bp -> {}bp + {}bp ({})", len, half, half, first));
        } else if (half >= 4 && halves_within_one(first, second)) {
            // Unequal halves within distance 1 are exactly one substitution apart.
            if (verbose) {
                diag_line(fmt::format("  Split near-duplicate halves (dist={}): {}bp -> {}bp + {}bp", 1, len, half, half));
            }
        } else {
            keep_monomer(built, i);
            continue;
        }
        std::vector<std::string>& edited = edited_list(built);
        edited.emplace_back(first);
        edited.emplace_back(second);
        ++splits;
    }
    return splits;
}

}  // namespace

std::vector<std::string> split_duplicate_halves(std::vector<std::string> monomers, std::string_view cut,
                                                bool verbose) {
    if (monomers.size() < 3) return monomers;
    std::vector<std::size_t> anchored_lengths;
    anchored_lengths.reserve(monomers.size());
    for (const std::string& m : monomers) {
        if (is_anchored(m, cut)) anchored_lengths.push_back(m.size());
    }
    if (anchored_lengths.empty() || median_length(std::move(anchored_lengths)) > 24) return monomers;

    // Every pass halves the monomers it splits and an empty monomer is never split, so a median
    // of 0 needs no special case: the passes end by themselves or after the tenth.
    return run_passes(
        std::move(monomers), MAX_SPLIT_PASSES, "ERROR: Sequence changed during split_duplicate_halves!",
        [&](const std::vector<std::string>& list, int pass, std::vector<std::string>& out) {
            const int splits = split_halves_pass(list, out, verbose);
            if (verbose && splits > 0) diag_line(fmt::format("  Duplicate halves iteration {}: {} splits", pass, splits));
            return splits;
        },
        [&](int total) {
            if (verbose) diag_line(fmt::format("  Total duplicate-half splits: {}", total));
        });
}

namespace {

// What one pass of split_long_monomers knows about the list it walks.
struct LongSplitContext {
    std::string_view cut;      // cut sequence (anchored test and anchor search)
    std::size_t median = 0;    // M: median length of all monomers of the list (bp), >= 1
    std::string_view popular;  // most frequent text; only used when M < 23
    bool verbose = false;
};

// The cut position inside `tail` for the k-th piece boundary, if there is one.
std::optional<std::size_t> long_cut_position(const LongSplitContext& ctx, std::string_view tail, std::size_t target,
                                             std::size_t offset, double ratio) {
    const std::size_t t = tail.size();
    const std::size_t pos = target > offset ? target - offset : 0;
    const std::size_t h = ctx.cut.size() / 2;
    if (pos < h || pos > (t > h ? t - h : 0)) return std::nullopt;
    std::optional<std::size_t> p;
    if (ctx.median < 23) {
        if (target > offset && pos < t) p = pos;
    } else if (ratio < 1.7) {
        if (is_anchored(tail, ctx.cut) && pos >= ctx.cut.size()) p = pos;
    } else {
        const auto w = static_cast<std::size_t>(std::max(0.15 * static_cast<double>(ctx.median), 5.0));
        p = find_anchor_near(tail, ctx.cut, pos, w);
    }
    if (p && *p == 0) return std::nullopt;
    return p;
}

// Splits monomer `i` (already known to be long) into pieces appended to `built`, or keeps it
// whole; returns the splits.
int split_one_long(const LongSplitContext& ctx, std::size_t i, const std::string& m, double ratio, LazyList& built) {
    const std::size_t len = m.size();
    const auto parts = std::max<std::size_t>(static_cast<std::size_t>(std::round(ratio)), 2);
    if (ctx.verbose) {
        diag_line(fmt::format("  #{}: Long monomer {}bp ({:.1f}x), trying to split into {} parts", i, len, ratio, parts));
    }
    int splits = 0;
    std::size_t offset = 0;  // start of the tail inside the monomer: the pieces cut off so far
    for (std::size_t k = 1; k < parts; ++k) {
        const std::string_view tail(m.data() + offset, len - offset);
        const std::size_t t = tail.size();
        const std::optional<std::size_t> p = long_cut_position(ctx, tail, k * ctx.median, offset, ratio);
        if (!p) continue;
        const std::size_t dev_before = abs_diff(t, ctx.median);
        const std::size_t dev_after = abs_diff(*p, ctx.median) + abs_diff(t - *p, ctx.median);
        if (dev_after < dev_before) {
            edited_list(built).emplace_back(tail.substr(0, *p));
            offset += *p;
            ++splits;
            if (ctx.verbose) {
                diag_line(fmt::format("    #{}: Split at pos {}: {}bp + {}bp (dev {} -> {})", i, *p, *p, t - *p,
                                      dev_before, dev_after));
            }
        } else if (ctx.verbose) {
            diag_line(fmt::format("    #{}: Skip split at {}: deviation {} -> {} (no improvement)", i, *p, dev_before,
                                  dev_after));
        }
    }
    if (splits == 0) {
        keep_monomer(built, i);
    } else {
        built.out.emplace_back(m.data() + offset, len - offset);
    }
    return splits;
}

// One pass of split_long_monomers over `list`; `out` receives the new list only when something
// was split.
int split_long_pass(const std::vector<std::string>& list, const LongSplitContext& ctx, std::vector<std::string>& out) {
    int splits = 0;
    LazyList built{list, out, list.size() + list.size() / 4};
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& m = list[i];
        const bool candidate = ctx.median < 23 ? std::string_view(m) != ctx.popular : is_anchored(m, ctx.cut);
        const double ratio = static_cast<double>(m.size()) / static_cast<double>(ctx.median);
        if (!candidate || ratio < 1.3) {
            keep_monomer(built, i);
            continue;
        }
        splits += split_one_long(ctx, i, m, ratio, built);
    }
    return splits;
}

}  // namespace

std::vector<std::string> split_long_monomers(std::vector<std::string> monomers, std::string_view cut,
                                             bool verbose) {
    if (monomers.size() < 3) return monomers;
    const auto pass = [&](const std::vector<std::string>& list, int pass_number, std::vector<std::string>& out) {
        std::vector<std::size_t> lengths;
        lengths.reserve(list.size());
        for (const std::string& m : list) lengths.push_back(m.size());
        LongSplitContext ctx{cut, median_length(std::move(lengths)), {}, verbose};
        if (verbose && pass_number == 1) {
            diag_line(fmt::format("Split long monomers: median={}bp, cut={}", ctx.median, cut));
        }
        // A median of 0 (more than half of the monomers empty) gives no measure of "long":
        // nothing is split, so the stage ends after this pass.
        if (ctx.median == 0) return 0;
        const SequenceCounts counts = ctx.median < 23 ? count_sequences(list) : SequenceCounts{};
        if (ctx.median < 23) ctx.popular = most_frequent_text(counts).first;
        const int splits = split_long_pass(list, ctx, out);
        if (verbose && splits > 0) diag_line(fmt::format("  Iteration {}: {} splits, continuing...", pass_number, splits));
        return splits;
    };
    return run_passes(std::move(monomers), MAX_SPLIT_PASSES, "ERROR: Sequence changed during split_long_monomers!", pass,
                      [&](int total) {
                          if (verbose) diag_line(fmt::format("  Total: {} splits", total));
                      });
}

std::vector<std::string> split_by_popular_prefix(std::vector<std::string> monomers, std::string_view,
                                                 bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 3) return monomers;
    const SequenceCounts counts = count_sequences(monomers);
    const auto [popular_view, f] = most_frequent_text(counts);
    const std::string popular(popular_view);
    const std::size_t lp = popular.size();
    if (lp > 20 || f < (30 * n) / 100) return monomers;

    std::vector<std::string> out;
    LazyList built{monomers, out, n + n / 4};
    int splits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& m = monomers[i];
        const std::size_t len = m.size();
        if (len <= lp || !is_anchored(m, popular)) {
            keep_monomer(built, i);
            continue;
        }
        const std::size_t dev_before = len - lp;
        const std::size_t dev_after = abs_diff(len - lp, lp);
        if (dev_after < dev_before) {
            std::vector<std::string>& edited = edited_list(built);
            edited.push_back(popular);
            edited.emplace_back(m, lp);
            ++splits;
            if (verbose) {
                diag_line(fmt::format("  Split by prefix: {}bp -> {}bp + {}bp (dev {} -> {})", len, lp, len - lp,
                                      dev_before, dev_after));
            }
        } else {
            keep_monomer(built, i);
            if (verbose) {
                diag_line(fmt::format("  Skip prefix split: {}bp (dev {} -> {}, no improvement)", len, dev_before,
                                      dev_after));
            }
        }
    }
    if (splits == 0 || !join_kept(monomers, out, "ERROR: Sequence changed during split_by_popular_prefix!", true)) {
        return monomers;
    }
    if (verbose && splits > 0) diag_line(fmt::format("  Split {} monomers by popular prefix ({})", splits, popular));
    return out;
}

}  // namespace quorvane
