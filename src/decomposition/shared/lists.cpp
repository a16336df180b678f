/*
 * Compares lists of strings by their concatenation without building it, and computes a coefficient
 * of variation. same_pieces keeps an index and an offset into each list; joins_back runs it
 * against a one-piece list holding the sequence.
 */
#include "decomposition/shared/lists.hpp"

#include <array>
#include <cmath>
#include <cstring>

namespace quorvane {
namespace {

// Whether the pieces of `a`, joined, equal the pieces of `b`, joined: a walk over both lists
// that compares the overlapping parts of the current pieces.
template <class ListA, class ListB>
bool same_pieces(const ListA& a, const ListB& b) {
    std::size_t ai = 0, ao = 0, bi = 0, bo = 0;
    while (true) {
        // Skips finished and empty pieces, so empty strings never end the walk early.
        while (ai < a.size() && ao == a[ai].size()) {
            ++ai;
            ao = 0;
        }
        while (bi < b.size() && bo == b[bi].size()) {
            ++bi;
            bo = 0;
        }
        // Equal only when both lists run out together; e.g. {"AC","GT"} against {"ACG"} leaves "T"
        // in a, giving false.
        if (ai == a.size() || bi == b.size()) return ai == a.size() && bi == b.size();
        const std::size_t n = std::min(a[ai].size() - ao, b[bi].size() - bo);
        if (std::memcmp(a[ai].data() + ao, b[bi].data() + bo, n) != 0) return false;
        ao += n;
        bo += n;
    }
}

}  // namespace

bool joins_back(const std::vector<std::string>& monomers, std::string_view sequence) {
    return same_pieces(monomers, std::array<std::string_view, 1>{sequence});
}

bool same_joined(const std::vector<std::string>& a, const std::vector<std::string>& b) { return same_pieces(a, b); }

double compute_cv(const std::vector<double>& values) {
    if (values.empty()) return 0.0;
    const double n = static_cast<double>(values.size());
    double sum = 0.0;
    for (double v : values) sum += v;
    const double mean = sum / n;
    // A negative mean yields a negative result.
    if (mean == 0.0) return 0.0;
    double ss = 0.0;
    for (double v : values) ss += (v - mean) * (v - mean);
    return std::sqrt(ss / n) / mean;
}

}  // namespace quorvane
