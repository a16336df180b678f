// Refinement of a classic decomposition, alone and inside the whole classic method with a cut.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/classic/refinement/heuristics.hpp"

namespace quorvane {
namespace {

constexpr std::size_t MONOMER_LEN = 171;
constexpr std::size_t CUT_LEN = 10;  // the cut is the first bases of the base monomer, kept intact

std::string random_bases(std::mt19937& rng, std::size_t len) {
    std::string s(len, 'A');
    // A+T rich like alpha satellites, with more A than T so that the arrays stay forward.
    static constexpr char AT_RICH[10] = {'A', 'A', 'A', 'A', 'T', 'T', 'C', 'C', 'G', 'G'};
    for (char& c : s) c = AT_RICH[rng() % 10];
    return s;
}

// `text` with every base after the protected prefix substituted with probability `rate`.
std::string mutate(std::mt19937& rng, std::string text, double rate, std::size_t keep = CUT_LEN) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t i = keep; i < text.size(); ++i) {
        if (u(rng) < rate) text[i] = "ACGT"[rng() % 4];
    }
    return text;
}

// An alpha-like array: a higher-order unit of `hor` diverged copies of one 171 bp monomer,
// repeated to `length` bases with 2% substitutions and 0.2% short indels outside the cut.
std::string alpha_like_array(std::mt19937& rng, std::size_t length, std::size_t hor, std::string& cut) {
    const std::string base = random_bases(rng, MONOMER_LEN);
    cut = base.substr(0, CUT_LEN);
    std::vector<std::string> unit;
    for (std::size_t h = 0; h < hor; ++h) unit.push_back(mutate(rng, base, 0.1));
    std::string array;
    array.reserve(length + MONOMER_LEN);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (std::size_t c = 0; array.size() < length; ++c) {
        const std::string copy = mutate(rng, unit[c % hor], 0.02);
        for (std::size_t i = 0; i < copy.size(); ++i) {
            const double roll = u(rng);
            if (i >= CUT_LEN && roll < 0.001) continue;  // deletion
            array += copy[i];
            if (i >= CUT_LEN && roll > 0.999) array += random_bases(rng, 1 + rng() % 3);  // insertion
        }
    }
    return array;
}

// `count` monomers of ~171 bp, each beginning with the cut; one in ten is a merged pair or a
// fragment pair (half of the fragments with a spurious copy of the cut inside).
std::vector<std::string> refinement_input(std::size_t count, std::string& cut) {
    std::mt19937 rng(42);
    const std::string base = random_bases(rng, MONOMER_LEN);
    cut = base.substr(0, CUT_LEN);
    std::vector<std::string> monomers;
    while (monomers.size() < count) {
        const std::string m = mutate(rng, base, 0.05);
        const unsigned roll = rng() % 100;
        if (roll < 5) {
            monomers.push_back(m + mutate(rng, base, 0.05));
        } else if (roll < 10) {
            const std::size_t at = 40 + rng() % 90;
            std::string tail = m.substr(at);
            if (roll < 8) tail.replace(0, CUT_LEN, cut);
            monomers.push_back(m.substr(0, at));
            monomers.push_back(tail);
        } else {
            monomers.push_back(m);
        }
    }
    monomers.resize(count);
    return monomers;
}

// With 5000 monomers the splits push the list over the limit of the edit-distance stage; with
// 4500 every stage runs.
void BM_RefineMonomers(benchmark::State& state) {
    std::string cut;
    const std::vector<std::string> monomers = refinement_input(static_cast<std::size_t>(state.range(0)), cut);
    std::size_t out = 0;
    for (auto _ : state) {
        const std::vector<std::string> refined = refine_monomers(monomers, cut, {}, false);
        out = refined.size();
        benchmark::DoNotOptimize(refined.data());
    }
    state.counters["monomers_out"] = static_cast<double>(out);
}
BENCHMARK(BM_RefineMonomers)->Arg(5000)->Arg(4500)->Unit(benchmark::kMillisecond);

void BM_RefineByEd5000(benchmark::State& state) {
    std::string cut;
    const std::vector<std::string> monomers = refinement_input(5000, cut);
    for (auto _ : state) benchmark::DoNotOptimize(refine_by_ed(monomers, cut, {}, false).data());
}
BENCHMARK(BM_RefineByEd5000)->Unit(benchmark::kMillisecond);

void BM_FindAnchorNear(benchmark::State& state) {
    std::mt19937 rng(5);
    const std::string text = random_bases(rng, 400);
    const std::string anchor = text.substr(171, CUT_LEN);
    for (auto _ : state) benchmark::DoNotOptimize(find_anchor_near(text, anchor, 171, 42));
}
BENCHMARK(BM_FindAnchorNear);

// The classic method with a cut list on one alpha-like array of range(0) bases, HOR order range(1).
void BM_ClassicWithCut(benchmark::State& state) {
    std::mt19937 rng(static_cast<unsigned>(state.range(0) + state.range(1)));
    std::string cut;
    const std::string array =
        alpha_like_array(rng, static_cast<std::size_t>(state.range(0)), static_cast<std::size_t>(state.range(1)), cut);
    const std::vector<std::string> cuts{"GGGGGGGGGG", cut};
    std::size_t monomers = 0;
    for (auto _ : state) {
        const ArrayResult r = process_array("chr1_0_1", array, ArraySettings{cuts, 100, false, Method::classic});
        monomers = r.monomers.size();
        benchmark::DoNotOptimize(r.monomers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(array.size()));
    state.counters["monomers"] = static_cast<double>(monomers);
}
BENCHMARK(BM_ClassicWithCut)
    ->Args({200000, 1})
    ->Args({800000, 8})
    ->Args({3000000, 12})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvane
