#include "decomposition/classic/cuts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <array>
#include <cstring>
#include <string.h>

#include "diagnostics.hpp"

namespace quorvane {
namespace {

// Whether the pieces of `a`, joined, equal the pieces of `b`, joined: a walk over both lists
// that compares the overlapping parts of the current pieces.
template <class ListA, class ListB>
bool same_pieces(const ListA& a, const ListB& b) {
    std::size_t ai = 0, ao = 0, bi = 0, bo = 0;
    while (true) {
        while (ai < a.size() && ao == a[ai].size()) {
            ++ai;
            ao = 0;
        }
        while (bi < b.size() && bo == b[bi].size()) {
            ++bi;
            bo = 0;
        }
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

std::size_t find_substring(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
    if (needle.empty()) return from;
    // glibc's memmem is a two-way search: linear time, fast on long arrays.
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::string_view::npos;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

std::vector<std::size_t> find_occurrences(std::string_view text, std::string_view cut) {
    std::vector<std::size_t> starts;
    if (cut.empty()) return starts;
    std::size_t pos = find_substring(text, cut, 0);
    while (pos != std::string_view::npos) {
        starts.push_back(pos);
        pos = find_substring(text, cut, pos + cut.size());
    }
    return starts;
}

LengthCounts count_lengths(const std::vector<std::size_t>& lengths) {
    LengthCounts counts;
    for (std::size_t len : lengths) ++counts[len];
    return counts;
}

std::optional<CutScore> score_cut_sequence(std::string_view array, std::string_view cut) {
    const std::vector<std::size_t> occ = find_occurrences(array, cut);
    if (occ.empty()) return std::nullopt;

    // Piece i runs from the end of occurrence i-1 (or 0) to occurrence i (or the end).
    std::vector<std::size_t> lengths;
    lengths.reserve(occ.size() + 1);
    std::size_t piece_start = 0;
    for (std::size_t start : occ) {
        lengths.push_back(start - piece_start + cut.size());
        piece_start = start + cut.size();
    }
    if (piece_start < array.size()) lengths.push_back(array.size() - piece_start + cut.size());

    const LengthCounts counts = count_lengths(lengths);
    std::size_t mode = 0;
    std::size_t mode_count = 0;
    for (const auto& [len, count] : counts) {
        if (count >= mode_count) {  // ties go to the entry reached last
            mode = len;
            mode_count = count;
        }
    }
    const double n = static_cast<double>(lengths.size());
    const auto half_mode = static_cast<std::size_t>(static_cast<double>(mode) * 0.5);
    std::size_t n_short = 0;
    for (std::size_t len : lengths) n_short += len < half_mode ? 1 : 0;
    const double mode_frac = static_cast<double>(mode_count) / n;
    return CutScore{(1.0 - 0.5 * static_cast<double>(n_short) / n) * mode_frac, mode};
}

std::vector<std::string> decompose_by_cut(std::string_view sequence, std::string_view cut, bool verbose) {
    const std::vector<std::size_t> occ = find_occurrences(sequence, cut);
    if (occ.empty()) return {std::string(sequence)};

    std::vector<std::string> monomers;
    monomers.reserve(occ.size() + 1);
    if (occ.front() > 0) {
        monomers.emplace_back(sequence.substr(0, occ.front()));
        if (verbose) diag_line(fmt::format("Flank: {}bp", occ.front()));
    }
    for (std::size_t i = 0; i < occ.size(); ++i) {
        const std::size_t end = i + 1 < occ.size() ? occ[i + 1] : sequence.size();
        monomers.emplace_back(sequence.substr(occ[i], end - occ[i]));
        if (verbose) {
            const std::size_t len = end - occ[i];
            diag_line(fmt::format("Monomer {}: {}bp (cut {}bp + part {}bp)", i + 1, len, cut.size(),
                                  len - cut.size()));
        }
    }

    // Non-overlapping occurrences in increasing order give contiguous pieces covering the array.
    assert(joins_back(monomers, sequence));
    return monomers;
}

std::vector<std::string> even_split(std::string_view sequence, std::size_t period) {
    std::vector<std::string> chunks;
    if (period == 0 || sequence.size() < period) return {std::string(sequence)};
    const std::size_t k = sequence.size() / period;
    chunks.reserve(k);
    for (std::size_t i = 0; i + 1 < k; ++i) chunks.emplace_back(sequence.substr(i * period, period));
    chunks.emplace_back(sequence.substr((k - 1) * period));
    return chunks;
}

}  // namespace quorvane
