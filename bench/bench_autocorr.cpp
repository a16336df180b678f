// Kernels of the autocorrelation method and the whole method on alpha-satellite-like arrays.
// QUORVANE_BENCH_FASTA=<file> adds a run of process_array over every record of that file.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "decomposition/autocorr/anchor_by_period.hpp"
#include "decomposition/array_pipeline.hpp"
#include "decomposition/autocorr/autocorrelation.hpp"
#include "decomposition/autocorr/multiplet_split.hpp"

namespace {

using quorvane::PeriodAnchor;

// Draws each base independently with A 30 %, T 30 %, C 20 % and G 20 %.
std::string random_monomer(std::mt19937_64& rng, std::size_t len) {
    std::string s(len, 'A');
    for (char& c : s) {
        const double u = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
        c = u < 0.3 ? 'A' : u < 0.6 ? 'T' : u < 0.8 ? 'C' : 'G';  // 60 % A+T
    }
    return s;
}

// Alpha-satellite-like array: a 171 bp monomer, a higher-order unit of `hor` diverged copies,
// repeated to `len` bytes, then 2 % substitutions and 0.2 % indels of 1-3 bp.
std::string alpha_array(std::size_t len, std::size_t hor, std::uint64_t seed) {
    // Seeded per call, so the same len, hor and seed always give the same array.
    std::mt19937_64 rng(seed);
    const std::string base = random_monomer(rng, 171);
    std::string unit;
    for (std::size_t h = 0; h < hor; ++h) {
        std::string copy = base;
        // Each higher-order copy gets 17 overwrites of the base monomer at random positions;
        // positions may repeat and a write may keep the old base, so a copy differs in at most 17
        // places.
        for (int i = 0; i < 17; ++i) copy[rng() % copy.size()] = "ACGT"[rng() % 4];
        unit += copy;
    }
    std::string s;
    s.reserve(len + 64);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    while (s.size() < len) {
        for (char c : unit) {
            // One draw per unit base picks the event: below 0.02 a random base takes its place,
            // from 0.02 to 0.021 it is replaced by a run of one to three copies of one random
            // base, from 0.021 to 0.022 it is dropped, and otherwise it is copied.
            const double r = u(rng);
            if (r < 0.02) {
                s.push_back("ACGT"[rng() % 4]);
            } else if (r < 0.021) {
                s.append(1 + rng() % 3, "ACGT"[rng() % 4]);
            } else if (r < 0.022) {
                continue;
            } else {
                s.push_back(c);
            }
        }
    }
    // The last pass through the unit can overshoot, so the array is cut back to exactly len bytes.
    s.resize(len);
    return s;
}

// Arrays are generated once per (len, hor) pair with seed 42 + len + hor and kept for the whole
// process; lookup is a linear scan over the pairs made so far.
const std::string& cached_array(std::size_t len, std::size_t hor) {
    static std::vector<std::pair<std::pair<std::size_t, std::size_t>, std::string>> cache;
    for (const auto& [key, s] : cache) {
        if (key == std::make_pair(len, hor)) return s;
    }
    cache.push_back({{len, hor}, alpha_array(len, hor, 42 + len + hor)});
    return cache.back().second;
}

double peak_rss_mb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    // On Linux getrusage reports ru_maxrss in kilobytes, so this gives mebibytes; it is the
    // process-wide peak so far, which includes arrays cached by earlier benchmarks.
    return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// The exact lag scan: lags 5 to 5000 over 50,000 bytes (~250 million byte comparisons).
void BM_EstimatePeriodExact50k(benchmark::State& state) {
    const std::string& s = cached_array(50000, 1);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::estimate_period(s, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 50000);
}
BENCHMARK(BM_EstimatePeriodExact50k)->Unit(benchmark::kMillisecond);

void BM_EstimatePeriodSampled(benchmark::State& state) {
    // range(0) is the array length; each length gets its own cached array of HOR order 1.
    const auto len = static_cast<std::size_t>(state.range(0));
    const std::string& s = cached_array(len, 1);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::estimate_period(s, false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}
BENCHMARK(BM_EstimatePeriodSampled)->Arg(1000000)->Arg(5000000)->Unit(benchmark::kMillisecond);

// Both ways of walking the words (0 by length, 1 by branch) on one array.
void BM_FindAnchorByPeriod(benchmark::State& state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const auto hor = static_cast<std::size_t>(state.range(1));
    // range(2) selects the walk: 0 means by length, any other value means by branch.
    const auto walk = state.range(2) == 0 ? quorvane::AnchorWalk::by_length : quorvane::AnchorWalk::by_branch;
    const std::string& s = cached_array(len, hor);
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::find_anchor_by_period(s, 171, 5, 15, walk));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
}
// The product registers 4 lengths × 2 HOR orders × 2 walks = 16 runs.
BENCHMARK(BM_FindAnchorByPeriod)
    ->ArgsProduct({{2000, 20000, 65536, 1000000}, {1, 8}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The split with every third anchor occurrence removed, so a third of the copies are cut by
// the template search.
void BM_MultipletSplit(benchmark::State& state) {
    const std::string& s = cached_array(1000000, 1);
    // Called without a walk argument, so the anchor comes from the function's default walk.
    const std::optional<PeriodAnchor> anchor = quorvane::find_anchor_by_period(s, 171, 5, 15);
    if (!anchor) {
        state.SkipWithError("no anchor");
        return;
    }
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < anchor->positions.size(); ++i) {
        // Keeps the indices where i % 3 is 0 or 2, such as 0, 2, 3, 5 and 6, and drops 1, 4, 7 and
        // so on.
        if (i % 3 != 1) positions.push_back(anchor->positions[i]);
    }
    for (auto _ : state) benchmark::DoNotOptimize(quorvane::multiplet_split(s, positions, 171));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_MultipletSplit)->Unit(benchmark::kMillisecond);

void BM_ProcessArrayAutocorr(benchmark::State& state) {
    const auto len = static_cast<std::size_t>(state.range(0));
    const auto hor = static_cast<std::size_t>(state.range(1));
    const std::string& s = cached_array(len, hor);
    for (auto _ : state) {
        // Settings are default-constructed and the record id is fixed as "bench".
        benchmark::DoNotOptimize(quorvane::process_array("bench", s, quorvane::ArraySettings{}));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * len));
    // Read after the loop, so the counter shows the process peak up to this point, not this run
    // alone.
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
BENCHMARK(BM_ProcessArrayAutocorr)
    ->Args({20000, 1})
    ->Args({1000000, 1})
    ->Args({1000000, 12})
    ->Args({5000000, 4})
    ->Unit(benchmark::kMillisecond);

// Every record of the FASTA file named by QUORVANE_BENCH_FASTA, one process_array call each.
void BM_ProcessArrayAutocorrFasta(benchmark::State& state) {
    const char* path = std::getenv("QUORVANE_BENCH_FASTA");
    std::vector<std::string> records;
    // With the variable unset the stream is opened on an empty path and yields no lines, so
    // records stays empty and the benchmark skips below.
    std::ifstream in(path ? path : "");
    for (std::string line; std::getline(in, line);) {
        // A header line starts a new empty record; sequence lines before the first header are
        // dropped, and the rest are joined without newlines.
        if (!line.empty() && line[0] == '>') {
            records.emplace_back();
        } else if (!records.empty()) {
            records.back() += line;
        }
    }
    if (records.empty()) {
        state.SkipWithError("set QUORVANE_BENCH_FASTA to a FASTA file");
        return;
    }
    std::size_t bytes = 0;
    // Total sequence bytes over all records, reported once per iteration.
    for (const std::string& r : records) bytes += r.size();
    for (auto _ : state) {
        for (const std::string& r : records) {
            benchmark::DoNotOptimize(quorvane::process_array("bench", r, quorvane::ArraySettings{}));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["peak_rss_MB"] = peak_rss_mb();
}
// Fixed to one iteration, in which every record of the file is processed once.
BENCHMARK(BM_ProcessArrayAutocorrFasta)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
