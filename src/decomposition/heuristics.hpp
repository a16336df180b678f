#pragma once
// Refinement of a classic decomposition: merging, splitting and edit-distance boundary moves.
#include <string>
#include <vector>

namespace quorvane {

// Refined monomer list; joined it always equals the joined input.
std::vector<std::string> refine_monomers(const std::vector<std::string>& monomers, const std::string& cut,
                                         const std::vector<std::string>& alternatives, bool verbose);

}  // namespace quorvane
