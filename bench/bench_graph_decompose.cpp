// The classic method without a cut list on a 1 Mb alpha-like array (171-bp monomers in a
// higher-order repeat of eight, copies 2 % diverged, a few indels): hint discovery, its tree walk,
// hint scoring and the whole anchor-graph decomposition.
//
// BM_PeriodAccuracy measures, on simulator output named by the environment variables
// QUORVANE_MIXED_FASTA and QUORVANE_MIXED_TRUTH (the FASTA and ground-truth TSV of
// simulate_arrays.py, e.g. its "mixed" preset), the share of arrays whose reported period lies
// within 2 % of the true monomer or higher-order unit length, for the classic method without cuts
// and for the autocorrelation method, and the slowest array's throughput. It is skipped when the
// variables are not set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "decomposition/array_pipeline.hpp"
#include "decomposition/classic/hints/fs_tree.hpp"
#include "decomposition/classic/graph_decompose.hpp"
#include "decomposition/classic/hints/hints.hpp"

namespace quorvane {
namespace {

// Target length of the simulated array, and the byte count reported per iteration.
constexpr std::size_t ARRAY_LEN = 1'000'000;

std::string random_bases(std::mt19937_64& rng, std::size_t n) {
    std::string s(n, 'A');
    for (char& c : s) c = "ACGT"[rng() % 4];
    return s;
}

const std::string& alpha_like() {
    static const std::string array = [] {
        // A fixed seed, so each run decomposes the same array.
        std::mt19937_64 rng(2171);
        const std::string monomer = random_bases(rng, 171);
        std::string hor;
        // Eight copies of one monomer make a 1,368-base higher-order unit; each base of a copy is
        // redrawn with chance 1 in 10.
        for (int m = 0; m < 8; ++m) {
            std::string copy = monomer;
            for (char& c : copy) {
                if (rng() % 10 == 0) c = "ACGT"[rng() % 4];
            }
            hor += copy;
        }
        std::string s;
        // The loop can append one full unit plus its insertions beyond ARRAY_LEN before the size
        // check stops it.
        s.reserve(ARRAY_LEN + hor.size());
        while (s.size() < ARRAY_LEN) {
            for (const char c : hor) {
                // One roll in 0..999 per base: below 20 (2 %) a random base replaces it, 20 (0.1
                // %) keeps it and inserts one random base after it, 21 (0.1 %) drops it, and
                // anything from 22 copies it.
                const auto roll = rng() % 1000;
                if (roll < 20) {
                    s += "ACGT"[rng() % 4];
                } else if (roll < 21) {
                    s += c;
                    s += "ACGT"[rng() % 4];
                } else if (roll >= 22) {
                    s += c;
                }
            }
        }
        // Trims the overshoot of the last unit so the array is exactly ARRAY_LEN long.
        s.resize(ARRAY_LEN);
        return s;
    }();
    return array;
}

void BM_FsTreeHints(benchmark::State& state) {
    const std::string& s = alpha_like();
    // range(0) is the depth passed to the tree walk; the runs use 30 and 100.
    const auto depth = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(fs_tree_hints(s, 'A', 250, depth));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_FsTreeHints)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_DiscoverHints(benchmark::State& state) {
    const std::string& s = alpha_like();
    for (auto _ : state) benchmark::DoNotOptimize(discover_hints(s, capped_depth(s.size(), 100)));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_DiscoverHints)->Unit(benchmark::kMillisecond);

void BM_ScoreAnchorSizedHints(benchmark::State& state) {
    const std::string& s = alpha_like();
    const HintLists hints = discover_hints(s, capped_depth(s.size(), 100));
    std::vector<Hint> short_hints;
    // Keeps only hints of length 11 or less, the range of the anchor lengths in the anchor-graph
    // benchmark.
    for (const Hint& h : hints.graph_hints) {
        if (h.len <= 11) short_hints.push_back(h);
    }
    for (auto _ : state) benchmark::DoNotOptimize(score_hints(s, short_hints));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_ScoreAnchorSizedHints)->Unit(benchmark::kMillisecond);

void BM_DecomposeByAnchorGraph(benchmark::State& state) {
    const std::string& s = alpha_like();
    for (auto _ : state) benchmark::DoNotOptimize(decompose_by_anchor_graph(s, capped_depth(s.size(), 100), false));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_DecomposeByAnchorGraph)->Unit(benchmark::kMillisecond);

struct TruthRow {
    // The defaults give a row with monomer_len 0, which within_two_percent never accepts, and an
    // HOR order of 1.
    std::size_t monomer_len = 0;
    std::size_t hor_order = 1;
};

std::map<std::string, TruthRow> read_truth(const std::string& path) {
    std::map<std::string, TruthRow> truth;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, length;
        TruthRow row;
        // The columns are separated by whitespace: id, a length column that is read and discarded,
        // monomer length and HOR order. A repeated id keeps its last row.
        fields >> id >> length >> row.monomer_len >> row.hor_order;
        truth[id] = row;
    }
    return truth;
}

std::vector<std::pair<std::string, std::string>> read_fasta(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '>') {
            // The id is the header text after '>' up to the first space or tab; with neither,
            // find_first_of returns npos, npos - 1 still exceeds the line, and substr takes the
            // rest of it.
            records.emplace_back(line.substr(1, line.find_first_of(" \t") - 1), "");
        } else if (!records.empty()) {
            records.back().second += line;
        }
    }
    return records;
}

bool within_two_percent(std::size_t period, std::size_t truth) {
    // The tolerance scales with the truth: for 171 it is 3.42, so periods 168 to 174 pass; for an
    // eight-monomer unit of 1,368 it is 27.36.
    return truth > 0 && std::abs(static_cast<double>(period) - static_cast<double>(truth)) <= 0.02 * truth;
}

void BM_PeriodAccuracy(benchmark::State& state, const std::string& method) {
    const char* fasta = std::getenv("QUORVANE_MIXED_FASTA");
    const char* truth_path = std::getenv("QUORVANE_MIXED_TRUTH");
    if (fasta == nullptr || truth_path == nullptr) {
        state.SkipWithError("set QUORVANE_MIXED_FASTA and QUORVANE_MIXED_TRUTH to simulator output");
        return;
    }
    const auto records = read_fasta(fasta);
    const auto truth = read_truth(truth_path);
    for (auto _ : state) {
        std::size_t hits = 0;
        std::size_t total = 0;
        // Holds the lowest throughput of any array in Mb/s; it starts huge so that the first array
        // sets it.
        double slowest = 1e300;
        std::size_t bases = 0;
        for (const auto& [id, sequence] : records) {
            const auto it = truth.find(id);
            // Arrays with no truth row are neither timed nor counted.
            if (it == truth.end()) continue;
            const auto start = std::chrono::steady_clock::now();
            // Runs with no cut list and the method from the capture; the result of parse_method is
            // dereferenced, so the captured name must parse.
            const ArrayResult r = process_array(id, sequence, ArraySettings{std::nullopt, 100, false, *parse_method(method)});
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // The 1e-9 floor keeps a zero elapsed time from dividing by zero.
            slowest = std::min(slowest, static_cast<double>(sequence.size()) / 1e6 / std::max(seconds, 1e-9));
            bases += sequence.size();
            ++total;
            const TruthRow& t = it->second;
            // A period counts if it matches either the monomer or the whole higher-order unit, for
            // example 1,368 for order 8 of 171.
            if (within_two_percent(r.scalars.period, t.monomer_len) || within_two_percent(r.scalars.period, t.monomer_len * t.hor_order)) {
                ++hits;
            }
        }
        state.counters["arrays"] = static_cast<double>(total);
        // The counters are set inside the loop and overwritten at each iteration; with
        // Iterations(1) they describe the one pass, and zero arrays report 0 %.
        state.counters["period_ok_pct"] = total == 0 ? 0.0 : 100.0 * static_cast<double>(hits) / static_cast<double>(total);
        state.counters["slowest_Mb_per_s"] = slowest;
        state.SetBytesProcessed(static_cast<std::int64_t>(bases));
    }
}
BENCHMARK_CAPTURE(BM_PeriodAccuracy, classic, std::string("classic"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_PeriodAccuracy, autocorr, std::string("autocorr"))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quorvane
