#pragma once
// The classic method without a cut list: anchor-graph decomposition with its tree-based fallback.
#include <cstddef>
#include <string_view>

#include "decomposition/records.hpp"

namespace quorvane {

// Decomposes the oriented, upper-cased array; `depth` is already capped by the caller.
Decomposition decompose_by_anchor_graph(std::string_view sequence, std::size_t depth, bool verbose);

}  // namespace quorvane
