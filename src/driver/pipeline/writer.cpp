#include "driver/pipeline/writer.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "diagnostics.hpp"
#include "driver/text/format.hpp"
#include "driver/output/output_files.hpp"
#include "driver/output/output_pool.hpp"
#include "driver/output/sort_key.hpp"
#include "driver/output/statistics.hpp"
#include "owed_wakes.hpp"

namespace quorvane {
namespace {

void print_progress(std::size_t received, std::size_t total) {
    std::string line = fmt::format("\rReceived: {}/{} (", received, total);
    append_fixed(line, static_cast<double>(received) / static_cast<double>(total) * 100.0, 1);
    line.append("%)");
    diag_write(line);
}

}  // namespace

void sort_results(ResultList& results, const std::vector<ArraySortKey>& keys) {
    if (results.size() < 2) return;
    std::vector<std::pair<ArraySortKey, std::size_t>> order;
    order.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) order.emplace_back(keys[i], i);
    // Ties on the key fall back to the arrival index, which makes this plain sort stable.
    std::sort(order.begin(), order.end());
    // The list holds pointers, so a second list in the new order costs 8 bytes a result.
    ResultList sorted;
    sorted.reserve(results.size());
    for (const auto& [key, i] : order) sorted.push_back(std::move(results[i]));
    results = std::move(sorted);
}

void write_results(Receiver<ResultMessage> results, std::string output_prefix,
                   std::shared_ptr<const std::atomic<std::size_t>> total_records, std::size_t threads, bool stats,
                   std::size_t top_outliers, const std::optional<InputIdentity>& input) {
    OutputFiles files = open_output_files(output_prefix, input);

    ResultList collected;
    // Each key is read while its result is fresh in cache from the worker, by a thread that
    // mostly waits for the next one, rather than in a pass of cache misses after collection
    // (bench/run_benchmarks.sh, catalogue: a million small arrays).
    std::vector<ArraySortKey> keys;
    std::size_t received = 0;
    std::size_t workers_done = 0;
    for (;;) {
        std::optional<ResultMessage> message = receive(results);
        if (!message) break;
        if (std::holds_alternative<WorkerDone>(*message)) {
            if (++workers_done >= threads) break;
            continue;
        }
        ++received;
        collected.push_back(std::move(std::get<HeldResult>(*message)));
        keys.push_back(array_sort_key(collected.back()->head.array_id));
        const std::size_t total = total_records->load(std::memory_order_seq_cst);
        if (total != 0) print_progress(received, total);
    }
    // Nothing more comes. Writing the output may block (an output on a pipe).
    results.release();
    before_blocking();

    diag_write(fmt::format("\rSorting {} arrays by genomic position...\n", collected.size()));
    sort_results(collected, keys);
    keys = {};
    diag_write("Writing sorted output...\n");

    std::size_t total_monomers = 0;
    std::vector<ArrayStats> array_stats;
    write_all_lines(files, collected, threads, PENDING_LINES_LIMIT, [&](std::size_t i) {
        PackedResult& result = *collected[i];
        total_monomers += monomer_count(result);
        if (stats) {
            std::optional<ArrayStats> s = collect_array_stats(result);
            if (s) array_stats.push_back(std::move(*s));
        }
    });

    diag_write(fmt::format("Processed: {}/{} (100.0%)\n", received, total_records->load(std::memory_order_seq_cst)));
    diag_write(fmt::format("Total monomers: {}\n", total_monomers));
    if (stats && !array_stats.empty()) print_statistics(array_stats, top_outliers);
    close_output_files(files);
}

void writer_thread(Receiver<ResultMessage> results, std::string output_prefix,
                   std::shared_ptr<const std::atomic<std::size_t>> total_records, std::size_t threads, bool stats,
                   std::size_t top_outliers, std::optional<InputIdentity> input) {
    write_results(std::move(results), std::move(output_prefix), std::move(total_records), threads, stats,
                  top_outliers, input);
}

}  // namespace quorvane
