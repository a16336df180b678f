#include "decomposition/fs_tree.hpp"

#include <stdexcept>

namespace quorvane {

std::vector<Hint> fs_tree_hints(std::string_view, char, std::size_t, std::size_t) {
    throw std::logic_error("fs_tree_hints is not built yet");
}

std::optional<std::string> smallest_repeat_unit(std::string_view) {
    throw std::logic_error("smallest_repeat_unit is not built yet");
}

}  // namespace quorvane
