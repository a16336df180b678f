// Edit-distance refinement: split long and merge short anchored monomers where that brings
// them closer to their anchored neighbours.
#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"
#include "decomposition/records.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

constexpr int MAX_ED_PASSES = 20;
constexpr std::size_t ED_REFINE_MAX_MONOMERS = 5000;
// 2^62 - 1. A term for a text longer than the refinement limit is ED_NOT_COMPUTED (2^63 - 1),
// above it, while real distances are at most a few thousand, so three of them summed stay far
// below: a cost over the limit means exactly that a text too long to compare took part.
constexpr std::uint64_t MERGE_COST_LIMIT = 4611686018427387903ULL;
// Marks an adjacent distance not computed yet (bounded_edit_distance never returns it).
constexpr std::uint64_t UNKNOWN = std::numeric_limits<std::uint64_t>::max();

// Fixed for the whole call, from the anchored monomers of the input.
struct EdConstants {
    std::size_t median = 0;     // M (bp)
    std::size_t long_thr = 0;   // 1.5 x M, truncated
    std::size_t short_thr = 0;  // 0.6 x M, truncated
    std::size_t q = 0;          // M / 4: half-width of the anchor search
    std::size_t min_split = 0;  // 2 x M - q
};

// One pass's view of its current list, with the distances between neighbours computed once.
struct PassList {
    const std::vector<std::string>& list;
    std::vector<char> anchored;   // anchored[i]: list[i] begins with the cut
    std::vector<std::uint64_t> adj;  // adj[i]: bounded_edit_distance(list[i], list[i + 1]) or UNKNOWN

    PassList(const std::vector<std::string>& l, std::string_view cut) : list(l), anchored(l.size()), adj(l.size(), UNKNOWN) {
        for (std::size_t i = 0; i < l.size(); ++i) anchored[i] = is_anchored(l[i], cut) ? 1 : 0;
    }
    bool counts(std::size_t i) const { return i < list.size() && anchored[i] != 0; }
    std::uint64_t adjacent(std::size_t i) {
        if (adj[i] == UNKNOWN) adj[i] = bounded_edit_distance(list[i], list[i + 1]);
        return adj[i];
    }
};

// The neighbours a split or merge of list[i] is measured against.
struct Neighbours {
    const std::string* prev = nullptr;  // last monomer of the new list, when it exists and is anchored
    const std::string* next = nullptr;  // list[i + 1], when it exists and is anchored
    std::uint64_t ed_prev = 0;          // distance prev - list[i], 0 without prev
    std::uint64_t ed_next = 0;          // distance list[i] - list[i + 1], 0 without next
};

// Saturating sum of the split terms when it is below `limit`, else some value >= limit.
std::uint64_t split_cost_below(std::string_view left, std::string_view right, const Neighbours& nb,
                               std::uint64_t limit) {
    std::uint64_t cost = distance_below(left, right, limit);
    if (cost >= limit) return cost;
    if (nb.prev != nullptr) cost = saturating_add(cost, distance_below(*nb.prev, left, limit - cost));
    if (cost >= limit) return cost;
    if (nb.next != nullptr) cost = saturating_add(cost, distance_below(right, *nb.next, limit - cost));
    return cost;
}

struct SplitChoice {
    bool any = false;        // some j gave a candidate position
    bool found = false;      // a candidate cheaper than the current cost; best is set
    std::size_t pos = 0;     // best split position inside the monomer
    std::uint64_t cost = 0;  // its cost (saturating sum of three distances)
};

// The candidates of one anchor. Only a candidate cheaper than `cost_now` can be made, so the
// best is the first of the cheapest among those; costs at or above the bound are not finished.
SplitChoice best_split_at(std::string_view m, std::string_view anchor, std::size_t parts, const EdConstants& c,
                          const Neighbours& nb, std::uint64_t cost_now) {
    SplitChoice choice;
    const std::size_t len = m.size();
    for (std::size_t j = 1; j < parts; ++j) {
        const std::optional<std::size_t> s = find_anchor_near(m, anchor, j * c.median, c.q);
        if (!s || *s == 0 || *s >= len) continue;
        choice.any = true;
        const std::uint64_t limit = choice.found ? choice.cost : cost_now;
        const std::uint64_t cost = split_cost_below(m.substr(0, *s), m.substr(*s), nb, limit);
        if (cost < limit) {
            choice.found = true;
            choice.pos = *s;
            choice.cost = cost;
        }
    }
    return choice;
}

// The best split of `m`: at the cut, or when the cut gives no candidate at all, at the first
// alternative anchor that gives one.
SplitChoice best_split(std::string_view m, std::string_view cut, const std::vector<std::string>& alternatives,
                       const EdConstants& c, const Neighbours& nb, std::uint64_t cost_now) {
    // With a median of 0 the number of parts has no bound: no split is tried.
    if (c.median == 0) return {};
    const std::size_t len = m.size();
    if (len <= c.long_thr || len < c.min_split) return {};
    const auto parts = static_cast<std::size_t>(std::round(static_cast<double>(len) / static_cast<double>(c.median)));
    if (parts < 2) return {};
    SplitChoice choice = best_split_at(m, cut, parts, c, nb, cost_now);
    for (std::size_t a = 0; !choice.any && a < alternatives.size(); ++a) {
        choice = best_split_at(m, alternatives[a], parts, c, nb, cost_now);
    }
    return choice;
}

struct PassOutcome {
    std::vector<std::string> list;  // the new list
    int improvements = 0;           // splits and merges made
};

// The neighbours of current[i]: the last monomer of the list built so far and current[i + 1],
// each when anchored. A distance to an unchanged previous monomer comes from the pass's table.
Neighbours neighbours_of(PassList& cur, const std::vector<std::string>& built, std::size_t i, bool prev_unchanged,
                         std::string_view cut) {
    Neighbours nb;
    if (!built.empty() && is_anchored(built.back(), cut)) {
        nb.prev = &built.back();
        nb.ed_prev = prev_unchanged ? cur.adjacent(i - 1) : bounded_edit_distance(*nb.prev, cur.list[i]);
    }
    if (cur.counts(i + 1)) {
        nb.next = &cur.list[i + 1];
        nb.ed_next = cur.adjacent(i);
    }
    return nb;
}

// Costs of replacing current[i] and its next neighbour by `merged`: only an `after` below
// `before` merges, so `after` is finished only while it can still get below.
struct MergeCosts {
    std::uint64_t before = 0;  // saturating sum of the distances the merge removes
    std::uint64_t after = 0;   // sum of the merged monomer's distances, or some value >= before
};

MergeCosts merge_costs(PassList& cur, std::size_t i, const std::string& merged, const Neighbours& nb) {
    const bool next2 = cur.counts(i + 2);
    MergeCosts costs;
    costs.before = saturating_add(saturating_add(nb.ed_next, nb.ed_prev), next2 ? cur.adjacent(i + 1) : 0);
    costs.after = costs.before;
    // A cost before over the limit involves a text too long to compare: no merge.
    if (costs.before <= MERGE_COST_LIMIT) {
        costs.after = nb.prev != nullptr ? distance_below(*nb.prev, merged, costs.before) : 0;
        if (costs.after < costs.before && next2) {
            costs.after += distance_below(merged, cur.list[i + 2], costs.before - costs.after);
        }
    }
    return costs;
}

PassOutcome ed_pass(const std::vector<std::string>& current, std::string_view cut,
                    const std::vector<std::string>& alternatives, const EdConstants& c, bool verbose) {
    PassList cur(current, cut);
    PassOutcome out;
    out.list.reserve(current.size() + current.size() / 8);
    constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();
    std::size_t prev_src = NONE;  // index in `current` of the unchanged monomer at the end of out.list
    const std::size_t n = current.size();
    for (std::size_t i = 0; i < n;) {
        const std::string& m = current[i];
        const std::size_t len = m.size();
        // The distances to the neighbours matter only to a split or a merge; most monomers are
        // offered neither, and skipping their alignments changes no outcome.
        const bool may_split = c.median > 0 && len > c.long_thr && len >= c.min_split;
        const bool may_merge = len < c.short_thr && cur.counts(i + 1);
        if (!cur.anchored[i] || (!may_split && !may_merge)) {
            out.list.push_back(m);
            prev_src = i++;
            continue;
        }
        const Neighbours nb = neighbours_of(cur, out.list, i, prev_src != NONE && prev_src + 1 == i, cut);
        const std::uint64_t cost_now = nb.ed_prev + nb.ed_next;

        const SplitChoice split = may_split ? best_split(m, cut, alternatives, c, nb, cost_now) : SplitChoice{};
        if (split.found) {
            if (verbose) {
                diag_line(fmt::format("  ED-split #{}: {}bp -> {}bp + {}bp (ED {} -> {})", i, len, split.pos,
                                      len - split.pos, cost_now, split.cost));
            }
            out.list.emplace_back(m, 0, split.pos);
            out.list.emplace_back(m, split.pos);
            ++out.improvements;
            prev_src = NONE;
            ++i;
            continue;
        }
        if (len < c.short_thr && nb.next != nullptr) {
            std::string merged = m + *nb.next;
            const MergeCosts costs = merge_costs(cur, i, merged, nb);
            if (costs.after < costs.before) {
                if (verbose) {
                    diag_line(fmt::format("  ED-merge #{}: {}bp + {}bp -> {}bp (ED {} -> {})", i, len,
                                          nb.next->size(), merged.size(), costs.before, costs.after));
                }
                out.list.push_back(std::move(merged));
                ++out.improvements;
                prev_src = NONE;
                i += 2;
                continue;
            }
        }
        out.list.push_back(m);
        prev_src = i++;
    }
    return out;
}

}  // namespace

std::vector<std::string> refine_by_ed(std::vector<std::string> monomers, std::string_view cut,
                                      const std::vector<std::string>& alternatives, bool verbose) {
    const std::size_t n = monomers.size();
    if (n < 3) return monomers;
    if (n > ED_REFINE_MAX_MONOMERS) {
        if (verbose) diag_line(fmt::format("  Skipping ED refinement: {} monomers > {} limit", n, ED_REFINE_MAX_MONOMERS));
        return monomers;
    }
    std::vector<std::size_t> anchored_lengths;
    for (const std::string& m : monomers) {
        if (is_anchored(m, cut)) anchored_lengths.push_back(m.size());
    }
    if (anchored_lengths.empty()) return monomers;
    EdConstants c;
    c.median = median_length(std::move(anchored_lengths));
    c.long_thr = static_cast<std::size_t>(1.5 * static_cast<double>(c.median));
    c.short_thr = static_cast<std::size_t>(0.6 * static_cast<double>(c.median));
    c.q = c.median / 4;
    c.min_split = 2 * c.median - c.q;

    return run_passes(
        std::move(monomers), MAX_ED_PASSES, "ERROR: Sequence changed during refine_by_ed!",
        [&](const std::vector<std::string>& list, int pass, std::vector<std::string>& out) {
            PassOutcome outcome = ed_pass(list, cut, alternatives, c, verbose);
            if (outcome.improvements == 0) return 0;
            if (verbose) diag_line(fmt::format("  ED-refine iteration {}: improvements made", pass));
            out = std::move(outcome.list);
            return outcome.improvements;
        },
        [&](int total) {
            if (verbose) diag_line(fmt::format("  ED-refinement: {} total improvements", total));
        });
}

}  // namespace quorvane
