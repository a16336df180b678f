/*
 * Throws std::logic_error on every call instead of returning a decomposition.
 */
#include "decomposition/graph_decompose.hpp"

#include <stdexcept>

namespace quorvane {

Decomposition decompose_by_anchor_graph(std::string_view, std::size_t, bool) {
    throw std::logic_error("the anchor-graph decomposition is not built yet");
}

}  // namespace quorvane
