#pragma once
// The entry point of the autocorrelation method: period (autocorrelation.*), anchor k-mer for
// that period (anchor_by_period.*), multiplet split (multiplet_split.*), and the two fallbacks
// (no period: the whole array; no anchor: an even split).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// Decomposes the oriented, upper-cased array by the autocorrelation method: the whole array as
// "no_period" without a period, an even split without an anchor, the multiplet split otherwise.
AutocorrDecomposition decompose_by_autocorrelation(std::string_view sequence, bool verbose);

// Chunks of exactly `period` bytes, the last one taking the remainder (period >= 1).
std::vector<std::string> even_split(std::string_view sequence, std::size_t period);

}  // namespace quorvane
