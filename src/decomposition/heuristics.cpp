#include "decomposition/heuristics.hpp"

#include <stdexcept>

namespace quorvane {

std::vector<std::string> refine_monomers(const std::vector<std::string>&, const std::string&,
                                         const std::vector<std::string>&, bool) {
    throw std::logic_error("the refinement stages are not built yet");
}

}  // namespace quorvane
