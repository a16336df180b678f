// The edit-distance kernels on monomer-sized (171 bp) and long (2,000 bp) texts: pairs of
// diverged copies, as the annotation and the refinement compare them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decomposition/shared/edit_distance.hpp"

namespace quorvane {
namespace {

// Uniform random bases from the caller's generator, so successive calls continue one stream of
// draws.
std::string random_dna(std::mt19937& rng, std::size_t len) {
    std::string s(len, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

// `text` with about 5% substitutions and 1% single-base indels.
std::string diverge(std::mt19937& rng, const std::string& text) {
    std::string out;
    // Leaves room for 2 % growth, more than the 0.5 % insertion rate needs.
    out.reserve(text.size() + text.size() / 50);
    for (char c : text) {
        // One roll in 0..199 per base: 0 deletes it (0.5 %), 1 to 10 replace it with a random base
        // (5 %, a quarter of which repeat the original), and 199 keeps it and inserts one random
        // base after it (0.5 %), which gives about 1 % indels.
        const unsigned roll = rng() % 200;
        if (roll < 1) continue;
        out += roll < 11 ? "ACGT"[rng() % 4] : c;
        if (roll == 199) out += "ACGT"[rng() % 4];
    }
    return out;
}

struct PairSet {
    std::vector<std::string> a;
    std::vector<std::string> b;
};

PairSet diverged_pairs(std::size_t len, std::size_t count) {
    // Seeded by the length, so each Arg size always gets the same pairs.
    std::mt19937 rng(static_cast<unsigned>(len));
    PairSet set;
    const std::string base = random_dna(rng, len);
    for (std::size_t i = 0; i < count; ++i) {
        // Both sides diverge independently from one base, so a pair differs by roughly twice the
        // divergence of one copy.
        set.a.push_back(diverge(rng, base));
        set.b.push_back(diverge(rng, base));
    }
    return set;
}

constexpr std::size_t PAIRS = 64;

void BM_Levenshtein(benchmark::State& state) {
    const PairSet set = diverged_pairs(static_cast<std::size_t>(state.range(0)), PAIRS);
    for (auto _ : state) {
        for (std::size_t i = 0; i < PAIRS; ++i) benchmark::DoNotOptimize(levenshtein(set.a[i], set.b[i]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PAIRS));
}
BENCHMARK(BM_Levenshtein)->Arg(171)->Arg(2000);

// With the bound just below the true distance of most pairs: the search's "can it still win".
void BM_LevenshteinAtMost(benchmark::State& state) {
    const std::size_t len = static_cast<std::size_t>(state.range(0));
    const PairSet set = diverged_pairs(len, PAIRS);
    // The bound is a tenth of the length: 17 for 171 bp and 200 for 2,000 bp.
    const std::uint64_t bound = len / 10;
    for (auto _ : state) {
        for (std::size_t i = 0; i < PAIRS; ++i) benchmark::DoNotOptimize(levenshtein_at_most(set.a[i], set.b[i], bound));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PAIRS));
}
BENCHMARK(BM_LevenshteinAtMost)->Arg(171)->Arg(2000);

void BM_LevenshteinMany(benchmark::State& state) {
    const PairSet set = diverged_pairs(static_cast<std::size_t>(state.range(0)), PAIRS);
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    // Views into the strings of set, which outlive the loop.
    for (std::size_t i = 0; i < PAIRS; ++i) pairs.emplace_back(set.a[i], set.b[i]);
    for (auto _ : state) benchmark::DoNotOptimize(levenshtein_many(pairs));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PAIRS));
}
BENCHMARK(BM_LevenshteinMany)->Arg(171)->Arg(2000);

// One template (at most 256 bp are used) against batches of windows, as the multiplet split does.
void BM_TemplateDistances(benchmark::State& state) {
    const PairSet set = diverged_pairs(static_cast<std::size_t>(state.range(0)), PAIRS);
    const TemplateProfile profile = prepare_template(set.a[0]);
    // Every b text serves as a window, and set.a[0], itself a diverged copy, serves as the
    // template.
    std::vector<std::string_view> windows(set.b.begin(), set.b.end());
    std::uint64_t out[TEMPLATE_BATCH];
    for (auto _ : state) {
        // Steps through whole batches of TEMPLATE_BATCH windows, so PAIRS (64) must be a multiple
        // of it; out receives one distance per window of the current batch and is overwritten at
        // each step.
        for (std::size_t i = 0; i < PAIRS; i += TEMPLATE_BATCH) {
            template_distances(profile, windows.data() + i, TEMPLATE_BATCH, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * PAIRS));
}
BENCHMARK(BM_TemplateDistances)->Arg(171)->Arg(2000);

}  // namespace
}  // namespace quorvane
