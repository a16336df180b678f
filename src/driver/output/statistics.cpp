/*
 * Turns packed array results into a plain-text statistics block. collect_array_stats runs once per
 * result and keeps the lengths of its monomers (flanks skipped) and their distances to the
 * previous monomer. statistics_block later reduces every kept array to a median length, a robust
 * CV and a mean distance, counts the arrays in three quality classes, and prints the highest and
 * lowest RCV tables. print_statistics sends that block to the diagnostics stream.
 */
#include "driver/output/statistics.hpp"

#include <algorithm>
#include <limits>

#include "diagnostics.hpp"
#include "driver/text/format.hpp"

namespace quorvane {
namespace {

constexpr std::string_view MONOMER = "monomer";

// Left-aligned text padded with blanks to `width` characters (counted as UTF-8 characters); never cut.
void pad_right(std::string& out, std::string_view text, std::size_t width) {
    std::size_t chars = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the three bytes of
    // "≤" count as one character.
    for (const char c : text) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    out.append(text);
    if (chars < width) out.append(width - chars, ' ');
}

// Right-aligned ASCII text padded with blanks to `width`.
void pad_left(std::string& out, std::string_view text, std::size_t width) {
    // Text at or beyond the width is appended whole, which pushes the later columns of that line
    // to the right.
    if (text.size() < width) out.append(width - text.size(), ' ');
    out.append(text);
}

std::string uint_text(std::uint64_t value) {
    std::string s;
    append_uint(s, value);
    return s;
}

// Prints the header and the first `k` rows, so `k` must not exceed rows.size(); statistics_block
// caps it at the number of arrays.
void table(std::string& out, const std::vector<ArraySummary>& rows, std::size_t k) {
    pad_right(out, "Array", 55);
    out.append(" ");
    pad_left(out, "N", 5);
    out.append(" ");
    pad_left(out, "Median", 7);
    out.append(" ");
    pad_left(out, "RCV", 7);
    out.append(" ");
    pad_left(out, "MeanED", 8);
    out.append("\n");
    for (std::size_t i = 0; i < k; ++i) {
        const ArraySummary& s = rows[i];
        pad_right(out, s.array_id, 55);
        out.append(" ");
        pad_left(out, uint_text(s.n), 5);
        out.append(" ");
        pad_left(out, uint_text(s.median), 7);
        out.append(" ");
        pad_left(out, format_fixed(s.rcv, 3), 7);
        out.append(" ");
        pad_left(out, format_fixed(s.mean_ed, 1), 8);
        out.append("\n");
    }
}

void class_line(std::string& out, std::string_view label, std::size_t count, std::size_t total) {
    out.append(label);
    pad_left(out, uint_text(count), 4);
    out.append(" (");
    // Integer division truncates the percentage, so 2 of 3 prints 66 and the three classes may sum
    // to less than 100. Callers pass a non-zero total.
    pad_left(out, uint_text(count * 100 / total), 2);
    out.append("%)\n");
}

}  // namespace

std::optional<ArrayStats> collect_array_stats(const PackedResult& result) {
    ArrayStats stats;
    for_each_monomer(result, [&stats](std::size_t, const PackedMonomer& m) {
        if (m.type != MONOMER) return;
        stats.lengths.push_back(m.sequence.size());
        // Only monomers with a previous distance add one, so eds can be shorter than lengths.
        if (m.ed_prev) stats.eds.push_back(*m.ed_prev);
    });
    stats.n = stats.lengths.size();
    // An array with no monomers gets no stats and so never appears in the block.
    if (stats.n == 0) return std::nullopt;
    stats.array_id = result.head.array_id;
    return stats;
}

ArraySummary summarize_array(const ArrayStats& stats) {
    ArraySummary s;
    s.array_id = stats.array_id;
    s.n = stats.lengths.size();
    // Stays infinite for arrays of at most two monomers or a zero median, which ranks them Poor
    // and first among the outliers.
    s.rcv = std::numeric_limits<double>::infinity();
    std::vector<std::uint64_t> sorted = stats.lengths;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // The upper median: for the sorted lengths {10,20,30,40}, n/2 = 2 picks 30.
    if (n > 0) s.median = sorted[n / 2];
    if (n > 2 && s.median != 0) {
        std::vector<std::uint64_t> deviations;
        deviations.reserve(n);
        // Median absolute deviation, using the same upper index: lengths {90,100,120} have median
        // 100 and deviations {0,10,20}, giving 10, so RCV is 0.1, a Moderate array.
        for (const std::uint64_t x : stats.lengths) deviations.push_back(x > s.median ? x - s.median : s.median - x);
        std::sort(deviations.begin(), deviations.end());
        s.rcv = static_cast<double>(deviations[n / 2]) / static_cast<double>(s.median);
    }
    if (!stats.eds.empty()) {
        double sum = 0.0;
        for (const std::uint64_t ed : stats.eds) sum += static_cast<double>(ed);
        s.mean_ed = sum / static_cast<double>(stats.eds.size());
    }
    return s;
}

std::string statistics_block(const std::vector<ArrayStats>& arrays, std::size_t top_outliers) {
    std::string out = "\n=== Statistics ===\n";
    std::vector<ArraySummary> summaries;
    summaries.reserve(arrays.size());
    for (const ArrayStats& a : arrays) summaries.push_back(summarize_array(a));
    const std::size_t total = summaries.size();
    out.append("Arrays: ").append(uint_text(total)).append("\n");
    out.append("\nQuality (Robust CV = MAD/median):\n");
    if (total > 0) {
        std::size_t excellent = 0;
        std::size_t moderate = 0;
        std::size_t poor = 0;
        for (const ArraySummary& s : summaries) {
            // Bounds are inclusive: an RCV of exactly 0.05 counts as Excellent, and infinity
            // counts as Poor.
            if (s.rcv <= 0.05) {
                ++excellent;
            } else if (s.rcv <= 0.2) {
                ++moderate;
            } else {
                ++poor;
            }
        }
        class_line(out, "  Excellent (RCV \u2264 5%):  ", excellent, total);
        class_line(out, "  Moderate  (5-20%):     ", moderate, total);
        class_line(out, "  Poor      (> 20%):     ", poor, total);
    }
    // Descending RCV, with stable sorting keeping the input order among equal values.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ArraySummary& a, const ArraySummary& b) { return a.rcv > b.rcv; });
    const std::size_t k = std::min(top_outliers, total);
    out.append("\nTop ").append(uint_text(k)).append(" outliers (highest RCV):\n");
    table(out, summaries, k);
    // Re-sorting the same vector ascending, stably, leaves ties in their input order again.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const ArraySummary& a, const ArraySummary& b) { return a.rcv < b.rcv; });
    out.append("\nTop ").append(uint_text(k)).append(" best (lowest RCV):\n");
    table(out, summaries, k);
    return out;
}

void print_statistics(const std::vector<ArrayStats>& arrays, std::size_t top_outliers) {
    diag_write(statistics_block(arrays, top_outliers));
}

}  // namespace quorvane
