#pragma once
// The anchor-graph path of the classic method without a cut list: anchors chosen among the
// scored hints, their non-overlapping hits, the transition graph between consecutive hits, the
// evaluation that picks the cycle anchor and its period, the interval clustering that finds
// multi-region patterns, and the cut of the array at the chosen anchor.
//
// Every diagnostic line is written to standard error only when `verbose` is set.
//
// The driver's sequence of calls:
//   anchors = select_anchors(sorted candidates)        -> nothing: the path fails, no line
//   graph = build_anchor_graph(array, *anchors, verbose)  (anchor, hit and transition lines)
//   selection = evaluate_anchor_candidates(array, graph.transition_counts, graph.hits, verbose)
//   apply_selection(graph, selection, verbose)         (estimate and cycle lines)
//   graph.cycle empty                                  -> "No cycle found..." and the path fails
//   monomers = cut_at_cycle(graph, verbose)
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decomposition/classic/hints/hints.hpp"

namespace quorvane {

// Shortest and longest anchor (bytes) the graph accepts.
inline constexpr std::size_t MIN_ANCHOR_LEN = 3;
inline constexpr std::size_t MAX_ANCHOR_LEN = 11;
// Number of short candidate k-mers taken before the 3..11-byte filter.
inline constexpr std::size_t MAX_ANCHORS = 15;

// One accepted occurrence of an anchor. Hits of one array never overlap.
struct AnchorHit {
    std::string anchor;   // the anchor that occurs here (a copy)
    std::size_t pos = 0;  // byte offset in the array where the occurrence starts
    std::size_t len = 0;  // byte length of the anchor
};

// (from anchor, to anchor): a hit of `to` is the next hit after a hit of `from`.
using AnchorPair = std::pair<std::string, std::string>;
// Transition -> number of times it occurs (>= 1). Ordered: ties broken by ascending key.
using TransitionCounts = std::map<AnchorPair, std::size_t>;
// Transition -> distances (bp) between the two hits, in array order; one per count.
using TransitionDists = std::map<AnchorPair, std::vector<std::size_t>>;

// How the occurrences of one anchor space out along the array: the period model that a
// candidate measures, the evaluation selects and the graph cuts by. As created (no anchor
// measured or selected): no centroids, period 0.0, CV +inf, one cluster.
struct PeriodModel {
    std::vector<double> centroids;  // interval-cluster centroids (bp), ascending, 1..4 when measured
    double period = 0.0;            // sum of the centroids (bp)
    double cv = std::numeric_limits<double>::infinity();  // CV of the gaps between cut positions
    std::size_t clusters = 1;       // number of interval clusters (of centroids when measured)
};

// A candidate anchor that passed the cut-count and period filters.
struct AnchorCandidate {
    std::string anchor;                      // the candidate anchor
    PeriodModel model;                       // its period; cv +inf when the mean gap is 0
    std::size_t cuts = 0;                    // number of cut positions (>= 10)
    std::vector<std::size_t> cut_positions;  // cut positions (bytes), ascending
};

// A candidate after the edit-distance pass.
struct ScoredCandidate {
    std::vector<std::string> cycle;          // exactly one entry: the anchor
    PeriodModel model;                       // the candidate's
    std::size_t cuts = 0;                    // the candidate's
    double mean_ed = 0.0;                    // mean adjacent-monomer edit distance; +inf if unmeasured
    double std_ed = 0.0;                     // population std of those distances; +inf if unmeasured
    double score = 0.0;                      // mean_ed / cuts, or +inf; lower is better
};

// What the evaluation chose.
struct AnchorSelection {
    std::vector<std::string> cycle;          // anchor to cut at (<= 1 entry); empty without transitions
    PeriodModel model;                       // the selected candidate's; as created on fallback / empty
    std::vector<std::string> alternatives;   // up to 5 anchors of the same period, best first
};

// The working record of the anchor-graph path for one array.
struct AnchorGraph {
    std::string sequence;                    // a copy of the array
    std::vector<std::string> anchors;        // the 3..11-byte anchors, in score order
    std::vector<AnchorHit> hits;             // every hit, ascending pos
    TransitionCounts transition_counts;      // transition counts between consecutive hits
    TransitionDists transition_dists;        // transition distances between consecutive hits
    AnchorSelection selection;               // the evaluation's choice; empty cycle until selected
};

// ---- Anchors, hits and transitions ------------------------------------------------------

// The k-mers of the first 15 candidates (sorted best first) of at most 11 bytes, reduced to
// those of 3..11 bytes. Nothing when no candidate of at most 11 bytes exists (the path fails);
// an empty list when all taken k-mers were 1 or 2 bytes long. Writes nothing.
std::optional<std::vector<std::string>> select_anchors(const std::vector<HintCandidate>& candidates);

// Creates the graph for `sequence` with `anchors`, writes the anchor listing, finds the hits,
// counts the transitions and writes the transition listing (everything before the evaluation).
AnchorGraph build_anchor_graph(std::string_view sequence, std::vector<std::string> anchors, bool verbose);

// Non-overlapping occurrences of the anchors, longer anchors first (stable among equal
// lengths), returned by ascending pos. Writes the per-anchor hit lines and the total.
std::vector<AnchorHit> find_anchor_hits(std::string_view sequence, const std::vector<std::string>& anchors,
                                        bool verbose);

// Counts and distances of the transitions between consecutive hits (hits ascending by pos).
std::pair<TransitionCounts, TransitionDists> count_transitions(const std::vector<AnchorHit>& hits);

// Stores the selection in the graph; when its cycle is not empty, writes the estimate and
// cycle lines. The caller reports an empty cycle itself.
void apply_selection(AnchorGraph& graph, AnchorSelection selection, bool verbose);

// Cuts the array at the cycle anchor's cut positions and writes the cut, check and edit-distance
// summary lines. The pieces are contiguous, so they always join back to the array. The graph's
// cycle must not be empty.
std::vector<std::string> cut_at_cycle(const AnchorGraph& graph, bool verbose);

// ---- Candidate evaluation ---------------------------------------------------------------

// Chooses the cycle anchor, its period and the alternatives from the transitions and hits
// (hits ascending by pos). Empty selection exactly when `transition_counts` is empty.
AnchorSelection evaluate_anchor_candidates(std::string_view sequence, const TransitionCounts& transition_counts,
                                           const std::vector<AnchorHit>& hits, bool verbose);

// ---- Interval clustering ----------------------------------------------------------------

// 1-D k-means (k = 1..4) of the intervals (bp) between consecutive hits of one anchor:
// (centroids ascending, their number). Meant for >= 3 intervals; fewer give the upper median
// alone (or ([0.0], 1) for none).
std::pair<std::vector<double>, std::size_t> cluster_intervals(const std::vector<double>& intervals);

// Label per position: index of the centroid nearest to the interval starting there (ties to
// the lower index); -1 for the last position. `centroids` must not be empty.
std::vector<std::int32_t> assign_interval_clusters(const std::vector<std::size_t>& positions,
                                                   const std::vector<double>& centroids);

// Positions whose label equals the first label, plus the last position, ascending. A copy of
// `positions` when either list is empty or the first label is negative.
std::vector<std::size_t> cuts_from_cluster_labels(const std::vector<std::size_t>& positions,
                                                  const std::vector<std::int32_t>& labels);

}  // namespace quorvane
