// Candidate evaluation: every anchor of a frequent transition is tried as a cut point; the
// intervals between its hits give its period (several interval clusters: a multi-region
// pattern), the survivors of the cut-count and period filters are scored by the edit distance
// between adjacent monomers, and the best one is chosen with the anchors of nearly its period.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"
#include "decomposition/shared/edit_distance.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"
#include "decomposition/shared/lists.hpp"
#include "diagnostics.hpp"

namespace quorvane {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr std::size_t MIN_TRANSITION_COUNT = 3;  // a transition must occur more than twice
constexpr std::size_t MIN_POSITIONS = 4;
constexpr std::size_t MIN_CUTS = 10;
constexpr double MIN_PERIOD = 30.0;         // bp, per cluster
constexpr double MAX_LOW_CV = 2.0;
constexpr std::size_t MAX_MEASURED = 10;    // low-CV candidates scored by edit distance
constexpr std::size_t MAX_ED_PAIR_LEN = 2000;
constexpr double MIN_SIMILARITY = 0.3;
constexpr double MAX_ED_PER_BP = 1.0;
constexpr double ALT_PERIOD_LO = 0.9;
constexpr double ALT_PERIOD_HI = 1.1;
constexpr std::size_t MAX_ALTERNATIVES = 5;

// First 20 bytes of an anchor, as the messages show it.
std::string_view shown(std::string_view anchor) { return anchor.substr(0, std::min<std::size_t>(20, anchor.size())); }

// The anchor as a table cell: whole up to 18 bytes, else its first 15 bytes and "...".
std::string cell(std::string_view anchor) {
    if (anchor.size() <= 18) return std::string(anchor);
    return std::string(anchor.substr(0, 15)) + "...";
}

std::string value_cell(double v) { return std::isfinite(v) ? fmt::format("{:.1f}", v) : std::string("N/A"); }

std::string cluster_suffix(std::size_t clusters) {
    return clusters >= 2 ? fmt::format(" ({} clusters)", clusters) : std::string();
}

double expected_length(double period, std::size_t clusters) {
    return period / static_cast<double>(std::max<std::size_t>(clusters, 1));
}

// Coefficient of variation of the gaps between consecutive cut positions (>= 2 of them).
double gap_cv(const std::vector<std::size_t>& cuts) {
    std::vector<double> gaps;
    gaps.reserve(cuts.size() - 1);
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) gaps.push_back(static_cast<double>(cuts[i + 1] - cuts[i]));
    // Gaps of 0 only (a mean of 0) measure no spread at all: such cuts are never preferred.
    if (std::all_of(gaps.begin(), gaps.end(), [](double g) { return g == 0.0; })) return INF;
    return compute_cv(gaps);
}

// First pass for one anchor: nothing when it is dropped.
std::optional<AnchorCandidate> first_pass(const std::string& anchor, std::vector<std::size_t> positions,
                                          bool verbose) {
    if (!std::is_sorted(positions.begin(), positions.end())) std::sort(positions.begin(), positions.end());
    if (positions.size() < MIN_POSITIONS) return std::nullopt;
    std::vector<double> intervals(positions.size() - 1);
    for (std::size_t i = 0; i + 1 < positions.size(); ++i) {
        intervals[i] = static_cast<double>(positions[i + 1] - positions[i]);
    }
    AnchorCandidate c;
    c.anchor = anchor;
    PeriodModel& m = c.model;
    std::tie(m.centroids, m.clusters) = cluster_intervals(intervals);
    m.period = 0.0;
    for (double x : m.centroids) m.period += x;
    c.cut_positions = cuts_from_cluster_labels(positions, assign_interval_clusters(positions, m.centroids));
    c.cuts = c.cut_positions.size();
    if (c.cuts < MIN_CUTS) {
        if (verbose) {
            diag_line(fmt::format("  Skipping '{}': only {} cuts (minimum {})", shown(anchor), c.cuts, MIN_CUTS));
        }
        return std::nullopt;
    }
    const double est = expected_length(m.period, m.clusters);
    if (est < MIN_PERIOD) {
        if (verbose) {
            diag_line(fmt::format("  Skipping '{}': period too short ({:.0f}bp < {:.0f}bp)", shown(anchor), est,
                                  MIN_PERIOD));
        }
        return std::nullopt;
    }
    m.cv = gap_cv(c.cut_positions);
    return c;
}

ScoredCandidate unmeasured(const AnchorCandidate& c) {
    return ScoredCandidate{{c.anchor}, c.model, c.cuts, INF, INF, INF};
}

// Second pass for one low-CV candidate: nothing when it is rejected.
std::optional<ScoredCandidate> measure(std::string_view sequence, const AnchorCandidate& c, bool verbose) {
    const std::vector<std::size_t>& cuts = c.cut_positions;
    // Adjacent monomers a = [c(i), c(i+1)) and b = [c(i+1), c(i+2)), both at most 2000 bytes.
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    for (std::size_t i = 0; i + 2 < cuts.size(); ++i) {
        const std::string_view a = sequence.substr(cuts[i], cuts[i + 1] - cuts[i]);
        const std::string_view b = sequence.substr(cuts[i + 1], cuts[i + 2] - cuts[i + 1]);
        if (a.size() <= MAX_ED_PAIR_LEN && b.size() <= MAX_ED_PAIR_LEN) pairs.emplace_back(a, b);
    }
    const std::vector<std::uint64_t> measured = levenshtein_many(pairs);
    std::vector<double> distances;
    distances.reserve(measured.size());
    double sim_sum = 0.0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const double d = static_cast<double>(measured[i]);
        distances.push_back(d);
        const std::size_t longer = std::max(pairs[i].first.size(), pairs[i].second.size());
        sim_sum += longer == 0 ? 1.0 : 1.0 - d / static_cast<double>(longer);
    }
    if (distances.empty()) {
        if (verbose) {
            diag_line(fmt::format("  Skipping '{}': monomers too dissimilar (sim={:.2f} < {:.2f})", shown(c.anchor),
                                  0.0, MIN_SIMILARITY));
        }
        return std::nullopt;
    }
    const double n = static_cast<double>(distances.size());
    double sum = 0.0;
    for (double d : distances) sum += d;
    const double mean_ed = sum / n;
    double sq = 0.0;
    for (double d : distances) sq += (d - mean_ed) * (d - mean_ed);
    const double std_ed = std::sqrt(sq / n);
    const double sim = sim_sum / n;

    const double est = expected_length(c.model.period, c.model.clusters);
    const double score = (c.cuts == 0 || !(est > 0.0) || !std::isfinite(mean_ed))
                             ? INF
                             : mean_ed / static_cast<double>(c.cuts);
    if (sim < MIN_SIMILARITY) {
        if (verbose) {
            diag_line(fmt::format("  Skipping '{}': monomers too dissimilar (sim={:.2f} < {:.2f})", shown(c.anchor),
                                  sim, MIN_SIMILARITY));
        }
        return std::nullopt;
    }
    const double ed_per_bp = mean_ed / est;
    if (ed_per_bp > MAX_ED_PER_BP) {
        if (verbose) {
            diag_line(fmt::format("  Skipping '{}': ed_per_bp={:.2f} > 1.0 (ED exceeds monomer length, not a repeat)",
                                  shown(c.anchor), ed_per_bp));
        }
        return std::nullopt;
    }
    if (verbose) {
        diag_line(fmt::format(
            "  Candidate: {}... period={:.0f}, CV={:.3f}, meanED={:.1f}, stdED={:.1f}, score={:.1f}, sim={:.2f}, "
            "cuts={}{} [full ED]",
            shown(c.anchor), c.model.period, c.model.cv, mean_ed, std_ed, score, sim, c.cuts,
            cluster_suffix(c.model.clusters)));
    }
    return ScoredCandidate{{c.anchor}, c.model, c.cuts, mean_ed, std_ed, score};
}

void write_candidate_table(const std::vector<AnchorCandidate>& kept) {
    diag_line(fmt::format("  Pass 1: {} candidates after CV/cuts filter", kept.size()));
    diag_line("  All candidates (sorted by CV):");
    diag_line(fmt::format("  {:20} {:>8} {:>8} {:>6} {:>8}", "Anchor", "Period", "CV", "Cuts", "Clusters"));
    for (const AnchorCandidate& c : kept) {
        diag_line(fmt::format("  {:20} {:>8.0f} {:>8.3f} {:>6} {:>8}", cell(c.anchor), c.model.period, c.model.cv,
                              c.cuts, c.model.clusters));
    }
    diag_line("");
}

void write_final_table(const std::vector<ScoredCandidate>& scored) {
    diag_line(fmt::format("  Final candidates (before sorting, score={}):", "mean_ed/cuts"));
    diag_line(fmt::format("  {:20} {:>8} {:>8} {:>8} {:>8} {:>8} {:>6}", "Anchor", "Period", "CV", "MeanED", "StdED",
                          "Score", "Cuts"));
    for (const ScoredCandidate& s : scored) {
        diag_line(fmt::format("  {:20} {:>8.0f} {:>8.3f} {:>8} {:>8} {:>8} {:>6}", cell(s.cycle[0]), s.model.period, s.model.cv,
                              value_cell(s.mean_ed), value_cell(s.std_ed), value_cell(s.score), s.cuts));
    }
    diag_line("");
}

// score ascending, cv ascending, cuts descending, clusters ascending.
bool ranks_before(const ScoredCandidate& a, const ScoredCandidate& b) {
    if (a.score != b.score) return a.score < b.score;
    if (a.model.cv != b.model.cv) return a.model.cv < b.model.cv;
    if (a.cuts != b.cuts) return a.cuts > b.cuts;
    return a.model.clusters < b.model.clusters;
}

// Both ends of every transition seen often enough. An ordered set: candidates are evaluated in
// ascending byte order, the same on every run.
std::set<std::string> candidate_anchors(const TransitionCounts& transition_counts) {
    std::set<std::string> candidates;
    for (const auto& [key, count] : transition_counts) {
        if (count >= MIN_TRANSITION_COUNT) {
            candidates.insert(key.first);
            candidates.insert(key.second);
        }
    }
    return candidates;
}

// Positions of every candidate (in the set's order), gathered in one scan of the hits.
std::vector<std::vector<std::size_t>> candidate_positions(const std::set<std::string>& candidates,
                                                          const std::vector<AnchorHit>& hits) {
    std::vector<std::vector<std::size_t>> positions(candidates.size());
    std::unordered_map<std::string_view, std::size_t> index;
    std::size_t i = 0;
    for (const std::string& c : candidates) index.emplace(c, i++);
    for (const AnchorHit& h : hits) {
        const auto it = index.find(h.anchor);
        if (it != index.end()) positions[it->second].push_back(h.pos);
    }
    return positions;
}

// The candidates that pass the first pass, by CV ascending (ties in candidate order).
std::vector<AnchorCandidate> first_pass_all(const std::set<std::string>& candidates,
                                            std::vector<std::vector<std::size_t>> positions, bool verbose) {
    std::vector<AnchorCandidate> kept;
    std::size_t i = 0;
    for (const std::string& c : candidates) {
        if (auto cand = first_pass(c, std::move(positions[i++]), verbose)) kept.push_back(std::move(*cand));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const AnchorCandidate& a, const AnchorCandidate& b) { return a.model.cv < b.model.cv; });
    if (verbose && !kept.empty()) write_candidate_table(kept);
    return kept;
}

// The second pass: the first MAX_MEASURED low-CV candidates measured by edit distance (those
// rejected dropped), then every high-CV candidate unmeasured.
std::vector<ScoredCandidate> score_candidates(std::string_view sequence, const std::vector<AnchorCandidate>& kept,
                                              bool verbose) {
    std::vector<ScoredCandidate> scored;
    std::size_t measured = 0;
    for (const AnchorCandidate& c : kept) {
        if (c.model.cv > MAX_LOW_CV) continue;
        if (measured == MAX_MEASURED) break;
        ++measured;
        if (auto s = measure(sequence, c, verbose)) scored.push_back(std::move(*s));
    }
    for (const AnchorCandidate& c : kept) {
        if (!(c.model.cv > MAX_LOW_CV)) continue;
        if (verbose) {
            diag_line(fmt::format(
                "  Candidate: {}... period={:.0f}, CV={:.3f}, meanED=N/A, stdED=N/A, score=N/A, cuts={}{} "
                "[no ED - high CV]",
                shown(c.anchor), c.model.period, c.model.cv, c.cuts, cluster_suffix(c.model.clusters)));
        }
        scored.push_back(unmeasured(c));
    }
    return scored;
}

// Without any scored candidate: the first of the most frequent transitions in key order.
AnchorSelection most_frequent_selection(const TransitionCounts& transition_counts, bool verbose) {
    const TransitionCounts::value_type* top = nullptr;
    for (const auto& entry : transition_counts) {
        if (top == nullptr || entry.second > top->second) top = &entry;
    }
    AnchorSelection result;
    result.cycle = {top->first.first};
    if (verbose) diag_line(fmt::format("  Fallback to most frequent: {}...", shown(top->first.first)));
    return result;
}

// The best-ranked candidate, with the finite-score candidates of about its period as alternatives.
AnchorSelection best_selection(std::vector<ScoredCandidate> scored, bool verbose) {
    if (verbose) write_final_table(scored);
    std::stable_sort(scored.begin(), scored.end(), ranks_before);
    const ScoredCandidate& best = scored.front();
    AnchorSelection result;
    const double lo = ALT_PERIOD_LO * best.model.period;
    const double hi = ALT_PERIOD_HI * best.model.period;
    for (std::size_t i = 1; i < scored.size() && result.alternatives.size() < MAX_ALTERNATIVES; ++i) {
        const ScoredCandidate& s = scored[i];
        if (std::isfinite(s.score) && s.model.period >= lo && s.model.period <= hi) result.alternatives.push_back(s.cycle[0]);
    }
    if (verbose) {
        const std::string ed_part = std::isfinite(best.mean_ed) && std::isfinite(best.std_ed)
                                        ? fmt::format(", meanED={:.1f}, stdED={:.1f}, score={:.1f}", best.mean_ed,
                                                      best.std_ed, best.score)
                                        : std::string();
        diag_line(fmt::format("  Selected: {}... period={:.0f}, CV={:.3f}{}{}", shown(best.cycle[0]),
                              best.model.period, best.model.cv, ed_part, cluster_suffix(best.model.clusters)));
        if (!result.alternatives.empty()) {
            diag_line(fmt::format("  Alternative anchors (same period): {}", result.alternatives.size()));
        }
    }
    result.cycle = best.cycle;
    result.model = best.model;
    return result;
}

}  // namespace

AnchorSelection evaluate_anchor_candidates(std::string_view sequence, const TransitionCounts& transition_counts,
                                           const std::vector<AnchorHit>& hits, bool verbose) {
    if (transition_counts.empty()) return AnchorSelection{};
    const std::set<std::string> candidates = candidate_anchors(transition_counts);
    const std::vector<AnchorCandidate> kept =
        first_pass_all(candidates, candidate_positions(candidates, hits), verbose);
    std::vector<ScoredCandidate> scored = score_candidates(sequence, kept, verbose);
    if (scored.empty()) return most_frequent_selection(transition_counts, verbose);
    return best_selection(std::move(scored), verbose);
}

}  // namespace quorvane
