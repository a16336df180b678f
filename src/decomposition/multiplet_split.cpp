#include "decomposition/multiplet_split.hpp"

#include <stdexcept>

namespace quorvane {

AutocorrDecomposition decompose_by_autocorrelation(std::string_view, bool) {
    throw std::logic_error("the autocorrelation method is not built yet");
}

}  // namespace quorvane
