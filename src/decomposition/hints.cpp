/*
 * Defines four hint functions that each ignore their arguments and throw std::logic_error, so
 * every call ends in that exception and none returns a value.
 */
#include "decomposition/hints.hpp"

#include <stdexcept>

namespace quorvane {

std::size_t hint_min_count(std::size_t) { throw std::logic_error("hint_min_count is not built yet"); }

HintLists discover_hints(std::string_view, std::size_t) {
    throw std::logic_error("discover_hints is not built yet");
}

std::optional<HintCandidate> score_hint(std::string_view, const Hint&) {
    throw std::logic_error("score_hint is not built yet");
}

// No Decomposition is ever produced here; a caller must catch std::logic_error.
Decomposition fs_tree_fallback(std::string_view, const std::vector<Hint>&, bool) {
    throw std::logic_error("fs_tree_fallback is not built yet");
}

}  // namespace quorvane
