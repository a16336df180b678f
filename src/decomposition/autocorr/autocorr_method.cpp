/*
 * Decomposes an array in three steps: estimate_period finds the period, search_anchor_for_period
 * looks for an anchor k-mer at that period, and multiplet_split cuts the array at the anchor's
 * positions. If no period is found, the whole array is one monomer labelled "no_period". If there
 * is a period but no anchor, the array is cut into period-sized chunks by even_split.
 */
#include "decomposition/autocorr/autocorr_method.hpp"

#include <fmt/format.h>

#include <cassert>
#include <optional>

#include "decomposition/autocorr/anchor_by_period.hpp"
#include "decomposition/autocorr/autocorrelation.hpp"
#include "decomposition/autocorr/multiplet_split.hpp"
#include "decomposition/shared/lists.hpp"
#include "diagnostics.hpp"

namespace quorvane {

std::vector<std::string> even_split(std::string_view sequence, std::size_t period) {
    std::vector<std::string> chunks;
    // A zero period or an array shorter than one period gives the whole array as a single chunk.
    if (period == 0 || sequence.size() < period) return {std::string(sequence)};
    const std::size_t k = sequence.size() / period;
    chunks.reserve(k);
    for (std::size_t i = 0; i + 1 < k; ++i) chunks.emplace_back(sequence.substr(i * period, period));
    // The last chunk takes the remainder: for 10 bytes with period 3, k = 3 and the chunks are 3,
    // 3 and 4 bytes.
    chunks.emplace_back(sequence.substr((k - 1) * period));
    return chunks;
}

AutocorrDecomposition decompose_by_autocorrelation(std::string_view sequence, bool verbose) {
    AutocorrDecomposition out;
    const std::optional<PeriodEstimate> estimate = estimate_period(sequence, verbose);
    if (!estimate) {
        out.monomers.emplace_back(sequence);
        out.labels.emplace_back("no_period");
        // With no period, the reported period is the array length, to match its single monomer.
        out.period = sequence.size();
        return out;
    }
    const std::size_t period = estimate->period;
    out.period = period;
    out.autocorr_period = period;
    out.autocorr = estimate->autocorr;

    const std::optional<PeriodAnchor> anchor = search_anchor_for_period(sequence, period, verbose);
    if (!anchor) {
        out.monomers = even_split(sequence, period);
        out.labels.assign(out.monomers.size(), "even_split");
        return out;
    }

    const std::vector<Segment> segments = multiplet_split(sequence, anchor->positions, period);
    if (verbose) {
        std::size_t n_anchor = 0, n_split = 0, n_flank = 0;
        for (const Segment& s : segments) {
            // Labels are counted by their text, so one segment can be counted in more than one
            // tally.
            n_anchor += s.label == "anchor" ? 1 : 0;
            n_split += s.label.starts_with("split_") ? 1 : 0;
            n_flank += s.label.find("flank") != std::string::npos ? 1 : 0;
        }
        diag_line(fmt::format("  Multiplet split: {} monomers ({} anchor, {} split, {} flank)", segments.size(),
                              n_anchor, n_split, n_flank));
    }
    out.monomers.reserve(segments.size());
    out.labels.reserve(segments.size());
    for (const Segment& s : segments) {
        out.monomers.emplace_back(sequence.substr(s.start, s.end - s.start));
        out.labels.push_back(s.label);
    }
    // multiplet_split's segments are contiguous and cover the array.
    assert(joins_back(out.monomers, sequence));
    // Records the anchor's upper-cased k-mer that the cuts were made at.
    out.cut_sequence = anchor->kmer;
    return out;
}

}  // namespace quorvane
