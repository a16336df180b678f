/*
 * Tests the three steps that turn anchor positions into cuts: cluster_intervals reduces the gaps
 * between positions to ascending centroids and a cluster count, assign_interval_clusters labels
 * each gap with its nearest centroid, and cuts_from_cluster_labels keeps the positions that the
 * labels select. Fixed tables pin exact results, including ties, empty input and outliers. A
 * seeded random loop checks the invariants on the shape of the result.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"

namespace quorvane {
namespace {

// Even indices get a and odd ones get b, so alternating(60, 110, 10) yields five 60s interleaved
// with five 110s.
std::vector<double> alternating(double a, double b, std::size_t n) {
    std::vector<double> v;
    for (std::size_t i = 0; i < n; ++i) v.push_back(i % 2 == 0 ? a : b);
    return v;
}

// Each row names its case, and the name is streamed on failure so a failing row can be identified
// inside the loop.
TEST(ClusterIntervals, Table) {
    struct Case {
        const char* name;
        std::vector<double> intervals;
        std::vector<double> centroids;
        std::size_t clusters;
    };
    const Case cases[] = {
        {"three intervals: upper median", {100, 104, 98}, {100}, 1},
        {"four equal intervals: k=2 leaves a cluster empty", {120, 120, 120, 120}, {120}, 1},
        {"alternating 60/110", alternating(60, 110, 10), {60, 110}, 2},
        {"single outlier below 15 percent", {100, 101, 99, 300, 100, 102, 98, 100}, {100}, 1},
        {"two groups of two, a halfway tie to the lower", {10, 40, 20, 30}, {15, 35}, 2},
        {"fewer than three intervals", {7, 5}, {7}, 1},
        {"no interval", {}, {0.0}, 1},
        {"gap below 0.2 of the largest", alternating(100, 110, 12), {110}, 1},
    };
    for (const Case& c : cases) {
        // The binding shows that cluster_intervals returns the centroid vector and the cluster
        // count together, and every row expects the count to equal the number of centroids.
        const auto [centroids, clusters] = cluster_intervals(c.intervals);
        EXPECT_EQ(centroids, c.centroids) << c.name;
        EXPECT_EQ(clusters, c.clusters) << c.name;
    }
}

TEST(ClusterIntervals, HigherGapRatioWins) {
    // A cycle of three distinct intervals 50, 100, 170: k=3 is accepted (ratio 50/170) but
    // k=2 ({50}, {100, 170}: ratio 85/135) has the larger ratio and wins.
    std::vector<double> iv;
    // Twelve cycles give 36 intervals, twelve of each value; the expected 135 is the mean of 100
    // and 170.
    for (int i = 0; i < 12; ++i) {
        iv.push_back(50);
        iv.push_back(100);
        iv.push_back(170);
    }
    const auto [centroids, clusters] = cluster_intervals(iv);
    EXPECT_EQ(clusters, 2u);
    EXPECT_EQ(centroids, (std::vector<double>{50, 135}));
}

TEST(ClusterIntervals, CentroidsAscendingAndCountMatches) {
    // A fixed seed keeps the 200 rounds reproducible; each round has 3 to 42 intervals with values
    // from 1 to 400.
    std::mt19937_64 rng(7);
    for (int round = 0; round < 200; ++round) {
        std::vector<double> iv(3 + rng() % 40);
        for (double& x : iv) x = static_cast<double>(1 + rng() % 400);
        const auto [centroids, clusters] = cluster_intervals(iv);
        ASSERT_EQ(centroids.size(), clusters);
        ASSERT_GE(clusters, 1u);
        ASSERT_LE(clusters, 4u);
        EXPECT_TRUE(std::is_sorted(centroids.begin(), centroids.end()));
    }
}

// The rows show one label per position, with -1 for the last position, which has no following gap,
// and -1 for every position when there are no centroids; with the single centroid 171, both 3 and
// 497 get label 0.
TEST(AssignIntervalClusters, Table) {
    struct Case {
        std::vector<std::size_t> positions;
        std::vector<double> centroids;
        std::vector<std::int32_t> labels;
    };
    const Case cases[] = {
        {{}, {60, 110}, {}},
        {{5}, {60, 110}, {-1}},
        {{0, 85}, {60, 110}, {0, -1}},  // exactly halfway: the lower index
        {{0, 60, 170, 230, 340}, {60, 110}, {0, 1, 0, 1, -1}},
        {{0, 60, 170, 230, 340, 400}, {60, 110}, {0, 1, 0, 1, 0, -1}},
        {{0, 3, 500}, {171}, {0, 0, -1}},
        {{0, 10, 20}, {}, {-1, -1, -1}},
    };
    for (const Case& c : cases) EXPECT_EQ(assign_interval_clusters(c.positions, c.centroids), c.labels);
}

// In these rows the cuts are the positions whose label equals the first position's label, plus the
// last position; with no labels every position is kept, e.g. labels {1, 0, 1} on {0, 50, 170, 220}
// keep 0, 170 and 220.
TEST(CutsFromClusterLabels, Table) {
    struct Case {
        std::vector<std::size_t> positions;
        std::vector<std::int32_t> labels;
        std::vector<std::size_t> cuts;
    };
    const Case cases[] = {
        {{0, 60, 170, 230, 340}, {0, 1, 0, 1, -1}, {0, 170, 340}},
        {{0, 60, 170, 230, 340, 400}, {0, 1, 0, 1, 0, -1}, {0, 170, 340, 400}},
        {{7}, {-1}, {7}},
        {{}, {}, {}},
        {{1, 2, 3}, {}, {1, 2, 3}},
        {{0, 100, 200}, {0, 0, -1}, {0, 100, 200}},
        {{0, 50, 170, 220}, {1, 0, 1}, {0, 170, 220}},  // fewer labels than positions
    };
    for (const Case& c : cases) EXPECT_EQ(cuts_from_cluster_labels(c.positions, c.labels), c.cuts);
}

}  // namespace
}  // namespace quorvane
