// Kernels of the anchor-graph path on a 1 Mb alpha-like array: a random 171-bp monomer
// repeated with about 2 % substitutions per copy.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "decomposition/classic/anchor_graph/anchor_graph.hpp"

namespace quorvane {
namespace {

// Length of the generated array, and the byte count each iteration reports, since every benchmark
// here scans the whole sequence.
constexpr std::size_t ARRAY_LEN = 1'000'000;

struct AlphaLike {
    std::string sequence;
    std::vector<std::string> anchors;
};

// Built once on the first call as a function-local static and shared by all three benchmarks, so
// generating it falls outside their timed loops.
const AlphaLike& alpha_like() {
    static const AlphaLike data = [] {
        std::mt19937_64 rng(171);
        std::string monomer(171, 'A');
        // The monomer is uniform over the four bases and drawn from a fixed seed, so every run
        // benchmarks the same array.
        for (char& ch : monomer) ch = "ACGT"[rng() % 4];
        AlphaLike d;
        d.sequence.reserve(ARRAY_LEN + 171);
        while (d.sequence.size() < ARRAY_LEN) {
            std::string copy = monomer;
            for (char& ch : copy) {
                // Each base of each copy is redrawn with chance 1 in 50, about 2 %; a redraw may
                // pick the same base.
                if (rng() % 50 == 0) ch = "ACGT"[rng() % 4];
            }
            d.sequence += copy;
        }
        // The loop appends whole 171-base copies and can overshoot by up to 170 bases; this trims
        // the array to exactly ARRAY_LEN.
        d.sequence.resize(ARRAY_LEN);
        // Fifteen anchors of the sizes hint discovery yields: long ones first, a few short ones
        // that occur several times per monomer.
        const std::size_t lengths[] = {11, 11, 11, 11, 11, 9, 9, 8, 8, 6, 5, 5, 4, 3, 3};
        std::size_t at = 0;
        for (std::size_t len : lengths) {
            // Anchors are cut from the clean monomer at offsets stepping by 23, wrapped so the
            // substring stays inside it: the last one, of length 3, has at = 322 and starts at 322
            // % 168 = 154.
            d.anchors.push_back(monomer.substr(at % (171 - len), len));
            at += 23;
        }
        return d;
    }();
    return data;
}

void BM_FindHitsAndTransitions(benchmark::State& state) {
    const AlphaLike& d = alpha_like();
    for (auto _ : state) {
        std::vector<AnchorHit> hits = find_anchor_hits(d.sequence, d.anchors, false);
        auto transitions = count_transitions(hits);
        benchmark::DoNotOptimize(transitions);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ARRAY_LEN));
}
BENCHMARK(BM_FindHitsAndTransitions)->Unit(benchmark::kMillisecond);

void BM_EvaluateAnchorCandidates(benchmark::State& state) {
    const AlphaLike& d = alpha_like();
    // Hits and counts are computed once outside the loop, so only candidate evaluation is timed.
    const std::vector<AnchorHit> hits = find_anchor_hits(d.sequence, d.anchors, false);
    const TransitionCounts counts = count_transitions(hits).first;
    for (auto _ : state) {
        AnchorSelection selection = evaluate_anchor_candidates(d.sequence, counts, hits, false);
        benchmark::DoNotOptimize(selection);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ARRAY_LEN));
}
BENCHMARK(BM_EvaluateAnchorCandidates)->Unit(benchmark::kMillisecond);

void BM_CutAtCycle(benchmark::State& state) {
    const AlphaLike& d = alpha_like();
    // The graph is built and its selection applied once; the loop times only the cut.
    AnchorGraph graph = build_anchor_graph(d.sequence, d.anchors, false);
    apply_selection(graph, evaluate_anchor_candidates(d.sequence, graph.transition_counts, graph.hits, false), false);
    for (auto _ : state) {
        auto monomers = cut_at_cycle(graph, false);
        benchmark::DoNotOptimize(monomers);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * ARRAY_LEN));
}
BENCHMARK(BM_CutAtCycle)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
