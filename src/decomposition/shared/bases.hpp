#pragma once
// 2-bit codes of the four bases, for k-mers packed into integers.
#include <array>
#include <cstdint>

namespace quorvane {

// Code of an upper-case base: A 0, C 1, G 2, T 3; 4 for every other byte.
inline constexpr std::array<std::uint8_t, 256> BASE_CODE = [] {
    std::array<std::uint8_t, 256> t{};
    t.fill(4);
    t['A'] = 0;
    t['C'] = 1;
    t['G'] = 2;
    t['T'] = 3;
    return t;
}();

}  // namespace quorvane
