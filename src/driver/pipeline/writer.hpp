#pragma once
// The writer thread: collects every result while the workers run, then writes the four output
// files in genomic order, the totals and (with --stats) the statistics block.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/pipeline/messages.hpp"
#include "driver/output/output_files.hpp"
#include "driver/output/sort_key.hpp"

namespace quorvane {

// Body of the writer thread. Creates the files (refusing any that is `input`), collects results
// until `threads` (the worker count) WorkerDone markers (or a closed channel), sorts them by
// array_sort_key (stable), writes them through write_all_lines (at most `threads` tasks
// formatted at a time, each file written in order by a thread of its own) and closes the files.
// Throws std::runtime_error when a file cannot be created, written, flushed or closed.
void write_results(Receiver<ResultMessage> results, std::string output_prefix,
                   std::shared_ptr<const std::atomic<std::size_t>> total_records, std::size_t threads, bool stats,
                   std::size_t top_outliers, const std::optional<InputIdentity>& input = std::nullopt);

// Entry of the writer thread: runs write_results with what the main thread handed over.
void writer_thread(Receiver<ResultMessage> results, std::string output_prefix,
                   std::shared_ptr<const std::atomic<std::size_t>> total_records, std::size_t threads, bool stats,
                   std::size_t top_outliers, std::optional<InputIdentity> input = std::nullopt);

// Puts `results` into genomic order, `keys[i]` being the array_sort_key of results[i]'s
// identifier; equal keys keep their order.
void sort_results(ResultList& results, const std::vector<ArraySortKey>& keys);

}  // namespace quorvane
