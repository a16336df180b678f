#include "decomposition/classic/graph_decompose.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"
#include "decomposition/classic/hints/hints.hpp"
#include "diagnostics.hpp"

namespace quorvane {
namespace {

// A real period as a count: truncated toward zero, 0 for zero, negative or undefined values,
// clamped to the largest count.
std::size_t period_count(double period) {
    if (!(period > 0.0)) return 0;
    if (period >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
        return std::numeric_limits<std::size_t>::max();
    }
    return static_cast<std::size_t>(period);
}

// The hints of the list that yield a piece length, scored as cut points, best score first; equal
// scores keep the hints' order. Only k-mers short enough to become anchors are scored: the anchor
// choice reads nothing else, and leaving the longer ones out changes neither the relative order
// of the short ones (the sort is stable) nor whether any short one exists.
std::vector<HintCandidate> scored_candidates(std::string_view sequence, const std::vector<Hint>& hints) {
    std::vector<Hint> short_hints;
    for (const Hint& hint : hints) {
        if (hint.kmer.size() <= MAX_ANCHOR_LEN) short_hints.push_back(hint);
    }
    std::vector<HintCandidate> candidates;
    for (std::optional<HintCandidate>& c : score_hints(sequence, short_hints)) {
        if (c) candidates.push_back(std::move(*c));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const HintCandidate& a, const HintCandidate& b) { return a.score > b.score; });
    return candidates;
}

// The anchor-graph path: anchors, hits, evaluation and the cut at the chosen anchor; nothing
// when it fails (no candidate of at most 11 bytes, or no cycle).
std::optional<Decomposition> try_anchor_graph(std::string_view sequence, const std::vector<HintCandidate>& candidates,
                                              bool verbose) {
    std::optional<std::vector<std::string>> anchors = select_anchors(candidates);
    if (!anchors) return std::nullopt;

    AnchorGraph graph = build_anchor_graph(sequence, std::move(*anchors), verbose);
    apply_selection(graph, evaluate_anchor_candidates(sequence, graph.transition_counts, graph.hits, verbose),
                    verbose);
    AnchorSelection& selection = graph.selection;
    if (selection.cycle.empty()) {
        if (verbose) diag_line("No cycle found, returning whole sequence");
        return std::nullopt;
    }

    std::vector<std::string> monomers = cut_at_cycle(graph, verbose);

    const std::size_t period = period_count(selection.model.period);
    if (verbose) {
        diag_line(fmt::format("  Using anchor graph decomposition: {} monomers, period={}, CV={:.3f}",
                              monomers.size(), period, selection.model.cv));
    }
    return Decomposition{std::move(monomers), selection.cycle.front(), std::move(selection.alternatives), period};
}

}  // namespace

Decomposition decompose_by_anchor_graph(std::string_view sequence, std::size_t depth, bool verbose) {
    const HintLists hints = discover_hints(sequence, depth);
    const std::vector<HintCandidate> candidates = scored_candidates(sequence, hints.graph_hints);
    if (std::optional<Decomposition> d = try_anchor_graph(sequence, candidates, verbose)) return std::move(*d);

    if (verbose) diag_line("  Anchor graph failed, falling back to FS-tree decomposition");
    // The fallback scores the first pass's hints, which differ from the graph's on long arrays.
    return fs_tree_fallback(sequence, hints.base_hints, verbose);
}

}  // namespace quorvane
