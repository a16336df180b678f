#include "decomposition/anchor_graph.hpp"

#include <stdexcept>

namespace quorvane {

std::optional<std::vector<std::string>> select_anchors(const std::vector<HintCandidate>&) {
    throw std::logic_error("not built yet");
}

AnchorGraph build_anchor_graph(std::string_view, std::vector<std::string>, bool) {
    throw std::logic_error("not built yet");
}

std::vector<AnchorHit> find_anchor_hits(std::string_view, const std::vector<std::string>&, bool) {
    throw std::logic_error("not built yet");
}

std::pair<TransitionCounts, TransitionDists> count_transitions(const std::vector<AnchorHit>&) {
    throw std::logic_error("not built yet");
}

void apply_selection(AnchorGraph&, const AnchorSelection&, bool) { throw std::logic_error("not built yet"); }

std::optional<std::vector<std::string>> cut_at_cycle(const AnchorGraph&, bool) {
    throw std::logic_error("not built yet");
}

AnchorSelection evaluate_anchor_candidates(std::string_view, const TransitionCounts&,
                                           const std::vector<AnchorHit>&, bool) {
    throw std::logic_error("not built yet");
}

std::pair<std::vector<double>, std::size_t> cluster_intervals(const std::vector<double>&) {
    throw std::logic_error("not built yet");
}

std::vector<std::int32_t> assign_interval_clusters(const std::vector<std::size_t>&, const std::vector<double>&) {
    throw std::logic_error("not built yet");
}

std::vector<std::size_t> cuts_from_cluster_labels(const std::vector<std::size_t>&, const std::vector<std::int32_t>&) {
    throw std::logic_error("not built yet");
}

}  // namespace quorvane
