#include "decomposition/fs_tree.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>

#include "decomposition/decompose.hpp"

namespace quorvane {
namespace {

constexpr std::uint8_t NOT_ACGT = 4;

// Letter codes A=0, C=1, G=2, T=3 and NOT_ACGT for every other byte, with one NOT_ACGT byte of
// padding at the end so that a lookup one past the array needs no bounds check.
std::vector<std::uint8_t> letter_codes(std::string_view sequence) {
    std::vector<std::uint8_t> codes(sequence.size() + 1, NOT_ACGT);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sequence.data());
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        const unsigned char b = bytes[i];
        // Branch-free so that the loop vectorises.
        codes[i] = static_cast<std::uint8_t>((b == 'A') * 0 + (b == 'C') * 1 + (b == 'G') * 2 + (b == 'T') * 3 +
                                             (b != 'A' && b != 'C' && b != 'G' && b != 'T') * NOT_ACGT);
    }
    return codes;
}

// Non-overlapping occurrences of `unit` in `sequence`, left to right.
std::size_t count_non_overlapping(std::string_view sequence, std::string_view unit) {
    if (unit.size() == 1) return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), unit[0]));
    std::size_t count = 0;
    std::size_t pos = find_substring(sequence, unit, 0);
    while (pos != std::string_view::npos) {
        ++count;
        pos = find_substring(sequence, unit, pos + unit.size());
    }
    return count;
}

// The node picked at one depth: the largest count, the last such node in creation order.
struct LevelPick {
    std::size_t count = 0;
    std::size_t first_start = 0;  // first (smallest) start offset of the picked node
};

// Grows the tree breadth first, one depth at a time, and returns the pick of every depth from 2
// up to max_depth while nodes remain. Nodes of one depth are created in the order of their
// parents and, per parent, of the letters A, C, G, T: that is the lexicographic order of their
// texts, which decides ties between equal counts. Only one depth's occurrences are held at once.
template <class Pos>
std::vector<LevelPick> grow_tree(std::string_view sequence, const std::vector<Pos>& root, std::size_t min_count,
                                 std::size_t max_depth) {
    std::vector<LevelPick> picks;
    const std::vector<std::uint8_t> codes = letter_codes(sequence);

    std::vector<Pos> cur = root;
    std::vector<std::size_t> bounds{0, cur.size()};  // node i is cur[bounds[i], bounds[i+1])
    std::vector<Pos> next;
    std::vector<std::size_t> next_bounds;
    next.reserve(cur.size());
    // One bucket per letter plus one for occurrences that end; each can take a whole node.
    std::array<std::vector<Pos>, 5> buckets;
    for (auto& bucket : buckets) bucket.resize(cur.size());

    for (std::size_t depth = 1; depth < max_depth; ++depth) {
        next.clear();
        next_bounds.assign(1, 0);
        LevelPick pick;
        for (std::size_t node = 0; node + 1 < bounds.size(); ++node) {
            std::array<std::size_t, 5> fill{};
            for (std::size_t i = bounds[node]; i < bounds[node + 1]; ++i) {
                const Pos start = cur[i];
                // An occurrence ends at start + depth - 1 <= size - 1, so the lookup is at most
                // at the padding byte.
                const std::uint8_t code = codes[static_cast<std::size_t>(start) + depth];
                buckets[code][fill[code]++] = start;
            }
            for (std::size_t letter = 0; letter < 4; ++letter) {
                if (fill[letter] <= min_count) continue;
                next.insert(next.end(), buckets[letter].begin(),
                            buckets[letter].begin() + static_cast<std::ptrdiff_t>(fill[letter]));
                next_bounds.push_back(next.size());
                if (fill[letter] >= pick.count) pick = LevelPick{fill[letter], buckets[letter][0]};
            }
        }
        if (next.empty()) break;
        picks.push_back(pick);
        std::swap(cur, next);
        std::swap(bounds, next_bounds);
    }
    return picks;
}

template <class Pos>
std::vector<LevelPick> picks_for_base(std::string_view sequence, char base, std::size_t min_count,
                                      std::size_t max_depth) {
    std::vector<Pos> positions;
    const std::size_t n_base =
        static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), base));
    if (n_base <= min_count) return {};
    positions.reserve(n_base);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        if (sequence[i] == base) positions.push_back(static_cast<Pos>(i));
    }
    return grow_tree<Pos>(sequence, positions, min_count, max_depth);
}

}  // namespace

std::optional<std::string> smallest_repeat_unit(std::string_view text) {
    const std::size_t len = text.size();
    if (len < 2) return std::nullopt;
    for (std::size_t n = 1; n <= len / 2; ++n) {
        if (len % n != 0) continue;
        // text is a repetition of its first n bytes exactly when it equals itself shifted by n.
        if (std::memcmp(text.data(), text.data() + n, len - n) == 0) return std::string(text.substr(0, n));
    }
    return std::nullopt;
}

std::vector<Hint> fs_tree_hints(std::string_view sequence, char base, std::size_t min_count, std::size_t max_depth) {
    if (base >= 'a' && base <= 'z') base = static_cast<char>(base - 'a' + 'A');
    // No text is longer than the array, so deeper levels cannot exist.
    max_depth = std::min(max_depth, sequence.size());
    if (max_depth < 2) return {};

    const std::vector<LevelPick> picks =
        sequence.size() < std::numeric_limits<std::uint32_t>::max()
            ? picks_for_base<std::uint32_t>(sequence, base, min_count, max_depth)
            : picks_for_base<std::uint64_t>(sequence, base, min_count, max_depth);

    std::vector<Hint> hints;
    std::vector<std::string> reported;
    for (std::size_t i = 0; i < picks.size(); ++i) {
        const std::size_t depth = i + 2;
        const std::string_view text = sequence.substr(picks[i].first_start, depth);
        std::optional<std::string> unit = smallest_repeat_unit(text);
        const std::string kmer = unit ? std::move(*unit) : std::string(text);
        if (std::find(reported.begin(), reported.end(), kmer) != reported.end()) continue;
        const std::size_t count = unit ? count_non_overlapping(sequence, kmer) : picks[i].count;
        hints.push_back(Hint{kmer, kmer.size(), count});
        reported.push_back(kmer);
    }
    return hints;
}

}  // namespace quorvane
