// Throughput of the driver's two streaming ends: the FASTA reader (line splitting, UTF-8
// check, trimming, record assembly and hand-over on the channel) and the writer's formatting
// of the four output files; and the hand-offs of the channels between them.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include "unicode.hpp"
#include "driver/output/output_files.hpp"
#include "driver/pipeline/reader.hpp"
#include "driver/pipeline/wait_policy.hpp"

namespace quorvane {
namespace {

std::string scratch_dir() {
    static const std::string dir = [] {
        const std::string d = (std::filesystem::temp_directory_path() / ("quorvane-bench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(d);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch_dir(), ignored);
        });
        return d;
    }();
    return dir;
}

// A FASTA file of 64 arrays of 3 Mb in lines of 80 bases (about 195 MB), written once.
const std::string& large_fasta() {
    static const std::string path = [] {
        const std::string p = scratch_dir() + "/large.fasta";
        std::ofstream out(p, std::ios::binary);
        std::mt19937 rng(3);
        std::string line(80, 'A');
        for (int r = 0; r < 64; ++r) {
            out << ">chr" << (r % 22 + 1) << '_' << r * 3000000 << '_' << (r + 1) * 3000000 << " simulated\n";
            for (int l = 0; l < 3000000 / 80; ++l) {
                for (char& c : line) c = "ACGT"[rng() & 3];
                out << line << '\n';
            }
        }
        return p;
    }();
    return path;
}

void BM_ReadFasta(benchmark::State& state) {
    const std::string& path = large_fasta();
    const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
    for (auto _ : state) {
        auto [tx, rx] = make_channel<RecordMessage>(16);
        auto total = std::make_shared<std::atomic<std::size_t>>(0);
        std::thread consumer([rx = std::move(rx)] {
            while (std::optional<RecordMessage> m = receive(rx)) benchmark::DoNotOptimize(m);
        });
        read_fasta_records(std::move(tx), path, total, 8);
        consumer.join();
        if (total->load() != 64) state.SkipWithError("wrong record count");
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadFasta)->Unit(benchmark::kMillisecond)->UseRealTime();

// Spends about `cpu` of this thread's processor time, so that work takes as long on a shared
// core as on a free one.
void busy_for(std::chrono::nanoseconds cpu) {
    const auto thread_time = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    const auto end = thread_time() + cpu;
    while (thread_time() < end) {
    }
}

// Confines the calling thread, and the threads it starts, to one CPU of its mask; undone when
// destroyed.
struct OneCore {
    cpu_set_t before{};

    OneCore() {
        sched_getaffinity(0, sizeof before, &before);
        cpu_set_t one{};
        for (int c = 0; c < CPU_SETSIZE; ++c) {
            if (CPU_ISSET(c, &before)) {
                CPU_SET(c, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OneCore() { sched_setaffinity(0, sizeof before, &before); }
};

// The two channels of a run with small records: a reader, range(0) workers taking records
// behind one lock and spending about 15 us of processor time on each, and a writer; per
// record, so that the cost of the hand-offs shows against the 15 us a small array takes. With
// range(1) = 1 every thread shares one core, as in a job confined to one CPU.
void BM_ChannelPipeline(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    std::optional<OneCore> confined;
    if (state.range(1) == 1) confined.emplace();
    constexpr int RECORDS = 20000;
    for (auto _ : state) {
        // The waits as the tool plans them for the CPUs the threads have.
        const WaitPlan plan = confined ? plan_waits(CpuShape{1, std::nullopt}) : WaitPlan{};
        auto [rtx, rrx] = make_channel<RecordMessage>(2 * workers, plan);
        auto [otx, orx] = make_channel<RecordMessage>(2 * workers, plan);
        // The reader and the workers wait as the tool's do (the writer, this thread, wakes at once).
        std::thread reader([tx = std::move(rtx), workers]() mutable {
            let_this_thread_owe_wakes();
            for (int i = 0; i < RECORDS; ++i) {
                if (!send(tx, RecordMessage{FastaRecord{"chr1_1_2", std::string(150, 'A')}})) return;
            }
            for (std::size_t w = 0; w < workers; ++w) static_cast<void>(send(tx, RecordMessage{EndOfInput{}}));
        });
        auto shared = std::make_shared<SharedRecordReceiver>();
        shared->receiver = std::move(rrx);
        std::vector<std::thread> threads;
        for (std::size_t w = 0; w < workers; ++w) {
            threads.emplace_back([shared, tx = otx]() mutable {
                let_this_thread_owe_wakes();
                for (;;) {
                    std::optional<RecordMessage> m;
                    {
                        lock_watching(shared->lock, wait_plan(shared->receiver), shared->budget);
                        const std::lock_guard<std::mutex> guard(shared->lock, std::adopt_lock);
                        m = receive(shared->receiver);
                    }
                    if (!m) m = RecordMessage{EndOfInput{}};
                    const bool end = std::holds_alternative<EndOfInput>(*m);
                    if (!end) busy_for(std::chrono::microseconds(15));
                    if (!send(tx, std::move(*m)) || end) return;
                }
            });
        }
        shared.reset();
        otx.release();
        std::size_t done = 0;
        while (std::optional<RecordMessage> m = receive(orx)) {
            if (std::holds_alternative<EndOfInput>(*m) && ++done == workers) break;
        }
        reader.join();
        for (std::thread& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS);
}
BENCHMARK(BM_ChannelPipeline)
    ->ArgNames({"workers", "one_core"})
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Utf8Check(benchmark::State& state) {
    std::string text(1 << 20, 'A');
    for (std::size_t i = 0; i < text.size(); i += 81) text[i] = '\n';
    for (auto _ : state) benchmark::DoNotOptimize(is_valid_utf8(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Utf8Check);

// Results shaped like a genome run: many alpha-satellite monomers of about 171 bp and many
// 5-bp monomers, with distances, flanks and consensus texts.
std::vector<PackedResult> sample_results() {
    std::mt19937 rng(9);
    std::vector<PackedResult> results;
    for (int a = 0; a < 200; ++a) {
        ArrayResult r;
        const bool tiny = a % 2 == 0;
        const std::size_t period = tiny ? 5 : 171;
        const std::size_t count = tiny ? 20000 : 600;
        r.array_id = "chr" + std::to_string(a % 22 + 1) + "_" + std::to_string(a * 1000003) + "_" +
                     std::to_string(a * 1000003 + period * count);
        r.scalars.autocorr_period = period;
        r.scalars.autocorr = 0.7 + 0.001 * a;
        r.scalars.autocorr_excess = *r.scalars.autocorr - 0.25;
        r.scalars.time_ms = 1234;
        r.method = "autocorr";
        r.cut_sequence = tiny ? "ATTCC" : "TTCCATTCCATTCGA";
        r.scalars.period = period;
        r.sources = {"left_flank", "right_flank", "split_2x", "anchor"};
        for (std::size_t i = 0; i < count; ++i) {
            MonomerRecord m;
            m.offset = r.monomer_text.size();
            m.length = period + rng() % 3;
            for (std::size_t k = 0; k < m.length; ++k) r.monomer_text.push_back("ACGT"[rng() & 3]);
            const bool flank = i == 0 || i + 1 == count;
            m.flank = flank ? 1 : 0;
            m.source = flank ? (i == 0 ? 0 : 1) : (i % 7 == 0 ? 2 : 3);
            if (!flank) {
                m.ed_tmpl = rng() % 30;
                if (i > 1) m.ed_prev = rng() % 30;
                if (i + 2 < count) m.ed_next = rng() % 30;
            }
            r.scalars.array_len += m.length;
            r.monomers.push_back(m);
        }
        r.scalars.n_monomers = count - 2;
        r.consensus = std::string(period, 'A');
        r.consensus_iupac = std::string(period, 'W');
        r.conservation = std::string(period, '8');
        r.scalars.ed_per_bp = 0.0712;
        r.scalars.cv = 0.0123;
        r.scalars.mean_ed_tmpl = 14.5;
        r.scalars.mean_ed_prev = 14.49;
        r.scalars.mean_ed_next = 14.51;
        results.push_back(pack_result(std::move(r)));
    }
    return results;
}

void BM_WriteOutputFiles(benchmark::State& state) {
    const std::vector<PackedResult> results = sample_results();
    const std::string prefix = scratch_dir() + "/written";
    std::int64_t bytes = 0;
    for (auto _ : state) {
        OutputFiles files = open_output_files(prefix);
        for (const PackedResult& r : results) write_array_lines(files, r);
        close_output_files(files);
        state.PauseTiming();
        bytes = 0;
        for (const char* suffix : {".decomposed.fasta", ".monomers.tsv", ".lengths", ".timings.tsv"}) {
            bytes += static_cast<std::int64_t>(std::filesystem::file_size(prefix + suffix));
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_WriteOutputFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quorvane
