#pragma once
// The autocorrelation method: period, anchor for that period, multiplet split and fallbacks.
#include <string_view>

#include "decomposition/records.hpp"

namespace quorvane {

// Decomposes the oriented, upper-cased array by the autocorrelation method.
AutocorrDecomposition decompose_by_autocorrelation(std::string_view sequence, bool verbose);

}  // namespace quorvane
