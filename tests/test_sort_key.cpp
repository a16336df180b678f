/*
 * Checks that array_sort_key reads a chromosome and a start position from an array identifier, and
 * that comparing these keys puts identifiers in genomic order, with unrecognised chromosomes last.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "driver/output/sort_key.hpp"

namespace quorvane {
namespace {

constexpr std::uint32_t U = UNKNOWN_CHROMOSOME;

TEST(SortKey, Identifiers) {
    // Each case pairs an identifier with its expected key. The chromosome comes from a lowercase
    // "chr" prefix or a bare number, with X, Y and M/MT read as 23, 24 and 25. The start comes
    // from the digits after the first underscore; plain digits with at most one leading '+' are
    // read, anything else or a value past 64 bits gives 0.
    const struct {
        const char* id;
        std::uint32_t chromosome;
        std::uint64_t start;
    } cases[] = {
        {"chr1_1000_2000", 1, 1000},
        {"chr22_5", 22, 5},
        {"chrX_5", 23, 5},
        {"chrY_5", 24, 5},
        {"chrM_0", 25, 0},
        {"chrMT_7", 25, 7},
        {"chr01_5", 1, 5},
        {"chr+3_9", 3, 9},
        {"12_300", 12, 300},
        {"chrx_5", U, 5},
        {"Chr1_5", U, 5},
        {"chromosome1_5", U, 5},
        {"chrUn_5", U, 5},
        {"chr_5", U, 5},
        {"chr4294967295_1", U, 1},
        {"chr4294967294_1", 4294967294U, 1},
        {"chr4294967296_1", U, 1},
        {"chr1_-5", 1, 0},
        {"chr1_+5", 1, 5},
        {"chr1_++5", 1, 0},
        {"chr1_+", 1, 0},
        {"chr1_5kb", 1, 0},
        {"chr1_ 5", 1, 0},
        {"chr1_", 1, 0},
        {"chr1__5", 1, 0},
        {"_5", U, 5},
        {"chr1", U, 0},
        {"array7", U, 0},
        {"", U, 0},
        {"chr2_18446744073709551615", 2, 18446744073709551615ULL},
        {"chr2_18446744073709551616", 2, 0},
        {"chr2_00000000000000000000012", 2, 12},
    };
    for (const auto& c : cases) {
        const ArraySortKey key = array_sort_key(c.id);
        EXPECT_EQ(key.chromosome, c.chromosome) << c.id;
        EXPECT_EQ(key.start, c.start) << c.id;
    }
}

TEST(SortKey, GenomicOrder) {
    std::vector<std::string> ids = {"array1", "chrM_5", "chrY_1", "chr10_5", "chr9_900", "chrX_3",
                                    "chr9_100", "chr1_50", "chr2_1", "chrUn_1"};
    // Keys compare by chromosome, then by start: array1 and chrUn_1 both have the unknown
    // chromosome, so start 0 puts array1 before start 1.
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return array_sort_key(a) < array_sort_key(b);
    });
    const std::vector<std::string> expected = {"chr1_50", "chr2_1", "chr9_100", "chr9_900", "chr10_5",
                                               "chrX_3",  "chrY_1", "chrM_5",   "array1",   "chrUn_1"};
    EXPECT_EQ(ids, expected);
}

}  // namespace
}  // namespace quorvane
