// Interval clustering: recognises anchors that occur at several places of a longer repeating
// pattern, whose intervals fall into a few distinct lengths, and turns them into cut positions
// once per cycle of the pattern.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"

namespace quorvane {

namespace {

constexpr int MAX_KMEANS_PASSES = 100;
constexpr std::size_t MAX_CLUSTERS = 4;
constexpr double MIN_CLUSTER_SHARE = 0.15;  // of all intervals
constexpr double MIN_GAP_RATIO = 0.2;       // smallest centroid gap / largest centroid

// Index of the centroid nearest to `d`; an exact tie goes to the lower index.
std::size_t nearest_centroid(double d, const std::vector<double>& centroids) {
    std::size_t best = 0;
    double best_diff = std::fabs(d - centroids[0]);
    for (std::size_t j = 1; j < centroids.size(); ++j) {
        const double diff = std::fabs(d - centroids[j]);
        if (diff < best_diff) {
            best_diff = diff;
            best = j;
        }
    }
    return best;
}

// Runs the k-means from `centroids` (updated in place); returns the member count per cluster
// under the final centroids.
std::vector<std::size_t> run_kmeans(const std::vector<double>& intervals, std::vector<double>& centroids) {
    const std::size_t k = centroids.size();
    std::vector<double> sums(k);
    std::vector<std::size_t> counts(k);
    std::vector<double> next(k);
    for (int pass = 0; pass < MAX_KMEANS_PASSES; ++pass) {
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(counts.begin(), counts.end(), 0);
        for (double d : intervals) {
            const std::size_t j = nearest_centroid(d, centroids);
            sums[j] += d;
            ++counts[j];
        }
        for (std::size_t j = 0; j < k; ++j) {
            next[j] = counts[j] > 0 ? sums[j] / static_cast<double>(counts[j]) : centroids[j];
        }
        const bool settled = next == centroids;
        centroids.swap(next);
        if (settled) break;
    }
    std::fill(counts.begin(), counts.end(), 0);
    for (double d : intervals) ++counts[nearest_centroid(d, centroids)];
    return counts;
}

}  // namespace

std::pair<std::vector<double>, std::size_t> cluster_intervals(const std::vector<double>& intervals) {
    const std::size_t m = intervals.size();
    if (m == 0) return {{0.0}, 1};
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[m / 2];
    std::vector<double> best{median};
    std::size_t best_k = 1;
    if (m <= 3) return {best, best_k};

    double best_ratio = 0.0;
    const std::size_t k_max = std::min(m / 2, MAX_CLUSTERS);
    for (std::size_t k = 2; k <= k_max; ++k) {
        std::vector<double> centroids(k);
        for (std::size_t i = 0; i < k; ++i) centroids[i] = sorted[std::min(i * m / k, m - 1)];
        const std::vector<std::size_t> counts = run_kmeans(intervals, centroids);

        const std::size_t smallest = *std::min_element(counts.begin(), counts.end());
        if (smallest == 0) continue;
        if (static_cast<double>(smallest) < MIN_CLUSTER_SHARE * static_cast<double>(m)) continue;

        std::sort(centroids.begin(), centroids.end());
        double min_gap = centroids[1] - centroids[0];
        for (std::size_t j = 2; j < k; ++j) min_gap = std::min(min_gap, centroids[j] - centroids[j - 1]);
        const double largest = centroids.back();
        if (min_gap < MIN_GAP_RATIO * largest) continue;
        const double ratio = min_gap / largest;
        if (ratio > best_ratio) {
            best = centroids;
            best_k = k;
            best_ratio = ratio;
        }
    }
    return {best, best_k};
}

std::vector<std::int32_t> assign_interval_clusters(const std::vector<std::size_t>& positions,
                                                   const std::vector<double>& centroids) {
    const std::size_t n = positions.size();
    std::vector<std::int32_t> labels(n, -1);
    // Without centroids no interval can be labelled; every label stays -1.
    if (n < 2 || centroids.empty()) return labels;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Signed difference as a real, so that unsorted input cannot wrap around.
        const double d = static_cast<double>(positions[i + 1]) - static_cast<double>(positions[i]);
        labels[i] = static_cast<std::int32_t>(nearest_centroid(d, centroids));
    }
    return labels;
}

std::vector<std::size_t> cuts_from_cluster_labels(const std::vector<std::size_t>& positions,
                                                  const std::vector<std::int32_t>& labels) {
    if (positions.empty() || labels.empty() || labels[0] < 0) return positions;
    const std::int32_t first = labels[0];
    const std::size_t n = std::min(positions.size(), labels.size());
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i < n; ++i) {
        if (labels[i] == first) cuts.push_back(positions[i]);
    }
    const std::size_t last = positions.back();
    if (std::find(cuts.begin(), cuts.end(), last) == cuts.end()) cuts.push_back(last);
    if (cuts.size() >= 2) std::sort(cuts.begin(), cuts.end());
    return cuts;
}

}  // namespace quorvane
