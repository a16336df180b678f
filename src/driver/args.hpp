#pragma once
// The parsed command line, one field per option.
#include <cstddef>
#include <optional>
#include <string>

namespace quorvane {

struct Args {
    std::string input;                  // --input: FASTA file path
    std::string output;                 // --output: output prefix (a trailing .fasta / .fa is removed)
    std::optional<std::size_t> threads; // --threads: worker count; absent = CPUs available
    std::optional<std::string> cuts;    // --cuts: raw comma-separated list, unchanged; absent when not given
    std::size_t depth = 100;            // --depth: hint-discovery depth
    bool verbose = false;               // --verbose: per-array diagnostics
    bool stats = false;                 // --stats: statistics block after processing
    std::size_t top_outliers = 20;      // --top-outliers: rows per outlier table
    std::size_t max_ed_len = 10000;     // --max-ed-len: edit-distance length limit (bytes)
    std::string method = "autocorr";    // --method: "autocorr", "classic" or "both" (checked at start-up)
};

}  // namespace quorvane
