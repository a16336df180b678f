#pragma once
// Unit-cost Levenshtein distance, in every form the decomposition needs: with the process-wide
// length limit for the annotation columns, with the refinement's fixed length limit, exact,
// stopped early at a distance cap, and bit-parallel kernels that measure many texts at once.
//
// Naming: a length limit ("bounded_edit_distance", "edit_distance") says when a distance is not
// computed at all; a distance cap ("levenshtein_at_most", "distance_below") lets an alignment stop
// as soon as the result is known to exceed the cap.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane {

// Length limit (bytes) of edit_distance; set once from --max-ed-len before any worker starts.
inline constexpr std::size_t DEFAULT_MAX_ED_LEN = 10000;  // until --max-ed-len sets MAX_ED_LEN
extern std::size_t MAX_ED_LEN;

// Texts longer than this (bytes) are never compared by bounded_edit_distance.
inline constexpr std::size_t REFINE_ED_MAX_LEN = 2000;

// Exact Levenshtein distance of a and b; ED_NOT_COMPUTED when either is longer than MAX_ED_LEN.
std::uint64_t edit_distance(std::string_view a, std::string_view b);

// Exact Levenshtein distance when both texts are at most REFINE_ED_MAX_LEN bytes, else
// ED_NOT_COMPUTED (9223372036854775807) without computing.
std::uint64_t bounded_edit_distance(std::string_view a, std::string_view b);

// Exact Levenshtein distance without any length limit.
std::uint64_t levenshtein(std::string_view a, std::string_view b);

// Levenshtein distance when it is at most `cap`; any value above `cap` otherwise (cheaper).
std::uint64_t levenshtein_at_most(std::string_view a, std::string_view b, std::uint64_t cap);

// bounded_edit_distance(a, b) when it is below `limit`; otherwise some value >= limit (the
// alignment stops as soon as it cannot get below).
std::uint64_t distance_below(std::string_view a, std::string_view b, std::uint64_t limit);

// Exact Levenshtein distance of each pair (same values as `levenshtein`), computed several
// pairs side by side in vector registers; the results are in the order of the pairs. Memory
// grows with 64 bytes per byte of the longest text: meant for monomer-sized texts.
std::vector<std::uint64_t> levenshtein_many(const std::vector<std::pair<std::string_view, std::string_view>>& pairs);

// A template text prepared for bit-parallel alignment against many candidate windows.
struct TemplateProfile {
    std::size_t length = 0;            // template length m (bytes), at most 256
    std::size_t blocks = 0;            // 64-row blocks covering the template, ceil(m / 64)
    std::vector<std::uint64_t> peq;    // [byte * blocks + block]: bit r set when template byte 64*block + r equals byte
};

// Profile of `text` for template_distances; only the first 256 bytes are used.
TemplateProfile prepare_template(std::string_view text);

// Most windows template_distances measures in one call.
inline constexpr std::size_t TEMPLATE_BATCH = 8;

// Unit-cost Levenshtein distances, every byte compared exactly, between the profiled template
// and up to TEMPLATE_BATCH windows at once (out[i] for windows[i]); the windows share each
// vector instruction.
void template_distances(const TemplateProfile& profile, const std::string_view* windows, std::size_t count,
                        std::uint64_t* out);

// A pattern of 1..64 bytes prepared for prefix_distances.
struct PatternBits {
    std::array<std::uint64_t, 256> peq{};  // bit i set where pattern byte i equals the index byte
    std::uint64_t high = 0;                // bit of the pattern's last byte
    std::size_t length = 0;                // pattern length (1..64)
};

// Bits of `pattern` (1..64 bytes) for prefix_distances.
PatternBits make_pattern_bits(std::string_view pattern);

// dist[l] = Levenshtein distance of the whole pattern and text[0 .. l), for l = 0 .. text.size();
// `dist` holds text.size() + 1 entries.
void prefix_distances(const PatternBits& bits, std::string_view text, std::uint64_t* dist);

}  // namespace quorvane
