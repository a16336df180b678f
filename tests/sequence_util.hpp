#pragma once
// What the unit tests share: random and repeated sequences, and the plain dynamic-programming
// edit distance the fast kernels and searches are checked against. (Runs of the binary, temporary
// directories and the output files' header lines are in e2e_util.hpp.)
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::test_util {

// `len` letters drawn uniformly from `alphabet` (rng() modulo its size) by any standard engine.
template <typename Engine>
std::string random_text(Engine& rng, std::size_t len, std::string_view alphabet = "ACGT") {
    std::string s(len, 'A');
    for (char& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
}

// `len` random bases A/C/G/T.
inline std::string random_bases(std::mt19937_64& rng, std::size_t len) { return random_text(rng, len); }

// `unit` repeated `copies` times.
inline std::string repeat(std::string_view unit, std::size_t copies) {
    std::string s;
    s.reserve(unit.size() * copies);
    for (std::size_t i = 0; i < copies; ++i) s += unit;
    return s;
}

// Last row of the plain dynamic-programming Levenshtein matrix of a (rows) and b (columns):
// row[l] = distance(a, b[0 .. l)). The reference the fast kernels are checked against.
inline std::vector<std::uint64_t> dp_last_row(std::string_view a, std::string_view b) {
    std::vector<std::uint64_t> prev(b.size() + 1), cur(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        cur[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
        }
        std::swap(prev, cur);
    }
    return prev;
}

// Plain dynamic-programming Levenshtein distance.
inline std::uint64_t dp_distance(std::string_view a, std::string_view b) { return dp_last_row(a, b).back(); }

}  // namespace quorvane::test_util
