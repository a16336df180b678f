/*
 * Checks the per-array length statistics and the printed statistics block. collect_array_stats
 * gathers an array's "monomer" lengths and edit distances. summarize_array reduces them to a
 * count, an upper median, a robust CV (MAD over median) and a mean edit distance. statistics_block
 * then prints quality bands and the top and bottom arrays by RCV.
 */
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "driver/output/statistics.hpp"
#include "result_util.hpp"

namespace quorvane {
namespace {

// A packed result whose "monomer"-type monomers have `lengths` and `eds` as their ed_prev
// values (absent where negative), with a 50-bp flank in front.
PackedResult array(const std::string& id, const std::vector<std::size_t>& lengths, const std::vector<int>& eds) {
    ArrayResult r;
    r.array_id = id;
    // The flank has another type, so it is never counted: five lengths give an n of 5.
    test::add_monomer(r, std::string(50, 'G'), "flank", "left_flank");
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        std::optional<std::uint64_t> prev;
        // A negative entry, or one past the end of eds, leaves ed_prev absent, and the mean edit
        // distance skips it.
        if (i < eds.size() && eds[i] >= 0) prev = static_cast<std::uint64_t>(eds[i]);
        test::add_monomer(r, std::string(lengths[i], 'A'), "monomer", "anchor", 0, prev);
    }
    return pack_result(std::move(r));
}

std::string row(const std::string& id, int n, int median, const std::string& rcv, const std::string& mean) {
    return fmt::format("{:<55} {:>5} {:>7} {:>7} {:>8}\n", id, n, median, rcv, mean);
}

const std::string TABLE_HEADER = fmt::format("{:<55} {:>5} {:>7} {:>7} {:>8}\n", "Array", "N", "Median", "RCV", "MeanED");

TEST(Statistics, SummaryOfOneArray) {
    // Sorted lengths 99,100,100,101,200 give a median of 100; their deviations sorted as
    // 0,0,1,1,100 give a MAD of 1, so RCV is 0.01; the edits 2,3,4,6 average 3.75.
    const ArraySummary a = summarize_array(*collect_array_stats(array("a", {100, 100, 101, 99, 200}, {-1, 2, 3, 4, 6})));
    EXPECT_EQ(a.n, 5U);
    EXPECT_EQ(a.median, 100U);
    EXPECT_DOUBLE_EQ(a.rcv, 0.01);
    EXPECT_DOUBLE_EQ(a.mean_ed, 3.75);
    // The upper median is taken at index n/2: lengths 10..40 give 30, deviations 0,10,10,20 give
    // 10, so RCV is 10/30.
    const ArraySummary b = summarize_array(*collect_array_stats(array("b", {10, 20, 30, 40}, {})));
    EXPECT_EQ(b.median, 30U);  // the upper median
    EXPECT_DOUBLE_EQ(b.rcv, 10.0 / 30.0);
    EXPECT_EQ(b.mean_ed, 0.0);
    const ArraySummary two = summarize_array(*collect_array_stats(array("c", {7, 8}, {})));
    EXPECT_EQ(two.median, 8U);
    EXPECT_EQ(two.rcv, std::numeric_limits<double>::infinity());
    // A median of 0 makes the ratio infinite.
    const ArraySummary zero = summarize_array(*collect_array_stats(array("d", {0, 0, 5}, {})));
    EXPECT_EQ(zero.rcv, std::numeric_limits<double>::infinity());
    // With only a flank there are no monomers, so there is no stats entry.
    EXPECT_FALSE(collect_array_stats(array("flanks only", {}, {})).has_value());
}

TEST(Statistics, WholeBlock) {
    const std::string long_id(60, 'L');
    std::vector<ArrayStats> arrays;
    for (const PackedResult& p : {array("chr1_10", {100, 100, 101, 99, 200}, {-1, 2, 3, 4, 6}),  // 0.01
                                  array("chr2_5", {10, 20, 30, 40}, {}),                          // 0.333
                                  array("chr3_1", {5, 6, 4, 5}, {}),                              // 0.2
                                  array("array9", {7, 8}, {-1, 1}),                               // inf
                                  array(long_id, {10, 10, 10}, {})}) {                            // 0
        arrays.push_back(*collect_array_stats(p));
    }
    // Bands: RCV 0.01 and 0 are excellent, 0.2 is still moderate so the 20% bound is inclusive,
    // and 0.333 and inf are poor. The mean ED 3.75 prints as 3.8, and the 60-character identifier
    // overflows its 55-wide column without padding.
    const std::string expected =
        "\n=== Statistics ===\n"
        "Arrays: 5\n"
        "\nQuality (Robust CV = MAD/median):\n"
        "  Excellent (RCV \u2264 5%):     2 (40%)\n"
        "  Moderate  (5-20%):        1 (20%)\n"
        "  Poor      (> 20%):        2 (40%)\n"
        "\nTop 3 outliers (highest RCV):\n" +
        TABLE_HEADER + row("array9", 2, 8, "inf", "1.0") + row("chr2_5", 4, 30, "0.333", "0.0") +
        row("chr3_1", 4, 5, "0.200", "0.0") + "\nTop 3 best (lowest RCV):\n" + TABLE_HEADER +
        long_id + "     3      10   0.000      0.0\n" + row("chr1_10", 5, 100, "0.010", "3.8") +
        row("chr3_1", 4, 5, "0.200", "0.0");
    EXPECT_EQ(statistics_block(arrays, 3), expected);
}

TEST(Statistics, TableSizesFollowTopOutliers) {
    std::vector<ArrayStats> arrays = {*collect_array_stats(array("x", {1, 2}, {})),
                                      *collect_array_stats(array("y", {3}, {}))};
    // A count of 0 still prints each heading and column header, with no rows; a count of 99 is cut
    // to the two arrays present.
    const std::string none = statistics_block(arrays, 0);
    EXPECT_NE(none.find("\nTop 0 outliers (highest RCV):\nArray"), std::string::npos);
    EXPECT_EQ(none.find("\nx "), std::string::npos);
    EXPECT_NE(none.find("  Poor      (> 20%):        2 (100%)\n"), std::string::npos);
    const std::string all = statistics_block(arrays, 99);
    // Equal (infinite) values keep their order in both tables.
    const std::string rows = row("x", 2, 2, "inf", "0.0") + row("y", 1, 3, "inf", "0.0");
    EXPECT_NE(all.find("outliers (highest RCV):\n" + TABLE_HEADER + rows),
              std::string::npos);
    EXPECT_NE(all.find("best (lowest RCV):\n" + TABLE_HEADER + rows),
              std::string::npos);
    EXPECT_NE(all.find("Top 2 best"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
