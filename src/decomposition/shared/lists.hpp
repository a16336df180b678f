#pragma once
// Checks and measures over lists of monomers that both methods use: whether a list joins back to
// its array, whether two lists join to the same text, and the coefficient of variation.
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// True when the monomers, joined in order, give back `sequence` byte for byte (no join is built).
bool joins_back(const std::vector<std::string>& monomers, std::string_view sequence);

// True when the two lists, each joined without separator, give the same text (no join is built).
bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Population standard deviation / mean; 0 when the mean is exactly 0 (or the list is empty).
double compute_cv(const std::vector<double>& values);

}  // namespace quorvane
