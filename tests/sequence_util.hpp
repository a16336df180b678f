#pragma once
// Small sequence builders shared by the decomposition tests.
#include <cstddef>
#include <random>
#include <string>

namespace quorvane::test_util {

// `len` random bases A/C/G/T.
inline std::string random_bases(std::mt19937_64& rng, std::size_t len) {
    std::string s(len, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

// `unit` repeated `copies` times.
inline std::string repeat(const std::string& unit, std::size_t copies) {
    std::string s;
    for (std::size_t i = 0; i < copies; ++i) s += unit;
    return s;
}

}  // namespace quorvane::test_util
