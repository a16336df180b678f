#pragma once
// The multiplet split of the autocorrelation method: the array cut at the anchor positions, and
// stretches holding several copies of the period divided at the best matches of a template copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decomposition/records.hpp"

namespace quorvane {

// One piece of a multiplet split: the half-open span [start, end) of the array and its label.
struct Segment {
    std::string label;      // "anchor", "left_flank", "split_{n}x" or "no_anchor"
    std::size_t start = 0;  // first byte (offset into the array)
    std::size_t end = 0;    // one past the last byte
};

// Span between two consecutive boundaries of a multiplet split.
struct Interval {
    std::size_t start = 0;  // first byte
    std::size_t end = 0;    // one past the last byte; end > start
    std::size_t n = 1;      // estimated copies of the period, round((end - start) / P), at least 1
};

// Cuts the array at every anchor position, then divides each interval of n >= 2 copies of the
// period at the places that best match a template copy (or evenly without one). The segments
// are contiguous and cover [0, N); one "no_anchor" segment when `positions` is empty, which a
// run never passes (an anchor of find_anchor_by_period occurs at least twice).
std::vector<Segment> multiplet_split(std::string_view sequence, const std::vector<std::size_t>& positions,
                                     std::size_t period);

}  // namespace quorvane
